#include "tools/apkinfo/Console.h"

#include <stdio.h>

#include "platform/win32.h"
#include "tools/apkinfo/Text.h"

namespace apkinfotool {

namespace {

bool IsTerminal(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// One buffer for the whole run: results are small and many, and a write per
// result would cost a system call each.
constexpr size_t kStdoutBuffer = 1 << 18;
char gStdoutBuffer[kStdoutBuffer];

bool gProgressShown = false;
bool gOutputFailed = false;

}  // namespace

bool StdoutIsTerminal() {
  static const bool terminal = IsTerminal(STD_OUTPUT_HANDLE);
  return terminal;
}

bool StderrIsTerminal() {
  static const bool terminal = IsTerminal(STD_ERROR_HANDLE);
  return terminal;
}

void SetUpStdout() {
  if (!StdoutIsTerminal()) setvbuf(stdout, gStdoutBuffer, _IOFBF, sizeof gStdoutBuffer);
}

void Out(const std::string& text) { Out(text.data(), text.size()); }

void Out(const void* data, size_t n) {
  if (n != 0 && fwrite(data, 1, n, stdout) != n) gOutputFailed = true;
}

void FlushOut() {
  if (fflush(stdout) != 0) gOutputFailed = true;
}

bool FinishOut() {
  FlushOut();
  if (ferror(stdout)) gOutputFailed = true;
  if (gOutputFailed) {
    static bool reported = false;
    if (!reported) ErrorLine("cannot write the output");
    reported = true;
  }
  return !gOutputFailed;
}

void ErrorLine(const std::string& message) {
  ClearProgress();
  // The results written so far go first, so that an error follows the
  // output it belongs after when both streams go to one place.
  fflush(stdout);
  // Paths in a message are bytes of the file system; the line stays one
  // line of text.
  std::string line = "apkinfo: " + PrintableFromAnsi(message) + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

void ShowProgress(const std::string& text) {
  if (!StderrIsTerminal()) return;
  std::string line = "\r" + text + "\x1b[K";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
  gProgressShown = true;
}

void ClearProgress() {
  if (!gProgressShown) return;
  fputs("\r\x1b[K", stderr);
  fflush(stderr);
  gProgressShown = false;
}

}  // namespace apkinfotool
