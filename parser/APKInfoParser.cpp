#include "parser/APKInfoParser.h"

#include "cloud/ResultBlob.h"
#include "common/Bytes.h"
#include "fileaccess/FileAccess.h"
#include "parser/CloudCalls.h"
#include "parser/Scan.h"
#include "zip/ZipRecords.h"

namespace apkinfo {

void DestroyParser(APKInfoParser* parser) {
  // Hosts call Release on a null object and expect nothing to happen. Reached
  // from a member function, the pointer is `this`, which a compiler may take
  // as never null and drop the test; read through a volatile, its value is
  // unknown to the optimiser and the test stays.
  APKInfoParser* volatile checked = parser;
  APKInfoParser* target = checked;
  if (target == nullptr) return;
  delete target;
}

bool SniffZipFile(const WCHAR* path) {
  FileAccessHandle file(FileAccess::Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.IsOpen()) return false;
  uint8_t head[4] = {};
  DWORD read = 0;
  if (!FileAccess::Read(file.Get(), head, sizeof head, &read, nullptr)) return false;
  return read == sizeof head && bytes::LoadLE32(head) == ZipLocalHeader::kSignature;
}

int32_t APKINFO_CALL APKInfoParser::GetVersion() { return 1; }

void APKINFO_CALL APKInfoParser::Release() { DestroyParser(this); }

bool APKINFO_CALL APKInfoParser::IsZipFile(const APKINFO_WCHAR* path) { return SniffZipFile(path); }

bool APKINFO_CALL APKInfoParser::Reserved(uint32_t, uint32_t) { return false; }

bool APKINFO_CALL APKInfoParser::ParseFile(const APKINFO_WCHAR* path, APKInfoBlob** out) {
  // No path names no file, as IsZipFile answers for it.
  if (path == nullptr) return false;
  std::vector<APKInfo> records;
  // The blob carries the first record only; the others are never made.
  return ScanFile(path, records, {nullptr, 1}) && buildBlob(records, out);
}

bool APKINFO_CALL APKInfoParser::ParseBuffer(const uint8_t* data, uint32_t size, APKInfoBlob** out) {
  if (data == nullptr) return false;
  std::vector<APKInfo> records;
  return ScanBuffer(data, size, records, {nullptr, 1}) && buildBlob(records, out);
}

bool APKINFO_CALL APKInfoParser::BuildCloudQuery(APKInfoBlob* const* blobs, uint32_t count, int32_t flag,
                                                 uint32_t, CloudPacket* out) {
  return buildCloudQuery(blobs, count, flag, out);
}

bool APKINFO_CALL APKInfoParser::ParseCloudReply(APKInfoBlob* const* blobs, uint32_t count,
                                                 const CloudPacket* reply, int32_t compressed, uint32_t,
                                                 CloudResult* results) {
  return parseCloudReply(blobs, count, reply, compressed, results);
}

bool APKINFO_CALL APKInfoParser::GetRiskDescription(uint32_t riskMask, APKINFO_WCHAR* out,
                                                    uint32_t capacity) {
  return CopyRiskDescription(riskTable_, riskMask, out, capacity);
}

void APKINFO_CALL APKInfoParser::FreeBlob(APKInfoBlob* blob) { freeBlob(blob); }

void APKINFO_CALL APKInfoParser::FreeCloudQuery(CloudPacket* packet) { freeCloudQuery(packet); }

}  // namespace apkinfo
