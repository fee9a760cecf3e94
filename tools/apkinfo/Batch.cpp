#include "tools/apkinfo/Batch.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/OrderedRunner.h"
#include "tools/apkinfo/Signals.h"
#include "tools/apkinfo/Text.h"

namespace apkinfotool {

namespace {

// "1:05" or "2:03:07".
std::string Duration(double seconds) {
  const unsigned long total = seconds < 0 ? 0ul : static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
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
  const std::string left = done > 0 && rate > 0 ? Duration(static_cast<double>(total - done) / rate) : "-:--";
  const std::string counts = std::to_string(done) + "/" + std::to_string(total);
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
  std::vector<std::pair<std::string, size_t>> reasons(failures.begin(), failures.end());
  std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < reasons.size(); ++i)
    text += (i == 0 ? " (" : ", ") + std::to_string(reasons[i].second) + " " + PrintableFromAnsi(reasons[i].first);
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
  command
      ->add_option("--ext", selection.extensions,
                   "With -r: only files ending in one of these, e.g. .apk,.zip (default: every regular file)")
      ->type_name("LIST")
      ->needs(recursive);
  command->add_option("PATH", selection.paths, "APK files (directories with -r); none needed with --files-from");
}

bool SelectInputs(const InputSelection& selection, const char* command, std::vector<Input>* inputs,
                  bool* complete, int* status) {
  if (selection.paths.empty() && selection.filesFrom.empty()) {
    ErrorLine(std::string(command) + ": no PATH given (see apkinfo " + command + " --help)");
    *status = kExitUsage;
    return false;
  }
  std::vector<std::string> paths = selection.paths;
  if (!selection.filesFrom.empty()) {
    std::string error;
    if (!ReadPathList(selection.filesFrom, selection.nulSeparated, paths, error)) {
      ErrorLine((selection.filesFrom == "-" ? std::string("standard input") : selection.filesFrom) + ": " + error);
      *status = kExitFailed;
      return false;
    }
  }
  *inputs = ExpandInputs(paths, selection.recursive, complete, ParseExtensions(selection.extensions));
  return true;
}

int RunBatch(const std::vector<Input>& inputs, unsigned jobs, bool allOkBefore, const char* verb,
             const std::function<void(size_t, BatchResult&)>& work) {
  // The worker threads never take a stop signal (they start with it
  // deferred); the main thread takes it once the first result is out.
  CatchStopSignals();
  bool allOk = allOkBefore;
  const auto start = std::chrono::steady_clock::now();
  auto lastProgress = start;
  const bool progress = StderrIsTerminal();
  const size_t columns = progress ? StderrColumns() : 80;
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  size_t okCount = 0;
  std::map<std::string, size_t> failures;
  std::optional<StopSignalsDeferred> untilFirstResult;
  untilFirstResult.emplace();
  const size_t done = RunOrdered<BatchResult>(
      inputs.size(), jobs != 0 ? jobs : DefaultJobs(), work,
      [&](size_t i, BatchResult& r) {
        if (progress && StdoutIsTerminal()) ClearProgress();
        Out(r.text);
        if (!r.errorLine.empty()) ErrorLine(r.errorLine);
        if (!r.ok) {
          allOk = false;
          ++failures[r.reason];
        } else {
          ++okCount;
        }
        untilFirstResult.reset();
        if (progress) {
          auto now = std::chrono::steady_clock::now();
          if (now - lastProgress >= std::chrono::milliseconds(100) || i + 1 == inputs.size()) {
            lastProgress = now;
            ShowProgress(ProgressText(verb, i + 1, inputs.size(), i + 1 - okCount, elapsed(), columns));
          }
        }
      },
      [] { return StopSignal() != 0; });
  untilFirstResult.reset();
  ClearProgress();
  const bool written = FinishOut();
  if (progress) SummaryLine(SummaryText(verb, done, okCount, failures, elapsed()));
  if (done < inputs.size()) {
    const int signal = StopSignal();
    ErrorLine(std::string("interrupted by ") + StopSignalName(signal) + ": " + std::to_string(inputs.size() - done) +
              " of " + std::to_string(inputs.size()) + " inputs not " + verb);
    return 128 + signal;
  }
  if (!written) return kExitFailed;
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace apkinfotool
