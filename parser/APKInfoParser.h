// The one implementation of IAPKParser. Made only by CreateParser and
// destroyed only through Release; after creation it is read-only, so any
// number of threads may use one parser at once.
#ifndef APKINFO_PARSER_APKINFOPARSER_H
#define APKINFO_PARSER_APKINFOPARSER_H

#include "apkinfo/IAPKParser.h"
#include "cloud/RiskTable.h"
#include "common/ErrorBase.h"

namespace apkinfo {

class APKInfoParser final : public IAPKParser, public ErrorBase {
 public:
  APKInfoParser() = default;
  APKInfoParser(const APKInfoParser&) = delete;
  APKInfoParser& operator=(const APKInfoParser&) = delete;

  int32_t APKINFO_CALL GetVersion() override;
  void APKINFO_CALL Release() override;
  bool APKINFO_CALL IsZipFile(const APKINFO_WCHAR* path) override;
  bool APKINFO_CALL Reserved(uint32_t a, uint32_t b) override;
  bool APKINFO_CALL ParseFile(const APKINFO_WCHAR* path, APKInfoBlob** out) override;
  bool APKINFO_CALL ParseBuffer(const uint8_t* data, uint32_t size, APKInfoBlob** out) override;
  bool APKINFO_CALL BuildCloudQuery(APKInfoBlob* const* blobs, uint32_t count, int32_t flag,
                                    uint32_t unused, CloudPacket* out) override;
  bool APKINFO_CALL ParseCloudReply(APKInfoBlob* const* blobs, uint32_t count,
                                    const CloudPacket* reply, int32_t compressed, uint32_t unused,
                                    CloudResult* results) override;
  bool APKINFO_CALL GetRiskDescription(uint32_t riskMask, APKINFO_WCHAR* out,
                                       uint32_t capacity) override;
  void APKINFO_CALL FreeBlob(APKInfoBlob* blob) override;
  void APKINFO_CALL FreeCloudQuery(CloudPacket* packet) override;

  // Filled once by CreateParser, read-only afterwards.
  RiskTable& Risks() { return riskTable_; }
  const RiskTable& Risks() const { return riskTable_; }

 private:
  friend void DestroyParser(APKInfoParser* parser);
  ~APKInfoParser() = default;

  RiskTable riskTable_;
};

// What Release does: destroys the parser; a null parser is left alone.
void DestroyParser(APKInfoParser* parser);

// Whether the file at path starts with the zip local header signature
// (50 4B 03 04), read through FileAccess; the file is closed again on every
// path. False when it cannot be opened or read or is shorter than 4 bytes.
bool SniffZipFile(const WCHAR* path);

}  // namespace apkinfo

#endif
