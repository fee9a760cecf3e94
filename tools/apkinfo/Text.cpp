#include "tools/apkinfo/Text.h"

#include <limits.h>

namespace apkinfotool {

namespace {

// The code-page calls take int counts; longer UTF-16 texts (a rendered
// manifest can be large) are converted in pieces that never split a
// surrogate pair.
constexpr size_t kPiece = 1 << 20;

}  // namespace

Wide WideFromAnsi(const std::string& text) {
  Wide out;
  // Paths, names and messages are far below the int range of the call.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return out;
  const int length = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, &out[0], n);
  return out;
}

std::string Utf8FromWide(const WCHAR* text, size_t n) {
  std::string out;
  size_t pos = 0;
  while (pos < n) {
    size_t len = n - pos < kPiece ? n - pos : kPiece;
    if (pos + len < n && text[pos + len - 1] >= 0xD800 && text[pos + len - 1] <= 0xDBFF) --len;
    int need = WideCharToMultiByte(CP_UTF8, 0, text + pos, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (need > 0) {
      size_t at = out.size();
      out.resize(at + static_cast<size_t>(need));
      WideCharToMultiByte(CP_UTF8, 0, text + pos, static_cast<int>(len), &out[at], need, nullptr, nullptr);
    }
    pos += len;
  }
  return out;
}

std::string Utf8FromAnsi(const std::string& text) { return Utf8FromWide(WideFromAnsi(text)); }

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
