// What the cloud tests share: a parser used as a host uses it (through the
// operation table), sample records, and blobs that release themselves
// through FreeBlob.
#ifndef APKINFO_TESTS_CLOUD_CLOUDHOST_H
#define APKINFO_TESTS_CLOUD_CLOUDHOST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "cloud/CloudQuery.h"
#include "cloud/CloudReply.h"
#include "cloud/ResultBlob.h"
#include "parser/APKInfo.h"

namespace cloudtest {

// Slots 6, 7, 9 and 10 as the module's table has them; the others are not
// the cloud exchange's and answer false.
class CloudSlots final : public IAPKParser {
 public:
  int32_t APKINFO_CALL GetVersion() override { return 1; }
  void APKINFO_CALL Release() override { delete this; }
  bool APKINFO_CALL IsZipFile(const APKINFO_WCHAR*) override { return false; }
  bool APKINFO_CALL Reserved(uint32_t, uint32_t) override { return false; }
  bool APKINFO_CALL ParseFile(const APKINFO_WCHAR*, APKInfoBlob**) override { return false; }
  bool APKINFO_CALL ParseBuffer(const uint8_t*, uint32_t, APKInfoBlob**) override { return false; }
  bool APKINFO_CALL BuildCloudQuery(APKInfoBlob* const* blobs, uint32_t count, int32_t flag, uint32_t,
                                    CloudPacket* out) override {
    return buildCloudQuery(blobs, count, flag, out);
  }
  bool APKINFO_CALL ParseCloudReply(APKInfoBlob* const* blobs, uint32_t count, const CloudPacket* reply,
                                    int32_t compressed, uint32_t, CloudResult* results) override {
    return parseCloudReply(blobs, count, reply, compressed, results);
  }
  bool APKINFO_CALL GetRiskDescription(uint32_t, APKINFO_WCHAR*, uint32_t) override { return false; }
  void APKINFO_CALL FreeBlob(APKInfoBlob* blob) override { freeBlob(blob); }
  void APKINFO_CALL FreeCloudQuery(CloudPacket* packet) override { freeCloudQuery(packet); }
};

inline IAPKParser* MakeParser() { return new CloudSlots; }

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

#endif
