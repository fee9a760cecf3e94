// The base64 decoder and the description decoder. Properties: counting
// alone gives the count that decoding gives; a destination one byte short
// fails with the same count and nothing written past it; a description is
// terminated within its 256 units, and empty on failure. The input is also
// encoded here, so that the description decoder meets fuzzed UTF-8 text.
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "apkinfo/IAPKParser.h"
#include "cloud/Base64.h"
#include "cloud/Description.h"

namespace apkinfo {

namespace {

std::string Encode(const uint8_t* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    s.push_back(kAlphabet[(v >> 18) & 63]);
    s.push_back(kAlphabet[(v >> 12) & 63]);
    s.push_back(i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=');
    s.push_back(i + 2 < size ? kAlphabet[v & 63] : '=');
  }
  return s;
}

void CheckDescription(const std::string& text) {
  APKINFO_WCHAR out[257];
  out[256] = 0x5A5A;
  const bool ok = decodeDescription(text, out);
  FUZZ_CHECK(out[256] == 0x5A5A);
  if (!ok) {
    FUZZ_CHECK(out[0] == 0);
    return;
  }
  bool terminated = false;
  for (size_t i = 0; i < 256 && !terminated; ++i) terminated = out[i] == 0;
  FUZZ_CHECK(terminated);
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t counted = 12345;
  FUZZ_CHECK(decodeBase64(text, size, nullptr, &counted));
  FUZZ_CHECK(counted <= size);

  std::vector<uint8_t> out(counted + 1, 0xEE);
  size_t length = counted;
  FUZZ_CHECK(decodeBase64(text, size, out.data(), &length));
  FUZZ_CHECK(length == counted && out[counted] == 0xEE);

  if (counted > 0) {
    std::vector<uint8_t> shorter(counted, 0xEE);
    length = counted - 1;
    FUZZ_CHECK(!decodeBase64(text, size, shorter.data(), &length));
    FUZZ_CHECK(length == counted && shorter[counted - 1] == 0xEE);
    FUZZ_CHECK(memcmp(shorter.data(), out.data(), counted - 1) == 0);
  }

  CheckDescription(std::string(text, size));
  CheckDescription(Encode(data, size));
  return 0;
}
