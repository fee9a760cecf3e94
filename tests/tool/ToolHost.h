// The module as a host uses it, for comparing the tool's output with what
// the interface gives: a parser from CreateParser and the blob of a file.
#ifndef APKINFO_TESTS_TOOL_TOOLHOST_H
#define APKINFO_TESTS_TOOL_TOOLHOST_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "common/MD5.h"
#include "cloud/ResultBlob.h"
#include "common/Text.h"
#include "platform/win32.h"
#include "support/Paths.h"

namespace apkinfo {

namespace tooltest {

class Host {
 public:
  Host() { EXPECT_EQ(CreateParser(&parser_), 0); }
  ~Host() {
    if (parser_ != nullptr) parser_->Release();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  IAPKParser* operator->() const { return parser_; }

  // The bytes of the blob ParseFile makes for path; empty when it answers false.
  std::vector<uint8_t> BlobOf(const std::string& path) const {
    std::u16string wide = testpaths::Wide(path);
    APKInfoBlob* blob = nullptr;
    if (!parser_->ParseFile(reinterpret_cast<const APKINFO_WCHAR*>(wide.c_str()), &blob)) return {};
    const uint8_t* b = blobBytes(blob);
    std::vector<uint8_t> bytes(b, b + blobPayloadLength(blob) + kBlobOverhead);
    parser_->FreeBlob(blob);
    return bytes;
  }

 private:
  IAPKParser* parser_ = nullptr;
};

// The record key: MD5 of 100_<package>_<version>_<digest> in lower-case hex.
inline std::string KeyOf(const std::string& packageName, const std::string& versionCode,
                         const std::string& certDigest) {
  std::string text = "100_" + packageName + "_" + versionCode + "_" + certDigest;
  uint8_t digest[16];
  MD5Digest(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), digest);
  char hex[33] = {};
  DigestToHex(digest, hex);
  return hex;
}

// UTF-16 as UTF-8, through the platform's conversion.
inline std::string UTF8(const std::u16string& wide) { return UTF8FromUTF16(wide.data(), wide.size()); }

// The module's risk text of a mask, as UTF-8; without the last ";" when
// keepSeparators is false.
inline std::string RiskOf(Host& host, uint32_t mask, bool keepSeparators) {
  APKINFO_WCHAR text[4096] = {};
  host->GetRiskDescription(mask, text, 4096);
  std::u16string wide(reinterpret_cast<const char16_t*>(text));
  if (!keepSeparators && !wide.empty() && wide.back() == u';') wide.pop_back();
  return UTF8(wide);
}

}  // namespace tooltest

}  // namespace apkinfo

#endif
