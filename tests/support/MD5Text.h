// MD5 digests as the module writes them, for tests that check a key or a
// packet digest: the module's own MD5Digest and DigestToHex, which
// tests/cert checks against the RFC 1321 suite and openssl.
#ifndef APKINFO_TESTS_SUPPORT_MD5TEXT_H
#define APKINFO_TESTS_SUPPORT_MD5TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace apkinfo {

namespace md5text {

// The 32 lower-case hexadecimal characters of the MD5 of n bytes at data.
std::string MD5Hex(const uint8_t* data, size_t n);
std::string MD5Hex(const std::string& bytes);

// A record's key: the MD5 of "100_" package "_" version "_" certificate digest.
std::string RecordKey(const std::string& packageName, const std::string& versionCode,
                      const std::string& certDigest);

}  // namespace md5text

}  // namespace apkinfo

#endif
