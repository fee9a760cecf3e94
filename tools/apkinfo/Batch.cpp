/*
 * Feeds numbered inputs to a multi-threaded run and reports on it. SelectInputs fills an InputFeed
 * with the command-line paths and opens the optional list, which Exists then extends through
 * ReadMore whenever a higher number is asked for. RunBatch catches the stop signals and hands over
 * to RunBatchOf, which drops each consumed input from the feed and passes its result to
 * BatchRun::Write and then Progress. Finish turns the counts, the list's state and any stop signal
 * into the closing lines and the exit status. The feed's state is shared between threads under two
 * mutexes, readMutex_ always taken first.
 */
#include "tools/apkinfo/Batch.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "common/Failure.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/OrderedRunner.h"
#include "tools/apkinfo/Signals.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace {

// "1:05" or "2:03:07".
std::string Duration(double seconds) {
  // Rounds to the nearest second, so 59.6 gives "1:00"; a negative time counts as zero, since
  // converting it to unsigned would be undefined.
  const unsigned long total = seconds < 0 ? 0ul : static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    // 7387 seconds give 7387 / 3600 = 2, 123 % 60 = 3 and 7387 % 60 = 7: "2:03:07".
    snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
  } else {
    snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
  }
  return text;
}

}  // namespace

// The rate goes first, then the words; all ASCII, so that ShowProgress can
// cut what still does not fit.
std::string ProgressText(const char* verb, size_t done, size_t total, size_t failed, double seconds, size_t columns) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // A list still being read has no total yet.
  const bool known = total != SIZE_MAX;
  // With 1234 of 20000 done in 4 seconds the rate is 308.5, and the remaining 18766 files take
  // about 61 seconds: "1:01". Without a finished file or a measurable time there is no rate to
  // divide by, so the placeholder stands.
  const std::string left =
      known && done > 0 && rate > 0 ? Duration(static_cast<double>(total - done) / rate) : "-:--";
  const std::string counts = known ? std::to_string(done) + "/" + std::to_string(total) : std::to_string(done);
  char rateText[32];
  snprintf(rateText, sizeof rateText, "%.0f files/s", rate);
  const std::string forms[] = {
      std::string(verb) + " " + counts + " files, " + std::to_string(failed) + " failed, " + rateText + ", " + left + " left",
      std::string(verb) + " " + counts + " files, " + std::to_string(failed) + " failed, " + left + " left",
      counts + ", " + std::to_string(failed) + " failed, " + left + " left",
      counts + " " + std::to_string(failed) + "! " + left,
  };
  for (const std::string& form : forms)
    if (form.size() < columns) return form;
  return forms[3];
}

std::string SummaryText(const char* verb, size_t done, size_t ok, const std::map<std::string, size_t>& failures, double seconds) {
  std::string text = std::string(verb) + " " + std::to_string(done) + (done == 1 ? " file in " : " files in ") +
                     Duration(seconds) + ": " + std::to_string(ok) + " ok, " + std::to_string(done - ok) + " failed";
  // The map yields the reasons in alphabetical order and the stable sort keeps that order among
  // equal counts, so the same failures give the same text whatever order they came in.
  std::vector<std::pair<std::string, size_t>> reasons(failures.begin(), failures.end());
  std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < reasons.size(); ++i)
    text += (i == 0 ? " (" : ", ") + std::to_string(reasons[i].second) + " " + PrintableFromANSI(reasons[i].first);
  if (!reasons.empty()) text += ")";
  return text;
}

void AddInputOptions(CLI::App* command, InputSelection& selection) {
  CLI::Option* recursive =
      command->add_flag("-r,--recursive", selection.recursive, "Walk directories: every regular file, sorted by path");
  CLI::Option* filesFrom =
      command
          ->add_option("--files-from", selection.filesFrom,
                       "Also read the paths listed in FILE, one a line (- for standard input)")
          ->type_name("FILE");
  command->add_flag("-0,--null", selection.nulSeparated, "With --files-from: each path ends with a NUL byte")
      ->needs(filesFrom);
  // needs(recursive) makes the parser refuse --ext without -r, as --null is refused without
  // --files-from.
  command
      ->add_option("--ext", selection.extensions,
                   "With -r: only files ending in one of these, e.g. .apk,.zip (default: every regular file)")
      ->type_name("LIST")
      ->check(CLI::Validator(ExtensionListError, "LIST"))
      ->needs(recursive);
  command->add_option("PATH", selection.paths, "APK files (directories with -r); none needed with --files-from");
}

void AddJobsOption(CLI::App* command, unsigned& jobs, const std::string& help) {
  // The range check refuses an explicit 0, which leaves 0 free to mean that -j was not given.
  command->add_option("-j,--jobs", jobs, help)->type_name("N")->check(CLI::Range(1u, 1024u));
}

std::string JobsHelp(const char* verb) {
  return std::string(verb) +
         " with N threads, 1 to 1024 (default: one per processor; the output order stays the input order)";
}

// Holding readMutex_ for the whole loop makes a second caller wait for the first one's read and
// then look again, as that read may already have brought input i. mutex_ is released before
// ReadMore, which locks it itself. It takes a loop because one listed path can expand to no inputs
// at all.
bool InputFeed::Exists(size_t i) {
  std::lock_guard<std::mutex> reading(readMutex_);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (i < base_ + held_.size()) return true;
      if (ended_) return false;
    }
    ReadMore();
  }
}

// Returns a copy, so a later Drop cannot pull the input away from a worker. An i below base_ wraps
// around to a huge index, and at() throws for it as it does for one past the end.
Input InputFeed::Get(size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.at(i - base_);
}

void InputFeed::Drop(size_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  // base_ rises by one for each input removed, so base_ + held_.size() stays the same and
  // available_ needs no update: with base_ 5 and 3 held, Drop(7) leaves base_ 7 and 1 held.
  while (base_ < end && !held_.empty()) {
    held_.pop_front();
    ++base_;
  }
}

size_t InputFeed::Total() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_ ? base_ + held_.size() : SIZE_MAX;
}

bool InputFeed::WalkComplete() {
  std::lock_guard<std::mutex> lock(mutex_);
  return walkComplete_;
}

std::string InputFeed::ReadError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return readError_;
}

bool InputFeed::Stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

// Reading the list and walking directories can be slow, so both happen before mutex_ is taken;
// Get, Drop and Total go on meanwhile.
void InputFeed::ReadMore() {
  std::string path, error;
  std::vector<Input> more;
  bool complete = true;
  const PathList::Read read = list_->Next(path, error);
  if (read == PathList::Read::kPath) {
    more = ExpandInputs({path}, recursive_, &complete, extensions_);
  } else if (read == PathList::Read::kTooLong) {
    // An overlong path becomes an input that carries its failure, so it keeps its place in the
    // order and the list is read on.
    more.push_back(Input{path + "...", failure::kNameTooLong});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (Input& in : more) held_.push_back(std::move(in));
  // Stored only after the inputs are in held_, with release order to match the acquire in Held:
  // whoever sees the new count can get those inputs.
  available_.store(base_ + held_.size(), std::memory_order_release);
  if (!complete) walkComplete_ = false;
  if (read == PathList::Read::kError) readError_ = listName_ + ": " + error;
  if (read == PathList::Read::kStopped) stopped_ = true;
  // Everything but a path or an overlong path ends the list, an error or a stop signal included;
  // otherwise Exists would go on reading.
  if (read != PathList::Read::kPath && read != PathList::Read::kTooLong) ended_ = true;
}

// Fills the feed's fields without locking, so it must run before any other thread uses the feed.
// It also expects a fresh feed, since available_ is set from held_ alone, without base_.
bool SelectInputs(const InputSelection& selection, const char* command, InputFeed* feed, int* status) {
  if (selection.paths.empty() && selection.filesFrom.empty()) {
    ErrorLine(std::string(command) + ": no PATH given (see apkinfo " + command + " --help)");
    *status = kExitUsage;
    return false;
  }
  std::vector<std::string> extensions;
  std::string error;
  if (!selection.extensions.empty() && !ParseExtensions(selection.extensions, extensions, error)) {
    ErrorLine(std::string(command) + ": --ext: " + error + " (see apkinfo " + command + " --help)");
    *status = kExitUsage;
    return false;
  }
  if (!selection.filesFrom.empty()) {
    feed->listName_ = selection.filesFrom == "-" ? std::string("standard input") : selection.filesFrom;
    feed->list_.reset(new PathList);
    if (!feed->list_->Open(selection.filesFrom, selection.nulSeparated, error)) {
      ErrorLine(feed->listName_ + ": " + error);
      *status = kExitFailed;
      return false;
    }
    // A feed starts out as ended, which is right for plain paths; only a list that opened makes
    // Exists read further.
    feed->ended_ = false;
  }
  bool complete = true;
  for (Input& in : ExpandInputs(selection.paths, selection.recursive, &complete, extensions))
    feed->held_.push_back(std::move(in));
  feed->available_.store(feed->held_.size(), std::memory_order_release);
  feed->walkComplete_ = complete;
  feed->recursive_ = selection.recursive;
  feed->extensions_ = std::move(extensions);
  return true;
}

std::string InterruptedText(InputFeed& inputs, size_t done, const char* verb) {
  const int signal = StopSignal();
  const size_t total = inputs.Total();
  // A signal that comes after the last result cut nothing short, so it yields no line, unless it
  // stopped the list itself.
  if (signal == 0 || (done == total && !inputs.Stopped())) return std::string();
  std::string text = std::string("interrupted by ") + StopSignalName(signal) + ": ";
  // With the total unknown, or the list stopped early, total - done would not tell how many inputs
  // were left.
  if (total == SIZE_MAX || inputs.Stopped())
    return text + std::to_string(done) + (done == 1 ? " input " : " inputs ") + verb + ", the rest of the list not read";
  return text + std::to_string(total - done) + " of " + std::to_string(total) + " inputs not " + verb;
}

BatchRun::BatchRun(InputFeed& inputs, const char* verb)
    : inputs_(inputs), verb_(verb), start_(std::chrono::steady_clock::now()), lastProgress_(start_) {
  progress_ = StderrIsTerminal();
  columns_ = progress_ ? StderrColumns() : 80;
}

double BatchRun::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Only r.ok decides whether the input counts as failed; an error line by itself does not.
void BatchRun::Write(size_t, const BatchResult& r) {
  // On a terminal shared by both streams the result must not land behind
  // the progress line.
  if (progress_ && StdoutIsTerminal()) ClearProgress();
  Out(r.text);
  if (!r.errorLine.empty()) ErrorLine(r.errorLine);
  if (!r.ok) {
    allOk_ = false;
    ++failures_[r.reason];
  } else {
    ++okCount_;
  }
}

void BatchRun::Progress(size_t i) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  const size_t total = inputs_.Total();
  // The last result is drawn whatever the time, so the line ends on the full count. While the list
  // is still being read, total is SIZE_MAX and only the clock decides.
  if (now - lastProgress_ >= std::chrono::milliseconds(100) || i + 1 == total) {
    lastProgress_ = now;
    // The failed count is i + 1 - okCount_, which is right only if Write has already counted
    // result i.
    ShowProgress(ProgressText(verb_, i + 1, total, i + 1 - okCount_, Elapsed(), columns_));
  }
}

int BatchRun::Finish(size_t done) {
  ClearProgress();
  const bool written = FinishOut();
  if (progress_) SummaryLine(SummaryText(verb_, done, okCount_, failures_, Elapsed()));
  const std::string readError = inputs_.ReadError();
  if (!readError.empty()) {
    ErrorLine(readError);
    allOk_ = false;
  }
  // Checked before the other outcomes, so an interrupted run answers 128 plus the signal, 130 for
  // SIGINT, even when inputs failed too.
  const std::string interrupted = InterruptedText(inputs_, done, verb_);
  if (!interrupted.empty()) {
    ErrorLine(interrupted);
    return 128 + StopSignal();
  }
  if (!written) return kExitFailed;
  return allOk_ && inputs_.WalkComplete() ? kExitOk : kExitFailed;
}

int RunBatch(InputFeed& inputs, unsigned jobs, const char* verb,
             const std::function<void(size_t, BatchResult&)>& work) {
  // RunBatchOf expects the signals to be caught already, since it defers them while its threads
  // start.
  CatchStopSignals();
  return RunBatchOf<BatchResult>(inputs, jobs != 0 ? jobs : DefaultJobs(), verb, work);
}

}  // namespace apkinfo

