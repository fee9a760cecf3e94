// A thin front to the anomaly sink for the binary XML readers: nothing is
// built when there is no sink, and a hostile document cannot flood the sink,
// which lists each code at most Diagnostics::kPerCode times; the decode ends
// with one closing entry per code cut short.
#ifndef APKINFO_AXML_ANOMALYLOG_H
#define APKINFO_AXML_ANOMALYLOG_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "axml/WideText.h"
#include "common/Diagnostics.h"

namespace apkinfo {

class AnomalyLog {
 public:
  explicit AnomalyLog(Diagnostics* sink = nullptr) : sink_(sink) {}
  AnomalyLog(const AnomalyLog&) = delete;
  AnomalyLog& operator=(const AnomalyLog&) = delete;

  // Callers test this before building any text for Report.
  bool active() const { return sink_ != nullptr; }

  // Passes the anomaly on; the sink lists or counts it.
  void Report(const char* code, std::string where, std::string detail);

  // Adds one entry per code that was cut short, with the count left out at
  // "document", and starts counting afresh.
  void Flush();

 private:
  Diagnostics* sink_;
};

// printf-style narrow text for anomaly fields.
std::string AnomalyText(const char* format, ...)
#if defined(__MINGW32__)
    // MinGW's C++ runtime formats with its own C99 printf, not msvcrt's.
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A decoded text as UTF-8 for anomaly fields, cut after 64 units.
std::string AnomalyText(const WideText& text);
std::string AnomalyText(const char16_t* units, size_t n);

}  // namespace apkinfo

#endif
