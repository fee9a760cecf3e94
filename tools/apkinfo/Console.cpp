#include "tools/apkinfo/Console.h"

#include <stdio.h>

#include <atomic>
#include <chrono>

#include "platform/win32.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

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
std::atomic<bool> gOutputFailed{false};
std::atomic<bool> gUnflushed{false};  // bytes may sit in the stdio buffer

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
  gUnflushed.store(true, std::memory_order_relaxed);
}

void FlushOut() {
  gUnflushed.store(false, std::memory_order_relaxed);
  if (fflush(stdout) != 0) gOutputFailed = true;
}

TimedFlush::TimedFlush() : thread_([this] { Run(); }) {}

TimedFlush::~TimedFlush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TimedFlush::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
    if (gUnflushed.load(std::memory_order_relaxed)) {
      lock.unlock();
      FlushOut();
      lock.lock();
    }
  }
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
  std::string line = "apkinfo: " + PrintablePath(message) + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

size_t StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) return 80;
  return static_cast<size_t>(info.dwSize.X);
}

void ShowProgress(const std::string& text) {
  if (!StderrIsTerminal()) return;
  // The last column stays free: a line that fills it wraps on some terminals.
  const size_t columns = StderrColumns();
  const size_t room = columns > 1 ? columns - 1 : 1;
  std::string line = "\r" + text.substr(0, room) + "\x1b[K";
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

void SummaryLine(const std::string& text) {
  if (!StderrIsTerminal()) return;
  ClearProgress();
  std::string line = text + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace apkinfo

