/*
 * Passes anomalies from the binary XML readers to an optional Diagnostics sink and builds their
 * short texts.
 */
#include "axml/AnomalyLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/Text.h"

namespace apkinfo {

void AnomalyLog::Report(const char* code, std::string where, std::string detail) {
  if (sink_ != nullptr) sink_->Report(code, std::move(where), std::move(detail));
}

void AnomalyLog::Flush() {
  if (sink_ != nullptr) sink_->Conclude("document");
}

std::string AnomalyText(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return std::string();
  // vsnprintf returns the length the full text would have had: for 300, the 255 bytes that fit
  // before the terminator are taken.
  return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

std::string AnomalyText(const char16_t* units, size_t n) {
  const size_t kShown = 64;
  const bool cut = n > kShown;
  if (cut) n = kShown;
  std::string out = UTF8FromUTF16(units, n);
  // The mark tells a cut text from one of exactly 64 units.
  if (cut) out += "...";
  return out;
}

std::string AnomalyText(const WideText& text) { return AnomalyText(text.data(), text.size()); }

}  // namespace apkinfo
