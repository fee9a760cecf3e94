#include "cloud/Description.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "cloud/Base64.h"

namespace apkinfo {

bool decodeDescription(const std::string& descriptionData, WCHAR out[kDescriptionUnits]) {
  out[0] = 0;
  size_t decoded = descriptionData.size();
  std::unique_ptr<uint8_t[]> utf8(new uint8_t[decoded > 0 ? decoded : 1]);
  if (!decodeBase64(descriptionData.data(), descriptionData.size(), utf8.get(), &decoded)) return false;
  if (decoded == 0 || decoded > INT_MAX) return false;
  // One UTF-16 unit per UTF-8 byte at most, invalid bytes included.
  std::unique_ptr<WCHAR[]> wide(new WCHAR[decoded]);
  int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(utf8.get()),
                                  static_cast<int>(decoded), wide.get(), static_cast<int>(decoded));
  if (units <= 0) return false;

  static constexpr WCHAR kFragment[] = {'{', '"', 'd', 'e', 's', 'c', 'r', '"', ':', '"'};
  const WCHAR* text = wide.get();
  const WCHAR* end = text + units;
  const WCHAR* open = std::search(text, end, std::begin(kFragment), std::end(kFragment));
  if (open == end) return false;
  const WCHAR* from = open + std::size(kFragment);
  const WCHAR* to = std::find(from, end, WCHAR{'"'});
  if (to == end) return false;
  size_t n = static_cast<size_t>(to - from);
  if (n >= kDescriptionUnits) return false;
  memcpy(out, from, n * sizeof(WCHAR));
  out[n] = 0;
  return true;
}

}  // namespace apkinfo
