#include "common/Text.h"

#include <limits.h>

#include <vector>

namespace apkinfo {

namespace {

// The code-page calls take int counts; longer UTF-16 texts (a rendered
// manifest can be large) are converted in pieces that never split a
// surrogate pair.
constexpr size_t kPiece = 1 << 20;

}  // namespace

Wide WideFromANSI(const std::string& text) {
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

Wide WideFromPath(const std::string& path) {
  Wide out;
  if (path.empty() || path.size() > static_cast<size_t>(INT_MAX)) return out;
  const int length = static_cast<int>(path.size());
  int n = PathToWideChar(path.data(), length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  PathToWideChar(path.data(), length, &out[0], n);
  return out;
}

std::string UTF8FromWide(const WCHAR* text, size_t n) {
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

std::string UTF8FromANSI(const std::string& text) { return UTF8FromWide(WideFromANSI(text)); }

std::string WideToNarrow(const char16_t* text) {
  // Sized by asking the conversion first: a fixed two bytes per unit falls
  // short for characters that take three bytes in a UTF-8 code page.
  const LPCWSTR wide = reinterpret_cast<LPCWSTR>(text);
  const int need = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return std::string();
  std::vector<char> narrow(static_cast<size_t>(need));
  const int got = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, narrow.data(), need, nullptr, nullptr);
  if (got <= 0) return std::string();
  size_t n = 0;
  while (n < static_cast<size_t>(got) && narrow[n] != 0) ++n;
  return std::string(narrow.data(), n);
}

}  // namespace apkinfo
