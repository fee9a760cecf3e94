// The tool's two output streams: results go to standard output through one
// large stdio buffer; errors are single lines on standard error, and a
// progress line is drawn there only while standard error is a terminal.
// All of it is used from the main thread only.
#ifndef APKINFO_TOOLS_APKINFO_CONSOLE_H
#define APKINFO_TOOLS_APKINFO_CONSOLE_H

#include <stddef.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace apkinfo {

// Whether standard output / standard error is a terminal.
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Gives standard output a large buffer when it is not a terminal. Call once,
// before anything is written.
void SetUpStdout();

// Appends bytes to standard output (buffered).
void Out(const std::string& text);
void Out(const void* data, size_t n);

// Pushes buffered output to its destination.
void FlushOut();

// While one lives, what was written to standard output reaches it within a
// quarter of a second, however long the next result takes: a thread flushes
// the buffer when it holds anything. Whole results stay whole, since each is
// written with one call and stdio does not flush in the middle of one.
class TimedFlush {
 public:
  TimedFlush();
  ~TimedFlush();
  TimedFlush(const TimedFlush&) = delete;
  TimedFlush& operator=(const TimedFlush&) = delete;

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Flushes standard output and tells whether every write so far succeeded; a
// failure (full disk, closed pipe) is reported once as an error line.
bool FinishOut();

// "apkinfo: <message>" and a line break on standard error, after clearing
// the progress line if one is shown; bytes of the message that are not text
// become U+FFFD and control characters \xNN.
void ErrorLine(const std::string& message);

// The width of the terminal standard error shows, in columns; 80 when it
// does not say.
size_t StderrColumns();

// The progress line: redrawn in place on a terminal, never shown otherwise;
// cut to the terminal's width (it is ASCII), so that it never wraps.
void ShowProgress(const std::string& text);
void ClearProgress();

// A last line for the terminal, after the progress line it replaces: shown
// only while standard error is a terminal.
void SummaryLine(const std::string& text);

}  // namespace apkinfo

#endif
