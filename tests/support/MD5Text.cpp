/*
 * Hashes bytes with the module's own MD5 code and returns hexadecimal text, also for a record key
 * joined from its parts.
 */
#include "support/MD5Text.h"

#include "common/MD5.h"

namespace apkinfo {

namespace md5text {

std::string MD5Hex(const uint8_t* data, size_t n) {
  uint8_t digest[16];
  MD5Digest(data, static_cast<uint32_t>(n), digest);
  // The 33rd char leaves room for a terminator, which the explicit length below excludes.
  char hex[33] = {0};
  DigestToHex(digest, hex);
  return std::string(hex, 32);
}

std::string MD5Hex(const std::string& bytes) {
  return MD5Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string RecordKey(const std::string& packageName, const std::string& versionCode,
                      const std::string& certDigest) {
  return MD5Hex("100_" + packageName + "_" + versionCode + "_" + certDigest);
}

}  // namespace md5text

}  // namespace apkinfo
