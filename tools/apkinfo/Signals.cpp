// The tool's one use of POSIX signals.
#include "tools/apkinfo/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <initializer_list>

namespace apkinfotool {

namespace {

// Read by the worker threads too: an atomic, which a handler may store to
// when it is lock-free.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may set the flag");

extern "C" void OnStopSignal(int signal) { gStopSignal.store(signal, std::memory_order_relaxed); }

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

static_assert(sizeof(sigset_t) <= 128, "the saved mask fits");

}  // namespace

void CatchStopSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Writes and reads go on where the signal found them; the default action
  // comes back for the second signal.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction old;
    // A signal ignored by the parent (nohup, a shell's background job) stays
    // ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int StopSignal() { return gStopSignal.load(std::memory_order_relaxed); }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

StopSignalsDeferred::StopSignalsDeferred() {
  sigset_t set = StopSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  memcpy(saved_, &old, sizeof old);
}

StopSignalsDeferred::~StopSignalsDeferred() {
  sigset_t old;
  memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace apkinfotool
