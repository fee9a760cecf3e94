#include "cloud/Base64.h"

namespace apkinfo {

namespace {

// 0-63 for the base64 alphabet, -1 for every byte that is skipped.
int base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool decodeBase64(const char* text, size_t textLength, uint8_t* out, size_t* length) {
  if (text == nullptr || length == nullptr) return false;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  size_t capacity = *length, count = 0, i = 0;
  bool fitted = true;
  while (i < textLength && in[i] != 0) {
    uint32_t group = 0;
    int k = 0;
    for (; k < 4 && i < textLength; ++i) {
      int v = base64Value(in[i]);
      if (v < 0) continue;
      group = (group << 6) | static_cast<uint32_t>(v);
      ++k;
    }
    group <<= 6 * (4 - k);  // the collected bits at the top of 24
    for (int j = 0; j < (6 * k) / 8; ++j) {
      if (out != nullptr) {
        if (count < capacity)
          out[count] = static_cast<uint8_t>(group >> (16 - 8 * j));
        else
          fitted = false;
      }
      ++count;
    }
  }
  *length = count;
  return fitted;
}

}  // namespace apkinfo
