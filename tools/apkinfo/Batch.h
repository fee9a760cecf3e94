// What the commands that take many files share: the inputs (paths,
// --files-from, -r with --ext) and a run over them on -j threads that writes
// each result in input order, draws the progress line while standard error
// is a terminal, ends with a summary line there, and stops between results
// on SIGINT or SIGTERM.
#ifndef APKINFO_TOOLS_APKINFO_BATCH_H
#define APKINFO_TOOLS_APKINFO_BATCH_H

#include <stddef.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/apkinfo/Inputs.h"

namespace CLI {
class App;
}

namespace apkinfotool {

struct InputSelection {
  std::vector<std::string> paths;
  bool recursive = false;
  std::string filesFrom;      // a list of paths ("-": standard input), after paths
  bool nulSeparated = false;  // the list's paths end with NUL bytes
  std::string extensions;     // with -r: "apk,.zip"
};

// Adds -r, --ext, --files-from and -0 and the positional PATH... to command.
void AddInputOptions(CLI::App* command, InputSelection& selection);

// The inputs selected, in order. False after an error line when none were
// given (usage: *status kExitUsage) or the list cannot be read (kExitFailed).
// complete turns false when a walked directory could not be read whole.
bool SelectInputs(const InputSelection& selection, const char* command, std::vector<Input>* inputs,
                  bool* complete, int* status);

// One input's result: its output, whether it succeeded, a line for standard
// error (the input could not be read at all), and why it failed, for the
// summary.
struct BatchResult {
  std::string text;
  bool ok = false;
  std::string errorLine;
  std::string reason;
};

// Runs work(i, result) for every input on jobs threads (0: DefaultJobs()),
// each result refilling a slot that held an earlier one, and writes them in
// input order. verb names what was done in the progress and summary lines
// ("scanned", "read"). Answers the exit status: 0 when every input and
// allOkBefore were ok, 1 otherwise, 128 + the signal when a stop signal ended
// the run early.
int RunBatch(const std::vector<Input>& inputs, unsigned jobs, bool allOkBefore, const char* verb,
             const std::function<void(size_t, BatchResult&)>& work);

// "scanned 1234/20000 files, 54 failed, 312 files/s, 0:59 left", or a
// shorter form that fits in columns - 1.
std::string ProgressText(const char* verb, size_t done, size_t total, size_t failed, double seconds, size_t columns);

// "scanned 20000 files in 0:12: 19500 ok, 500 failed (300 not a zip archive,
// 200 no signature file)"; reasons by count, most first.
std::string SummaryText(const char* verb, size_t done, size_t ok, const std::map<std::string, size_t>& failures,
                        double seconds);

}  // namespace apkinfotool

#endif
