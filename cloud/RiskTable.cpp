#include "cloud/RiskTable.h"

#include <string.h>

namespace apkinfo {

bool LoadRiskTable(RiskTable& table, HINSTANCE instance) {
  for (unsigned i = 0; i < RiskTable::kRiskCount; ++i) {
    table.masks[i] = uint32_t{1} << i;
    WCHAR buffer[RiskTable::kTextCapacity] = {};
    LoadStringW(instance, RiskTable::kFirstStringId + i, buffer, RiskTable::kTextCapacity);
    table.texts.push_back(WideString(buffer));
  }
  return true;
}

WideString Join(const RiskTable& table, uint32_t mask) {
  WideString joined;
  for (unsigned i = 0; i < RiskTable::kRiskCount && i < table.texts.size(); ++i) {
    if ((mask & table.masks[i]) == 0) continue;
    joined += table.texts[i];
    joined += WCHAR(';');
  }
  return joined;
}

bool CopyRiskDescription(const RiskTable& table, uint32_t mask, WCHAR* out, uint32_t capacity) {
  WideString joined = Join(table, mask);
  if (capacity == 0 || capacity > 0x7FFFFFFFu || out == nullptr) return true;
  size_t n = joined.size() < capacity - 1 ? joined.size() : capacity - 1;
  memcpy(out, joined.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return true;
}

}  // namespace apkinfo
