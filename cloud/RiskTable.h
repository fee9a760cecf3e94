// The risk texts: 24 bits of a risk mask, each naming one behaviour by a text
// of the module's string table (ids 101 to 124). Loaded into every parser
// when it is made and only read afterwards.
#ifndef APKINFO_CLOUD_RISKTABLE_H
#define APKINFO_CLOUD_RISKTABLE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "platform/win32.h"

namespace apkinfo {

struct RiskTable {
  static const unsigned kRiskCount = 24;
  static const UINT kFirstStringId = 101;
  static const int kTextCapacity = 128;  // units, the NUL included

  uint32_t masks[kRiskCount] = {};  // mask i is 1 << i
  std::vector<WideString> texts;    // text i is string 101 + i, at most 127 units
};

// Sets the 24 masks and appends the 24 texts read with LoadStringW from the
// module instance (a missing id gives an empty text). Always true.
bool LoadRiskTable(RiskTable& table, HINSTANCE instance);

// The texts of the bits set in mask (bits 0 to 23, in ascending order), each
// followed by ";". Mask 0, or bits 24 to 31 alone, give the empty text.
WideString Join(const RiskTable& table, uint32_t mask);

// The joined text of mask into out, cut to capacity - 1 units and
// NUL-terminated. Capacity 0, a capacity above 2^31 - 1 (negative for the
// host) or a null out write nothing. Always true.
bool CopyRiskDescription(const RiskTable& table, uint32_t mask, WCHAR* out, uint32_t capacity);

}  // namespace apkinfo

#endif
