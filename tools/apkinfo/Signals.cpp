// The tool's one use of POSIX signals.
#include "tools/apkinfo/Signals.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "tools/apkinfo/Console.h"

namespace apkinfo {

namespace {

// Read by the worker threads too: an atomic, which a handler may store to
// when it is lock-free.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may set the flag");

// Posted by the handler (sem_post may be called there) for the watch.
sem_t gStopPosted;

// Writes that must not be cut under way (StopSignalsDeferred), and whether
// the watch is ending the process: a write that begins after that waits
// for the end instead.
std::atomic<int> gUncutWrites{0};
std::atomic<bool> gEnding{false};

extern "C" void OnStopSignal(int signal) {
  gStopSignal.store(signal, std::memory_order_relaxed);
  sem_post(&gStopPosted);
}

// A run has this long after a stop signal to end as asked (the finished
// results written, the line saying what was not done); past it the process
// ends anyway, so that a file whose reading takes long (a verification that
// reads gigabytes) does not keep the signal waiting. Every other input
// takes far less.
constexpr auto kStopGrace = std::chrono::seconds(2);

// The watch, on a thread of its own: after a stop signal and kStopGrace,
// ends the process with 128 + the signal, no write cut (the output so far
// flushed, a write under way finished first).
void WatchStop() {
  while (sem_wait(&gStopPosted) != 0) {
  }
  std::this_thread::sleep_for(kStopGrace);
  const int signal = gStopSignal.load(std::memory_order_relaxed);
  gEnding.store(true);
  while (gUncutWrites.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  flockfile(stdout);
  ErrorLine(std::string("interrupted by ") + StopSignalName(signal) + ": still reading " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopGrace).count()) +
            " s after it, the inputs under way not finished");
  _exit(128 + signal);
}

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
  static bool watching = false;
  if (!watching && sem_init(&gStopPosted, 0, 0) == 0) {
    watching = true;
    // The watch never takes a stop signal itself.
    StopSignalsDeferred forTheThread;
    std::thread(WatchStop).detach();
  }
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
  ++gUncutWrites;
  if (gEnding.load()) {
    // The process ends now: this write is not begun.
    --gUncutWrites;
    for (;;) pause();
  }
  sigset_t set = StopSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  memcpy(saved_, &old, sizeof old);
}

StopSignalsDeferred::~StopSignalsDeferred() {
  sigset_t old;
  memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  --gUncutWrites;
}

}  // namespace apkinfo

