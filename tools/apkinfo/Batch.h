// What the commands that take many files share: the inputs (paths,
// --files-from, -r with --ext) and a run over them on -j threads that writes
// each result in input order, draws the progress line while standard error
// is a terminal, ends with a summary line there, and stops between results
// on SIGINT or SIGTERM.
#ifndef APKINFO_TOOLS_APKINFO_BATCH_H
#define APKINFO_TOOLS_APKINFO_BATCH_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/OrderedRunner.h"
#include "tools/apkinfo/Signals.h"

namespace CLI {
class App;
}

namespace apkinfo {

struct InputSelection {
  std::vector<std::string> paths;
  bool recursive = false;
  std::string filesFrom;      // a list of paths ("-": standard input), after paths
  bool nulSeparated = false;  // the list's paths end with NUL bytes
  std::string extensions;     // with -r: "apk,.zip"
};

// Adds -r, --ext, --files-from and -0 and the positional PATH... to command.
void AddInputOptions(CLI::App* command, InputSelection& selection);

// Adds -j,--jobs N (1 to 1024) to command, with help as its help text.
void AddJobsOption(CLI::App* command, unsigned& jobs, const std::string& help);
// "<verb> with N threads, 1 to 1024 (default: one per processor; the output
// order stays the input order)".
std::string JobsHelp(const char* verb);

// The inputs of a run, handed out by number: the PATH arguments first, then
// the paths of --files-from as the list is read, each walked with -r as it
// comes. Only the inputs not yet consumed are held, so a list that never
// ends costs no more than a short one. Safe on any thread.
class InputFeed {
 public:
  InputFeed() = default;
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  // Whether there is an input i; waits for the list when it must (one
  // thread reads it at a time, without keeping the others from the inputs
  // already read).
  bool Exists(size_t i);
  // Whether input i is known to exist, answered at once (false when Exists
  // would have to read more of the list to know).
  bool Held(size_t i) const { return i < available_.load(std::memory_order_acquire); }
  // Input i, which exists and has not been dropped.
  Input Get(size_t i);
  // Every input before end is consumed and no longer held.
  void Drop(size_t end);
  // The number of inputs once the list has ended; SIZE_MAX before.
  size_t Total();
  // False when a walked directory could not be read whole.
  bool WalkComplete();
  // Why reading the list failed ("" if it did not).
  std::string ReadError();
  // Whether a stop signal ended the list before its end.
  bool Stopped();
  // Whether the inputs come from a list (read as it comes) or are known.
  bool Streamed() const { return list_ != nullptr; }

 private:
  friend bool SelectInputs(const InputSelection&, const char*, InputFeed*, int*);
  void ReadMore();  // under readMutex_

  std::mutex readMutex_;  // taken before mutex_, never after it
  std::mutex mutex_;
  std::deque<Input> held_;
  size_t base_ = 0;  // the number of inputs dropped
  std::atomic<size_t> available_{0};  // base_ + held_.size(): inputs read so far
  std::unique_ptr<PathList> list_;
  std::string listName_;
  bool recursive_ = false;
  std::vector<std::string> extensions_;
  bool ended_ = true;
  bool stopped_ = false;
  bool walkComplete_ = true;
  std::string readError_;
};

// The inputs selected, in order, into feed. False after an error line when
// none were given (usage: *status kExitUsage) or the list cannot be opened
// (kExitFailed).
bool SelectInputs(const InputSelection& selection, const char* command, InputFeed* feed, int* status);

// One input's result: its output, whether it succeeded, a line for standard
// error (the input could not be read at all), and why it failed, for the
// summary.
struct BatchResult {
  std::string text;
  bool ok = false;
  std::string errorLine;
  std::string reason;
};

// The bookkeeping of one run: the clock, the counts, the progress line while
// standard error is a terminal and the lines that end the run.
class BatchRun {
 public:
  // Starts the clock; verb as for RunBatch.
  BatchRun(InputFeed& inputs, const char* verb);

  // Writes result i (its output, its line for standard error) and counts it.
  void Write(size_t i, const BatchResult& r);
  // Counts the run as failed.
  void Fail() { allOk_ = false; }
  // Draws the progress line after result i, at most every 100 ms.
  void Progress(size_t i);
  // Ends the run after done results: the summary line, the list's read
  // error, the stop signal's line. Answers the exit status (see RunBatch).
  int Finish(size_t done);

 private:
  double Elapsed() const;

  InputFeed& inputs_;
  const char* verb_;
  std::chrono::steady_clock::time_point start_, lastProgress_;
  bool progress_ = false;
  size_t columns_ = 80;
  bool allOk_ = true;
  size_t okCount_ = 0;
  std::map<std::string, size_t> failures_;
};

// Runs work(i, result) for every input on jobs threads (jobs >= 1; the
// caller has caught the stop signals: CatchStopSignals), each
// result refilling a slot that held an earlier one, and writes them in input
// order; Result is BatchResult or one that extends it. after(i, result), when
// given, runs once result i is written and counted, and answers false when
// what it did failed (the run then fails). verb names what was done in the
// progress and summary lines ("scanned", "read"). Answers the exit status: 0
// when every input and the walks were ok, 1 otherwise, 128 + the signal when
// a stop signal ended the run early.
template <typename Result>
int RunBatchOf(InputFeed& inputs, unsigned jobs, const char* verb,
               const std::function<void(size_t, Result&)>& work,
               const std::function<bool(size_t, Result&)>& after = nullptr) {
  BatchRun run(inputs, verb);
  // The worker threads never take a stop signal (they start with it
  // deferred); the main thread takes it as soon as they exist. A list still
  // being read may keep the run waiting before any result, and a stop signal
  // ends that wait.
  std::optional<StopSignalsDeferred> untilStarted;
  untilStarted.emplace();
  // No more threads than inputs when they are all known (one file scanned
  // with the default -j made a thread per processor, which cost more than
  // a small scan).
  const size_t total = inputs.Total();
  const unsigned threads = total < jobs ? static_cast<unsigned>(total < 1 ? 1 : total) : jobs;
  const size_t done = RunOrderedWhile<Result>(
      [&](size_t i) { return inputs.Exists(i); }, threads, work,
      [&](size_t i, Result& r) {
        inputs.Drop(i + 1);
        run.Write(i, r);
        if (after && !after(i, r)) run.Fail();
        run.Progress(i);
      },
      [] { return StopSignal() != 0; }, [&] { untilStarted.reset(); }, [&](size_t i) { return inputs.Held(i); });
  untilStarted.reset();
  return run.Finish(done);
}

// RunBatchOf for BatchResult, on jobs threads (0: DefaultJobs()), the stop
// signals caught first.
int RunBatch(InputFeed& inputs, unsigned jobs, const char* verb,
             const std::function<void(size_t, BatchResult&)>& work);

// The line for a run that a stop signal ended early: "interrupted by SIGINT:
// 3 of 10 inputs not scanned" (verb "scanned"), or, while the list was still
// being read, "interrupted by SIGINT: 7 inputs scanned, the rest of the list
// not read". Empty when the run was not cut short.
std::string InterruptedText(InputFeed& inputs, size_t done, const char* verb);

// "scanned 1234/20000 files, 54 failed, 312 files/s, 0:59 left", or a
// shorter form that fits in columns - 1.
std::string ProgressText(const char* verb, size_t done, size_t total, size_t failed, double seconds, size_t columns);

// "scanned 20000 files in 0:12: 19500 ok, 500 failed (300 not a zip archive,
// 200 no signature file)"; reasons by count, most first.
std::string SummaryText(const char* verb, size_t done, size_t ok, const std::map<std::string, size_t>& failures,
                        double seconds);

}  // namespace apkinfo

#endif
