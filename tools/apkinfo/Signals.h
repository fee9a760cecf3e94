// SIGINT and SIGTERM during a long run: the first one only asks the run to
// stop (it stops taking inputs, writes what is finished and says how many
// were not scanned); a second one ends the process at once, as usual. A run
// still going 2 s after the first (an input whose reading takes long) is
// ended then, with 128 + the signal, no write cut.
#ifndef APKINFO_TOOLS_APKINFO_SIGNALS_H
#define APKINFO_TOOLS_APKINFO_SIGNALS_H

namespace apkinfo {

// Installs the handlers and starts the watch that ends a run 2 s after a
// stop signal. Call from the main thread, before threads are started.
void CatchStopSignals();

// 0 while no stop signal has come; the signal's number afterwards.
int StopSignal();

// The signal's name for a message: "SIGINT", "SIGTERM".
const char* StopSignalName(int signal);

// While one lives, SIGINT and SIGTERM stay pending on the calling thread,
// and on every thread it starts meanwhile (they inherit the mask): a write
// that must not be cut ends before a second signal can end the process.
class StopSignalsDeferred {
 public:
  StopSignalsDeferred();
  ~StopSignalsDeferred();
  StopSignalsDeferred(const StopSignalsDeferred&) = delete;
  StopSignalsDeferred& operator=(const StopSignalsDeferred&) = delete;

 private:
  unsigned char saved_[128];  // the caller's signal mask (a sigset_t)
};

}  // namespace apkinfo

#endif
