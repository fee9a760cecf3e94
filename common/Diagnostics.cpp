#include "common/Diagnostics.h"

#include <string.h>

namespace apkinfo {

Diagnostics::Tally& Diagnostics::TallyOf(const char* code, size_t length) {
  for (Tally& t : tallies_)
    if (t.code.size() == length && memcmp(t.code.data(), code, length) == 0) return t;
  tallies_.push_back(Tally{std::string(code, length), 0, 0});
  return tallies_.back();
}

void Diagnostics::Report(std::string code, std::string where, std::string detail) {
  Tally& t = TallyOf(code.data(), code.size());
  if (t.listed >= kPerCode) {
    ++t.omitted;
    return;
  }
  ++t.listed;
  items_.push_back(Anomaly{std::move(code), std::move(where), std::move(detail)});
}

bool Diagnostics::Counted(const char* code) {
  Tally& t = TallyOf(code, strlen(code));
  if (t.listed < kPerCode) return false;
  ++t.omitted;
  return true;
}

void Diagnostics::CountOmitted(const std::string& code, size_t n) {
  if (n > 0) TallyOf(code.data(), code.size()).omitted += n;
}

void Diagnostics::Conclude(const std::string& where) {
  for (Tally& t : tallies_) {
    if (t.omitted == 0) continue;
    items_.push_back(Anomaly{t.code, where, std::to_string(t.omitted) + " more like this not listed"});
    t.omitted = 0;
  }
}

size_t Diagnostics::Omitted(const std::string& code) const {
  for (const Tally& t : tallies_)
    if (t.code == code) return t.omitted;
  return 0;
}

bool Diagnostics::Has(const std::string& code) const {
  for (const Tally& t : tallies_)
    if (t.code == code) return t.listed > 0 || t.omitted > 0;
  return false;
}

}  // namespace apkinfo
