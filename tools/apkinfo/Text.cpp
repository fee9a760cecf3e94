#include "tools/apkinfo/Text.h"

#include <limits.h>

namespace apkinfo {

std::string PrintablePath(const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  const Wide wide = WideFromPath(path);
  std::string out;
  size_t run = 0;  // start of the units not yet written
  for (size_t i = 0; i <= wide.size(); ++i) {
    // A name's stray byte B comes back as the lone surrogate U+DC00 + B.
    const bool stray = i < wide.size() && wide[i] >= 0xDC80 && wide[i] <= 0xDCFF &&
                       (i == 0 || wide[i - 1] < 0xD800 || wide[i - 1] > 0xDBFF);
    if (i < wide.size() && !stray) continue;
    out += Printable(UTF8FromWide(wide.data() + run, i - run));
    if (stray) {
      const unsigned b = static_cast<unsigned>(wide[i] - 0xDC00);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    run = i + 1;
  }
  return out;
}

std::string Printable(const std::string& utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      continue;
    }
    // C1 controls (U+0080 to U+009F: C2 80 to C2 9F; U+009B opens a control
    // sequence on many terminals, U+0085 breaks the line) and the
    // bidirectional embeddings, overrides and isolates (U+202A to U+202E,
    // U+2066 to U+2069), which make a name read as another.
    uint32_t unit = 0;
    size_t length = 0;
    const unsigned char b1 = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    const unsigned char b2 = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
    if (b == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
      unit = b1;
      length = 2;
    } else if (b == 0xE2 && b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) {
      unit = 0x2000 + (b2 & 0x3F);
      length = 3;
    } else if (b == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {
      unit = 0x2040 + (b2 & 0x3F);
      length = 3;
    }
    if (length == 0) {
      out += static_cast<char>(b);
      continue;
    }
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    i += length - 1;
  }
  return out;
}

bool ParseUnsigned32(const std::string& text, uint32_t* out) {
  size_t pos = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  if (pos >= text.size()) return false;
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * base + digit;
    if (value > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ParseSigned32(const std::string& text, int32_t* out) {
  bool negative = !text.empty() && text[0] == '-';
  uint32_t magnitude = 0;
  if (!ParseUnsigned32(negative ? text.substr(1) : text, &magnitude)) return false;
  if (negative) {
    if (text.size() > 2 && (text[2] == 'x' || text[2] == 'X')) return false;
    if (magnitude > uint32_t{INT32_MAX} + 1) return false;
    *out = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  } else {
    if (magnitude > uint32_t{INT32_MAX}) return false;
    *out = static_cast<int32_t>(magnitude);
  }
  return true;
}

}  // namespace apkinfo

