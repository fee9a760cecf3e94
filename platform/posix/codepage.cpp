// Code-page conversion. Every code page the module names (CP_ACP,
// CP_THREAD_ACP, CP_UTF8) is UTF-8 here.
#include "platform/win32.h"
#include "platform/posix/text.h"

#include <errno.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace posixtext {

namespace {

// Appends unit u at index k when it fits; always counts it.
inline void Put(char16_t* out, size_t cap, size_t& k, char16_t u) {
  if (out != nullptr && k < cap) out[k] = u;
  ++k;
}

inline void PutByte(char* out, size_t cap, size_t& k, unsigned char b) {
  if (out != nullptr && k < cap) out[k] = static_cast<char>(b);
  ++k;
}

}  // namespace

namespace {

// Invalid input: one U+FFFD per maximal invalid subpart (text), or one
// escaping surrogate per byte (file names).
enum class Invalid { kReplace, kEscape };

size_t Decode(const char* text, size_t n, char16_t* out, size_t cap, Invalid invalid) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0, k = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (b < 0x80) {
      Put(out, cap, k, b);
      ++i;
      continue;
    }
    size_t need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      Put(out, cap, k, invalid == Invalid::kEscape ? static_cast<char16_t>(0xDC00 + b) : char16_t{0xFFFD});
      ++i;
      continue;
    }
    size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      unsigned char c = in[i + j];
      unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      if (invalid == Invalid::kEscape) {
        // The lead byte alone; what follows is decoded afresh.
        Put(out, cap, k, static_cast<char16_t>(0xDC00 + b));
        ++i;
        continue;
      }
      Put(out, cap, k, 0xFFFD);
      i += j;  // the lead byte and the valid continuation bytes seen so far
      continue;
    }
    i += need + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      Put(out, cap, k, static_cast<char16_t>(0xD800 + (cp >> 10)));
      Put(out, cap, k, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      Put(out, cap, k, static_cast<char16_t>(cp));
    }
  }
  return k;
}

size_t Encode(const char16_t* in, size_t n, char* out, size_t cap, Invalid invalid) {
  size_t i = 0, k = 0;
  while (i < n) {
    uint32_t cp = in[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF && i < n && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i++] - 0xDC00);
    } else if (invalid == Invalid::kEscape && cp >= 0xDC80 && cp <= 0xDCFF) {
      PutByte(out, cap, k, static_cast<unsigned char>(cp - 0xDC00));
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      PutByte(out, cap, k, static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
      PutByte(out, cap, k, static_cast<unsigned char>(0xC0 | (cp >> 6)));
      PutByte(out, cap, k, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      PutByte(out, cap, k, static_cast<unsigned char>(0xE0 | (cp >> 12)));
      PutByte(out, cap, k, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      PutByte(out, cap, k, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
      PutByte(out, cap, k, static_cast<unsigned char>(0xF0 | (cp >> 18)));
      PutByte(out, cap, k, static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
      PutByte(out, cap, k, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      PutByte(out, cap, k, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
  }
  return k;
}

}  // namespace

size_t Utf8ToUtf16(const char* in, size_t n, char16_t* out, size_t cap) {
  return Decode(in, n, out, cap, Invalid::kReplace);
}

size_t Utf16ToUtf8(const char16_t* in, size_t n, char* out, size_t cap) {
  return Encode(in, n, out, cap, Invalid::kReplace);
}

size_t PathToUtf16(const char* in, size_t n, char16_t* out, size_t cap) {
  return Decode(in, n, out, cap, Invalid::kEscape);
}

size_t PathFromUtf16(const char16_t* in, size_t n, char* out, size_t cap) {
  return Encode(in, n, out, cap, Invalid::kEscape);
}

std::string WideToPath(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  std::string s(PathFromUtf16(text, n, nullptr, 0), '\0');
  PathFromUtf16(text, n, &s[0], s.size());
  return s;
}

std::string WideToUtf8(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  std::string s(Utf16ToUtf8(text, n, nullptr, 0), '\0');
  Utf16ToUtf8(text, n, &s[0], s.size());
  return s;
}

}  // namespace posixtext

namespace {

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

// Eight ASCII bytes (word holds them as loaded) as eight units at out.
inline void WidenEight(uint64_t word, [[maybe_unused]] const unsigned char* in, LPWSTR out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Each byte moved to the low half of its own 16-bit lane.
  auto spread = [](uint32_t four) {
    uint64_t v = four;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    return (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  };
  const uint64_t low = spread(static_cast<uint32_t>(word)), high = spread(static_cast<uint32_t>(word >> 32));
  __builtin_memcpy(out, &low, 8);
  __builtin_memcpy(out + 4, &high, 8);
#else
  for (int j = 0; j < 8; ++j) out[j] = in[j];
#endif
}

}  // namespace

// Counts and results follow Win32: a count of -1 means NUL-terminated input,
// whose terminator is converted and counted; an output count of 0 asks for the
// size; too small an output fails with ERROR_INSUFFICIENT_BUFFER and writes
// nothing.
namespace {

// The Win32 conversion contract over a converter that answers the units it
// needs (and writes them when given room): a count of 0 asks for the size,
// too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and writes nothing.
template <typename In, typename Out, typename Convert>
int MeasureThenConvert(const In* in, size_t n, Out* out, int outCount, Convert convert) {
  const size_t need = convert(in, n, nullptr, 0);
  if (need > 0x7FFFFFFF) {
    errno = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (outCount == 0) return static_cast<int>(need);
  if (need > static_cast<size_t>(outCount)) {
    errno = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  convert(in, n, out, static_cast<size_t>(outCount));
  return static_cast<int>(need);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR multiByte, int multiByteCount,
                        LPWSTR wide, int wideCount) {
  if (!KnownCodePage(codePage) || multiByte == nullptr || multiByteCount == 0 || wideCount < 0 ||
      (wideCount > 0 && wide == nullptr)) {
    errno = ERROR_INVALID_PARAMETER;
    return 0;
  }
  size_t n = multiByteCount < 0 ? __builtin_strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount);
  // Zip item names are nearly always ASCII, one unit per byte: widened in the
  // pass that checks them, eight bytes at a time, with the same counts and
  // results. When a byte of 0x80 or above turns up, the full conversion below
  // runs; it succeeds whenever there is room (each byte yields at most one
  // unit) and writes the same units over the ones written here.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(multiByte);
  const bool room = wideCount > 0 && n <= static_cast<size_t>(wideCount);
  size_t ascii = 0;
#if defined(__SSE2__)
  {
    const __m128i zero = _mm_setzero_si128();
    auto widen = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      if (_mm_movemask_epi8(v) != 0) return false;
      if (room) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + at), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + at + 8), _mm_unpackhi_epi8(v, zero));
      }
      return true;
    };
    while (n - ascii >= 16 && widen(ascii)) ascii += 16;
    // The last sixteen bytes, overlapping ones already widened.
    if (ascii < n && n >= 16 && n - ascii < 16 && widen(n - 16)) ascii = n;
  }
#endif
  uint64_t word;
  for (; n - ascii >= 8; ascii += 8) {
    __builtin_memcpy(&word, bytes + ascii, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
    if (room) WidenEight(word, bytes + ascii, wide + ascii);
  }
  if (ascii < n && n >= 8 && n - ascii < 8) {
    // The last eight bytes, overlapping ones already widened.
    __builtin_memcpy(&word, bytes + n - 8, 8);
    if ((word & 0x8080808080808080ull) == 0) {
      if (room) WidenEight(word, bytes + n - 8, wide + n - 8);
      ascii = n;
    }
  }
  for (; ascii < n && bytes[ascii] < 0x80; ++ascii)
    if (room) wide[ascii] = bytes[ascii];
  if (ascii == n && n <= 0x7FFFFFFF) {
    if (wideCount == 0 || room) return static_cast<int>(n);
    errno = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  return MeasureThenConvert(multiByte, n, wide, wideCount, posixtext::Utf8ToUtf16);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR /*defaultChar*/, LPBOOL usedDefaultChar) {
  if (!KnownCodePage(codePage) || wide == nullptr || wideCount == 0 || multiByteCount < 0 ||
      (multiByteCount > 0 && multiByte == nullptr)) {
    errno = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
  size_t n = 0;
  if (wideCount < 0) {
    while (wide[n] != 0) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(wideCount);
  }
  return MeasureThenConvert(wide, n, multiByte, multiByteCount, posixtext::Utf16ToUtf8);
}

int PathToWideChar(LPCSTR path, int pathCount, LPWSTR wide, int wideCount) {
  if (path == nullptr || pathCount == 0 || wideCount < 0 || (wideCount > 0 && wide == nullptr)) {
    errno = ERROR_INVALID_PARAMETER;
    return 0;
  }
  size_t n = pathCount < 0 ? __builtin_strlen(path) + 1 : static_cast<size_t>(pathCount);
  return MeasureThenConvert(path, n, wide, wideCount, posixtext::PathToUtf16);
}
