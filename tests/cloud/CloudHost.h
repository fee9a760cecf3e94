// What the cloud tests share: a parser from CreateParser, called through its
// operation table as a host calls it, sample records, and blobs that release
// themselves through FreeBlob. Blobs are made with buildBlob from records.
#ifndef APKINFO_TESTS_CLOUD_CLOUDHOST_H
#define APKINFO_TESTS_CLOUD_CLOUDHOST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "cloud/ResultBlob.h"
#include "common/APKInfo.h"

namespace apkinfo {

namespace cloudtest {

// A parser made as a host makes one; null (and a failed test) when
// CreateParser refuses.
inline IAPKParser* MakeParser() {
  IAPKParser* p = nullptr;
  EXPECT_EQ(CreateParser(&p), 0);
  EXPECT_NE(p, nullptr);
  return p;
}

// The parser of one test, released at its end.
class Parser {
 public:
  Parser() : p_(MakeParser()) {}
  ~Parser() {
    if (p_) p_->Release();
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  IAPKParser* operator->() const { return p_; }
  IAPKParser* get() const { return p_; }

 private:
  IAPKParser* p_;
};

// A record with a 32-character key and digest, a 15-byte package name and a
// 2-byte version code.
inline APKInfo SampleRecord(char keyDigit = 'a') {
  APKInfo r;
  r.key = std::string(32, keyDigit);
  r.key[0] = '0';
  r.packageName = "com.example.app";
  r.versionCode = "42";
  r.certDigest = "0123456789abcdef0123456789abcdef";
  return r;
}

// A blob owned by the test and given back through FreeBlob.
class Blob {
 public:
  Blob(IAPKParser* parser, const std::vector<APKInfo>& records) : parser_(parser) {
    EXPECT_TRUE(buildBlob(records, &blob_));
  }
  Blob(IAPKParser* parser, const APKInfo& record) : Blob(parser, std::vector<APKInfo>{record}) {}
  ~Blob() {
    if (blob_) parser_->FreeBlob(blob_);
  }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  APKInfoBlob* get() const { return blob_; }
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(blob_); }
  size_t size() const { return blobPayloadLength(blob_) + kBlobOverhead; }

 private:
  IAPKParser* parser_;
  APKInfoBlob* blob_ = nullptr;
};

}  // namespace cloudtest

}  // namespace apkinfo

#endif
