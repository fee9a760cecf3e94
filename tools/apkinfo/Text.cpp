#include "tools/apkinfo/Text.h"

#include <limits.h>

namespace apkinfotool {

std::string Printable(const std::string& utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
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

}  // namespace apkinfotool
