#include "parser/ScanAnomalies.h"

#include <string.h>

#include "common/AnomalyCodes.h"
#include "common/Text.h"
#include "parser/ItemNames.h"
#include "parser/SigningBlockShape.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

void ScanAnomalies::PlaceItem(int32_t index, const WCHAR* name) {
  if (!active()) return;
  const std::string where = item_.Items().empty() ? std::string() : ItemWhere(index, name);
  for (const Anomaly& a : item_.Items())
    if (!gathered_.Counted(a.code.c_str())) gathered_.Report(a.code, where + ", " + a.where, a.detail);
  item_.ForEachOmitted([this](const std::string& code, size_t n) { gathered_.CountOmitted(code, n); });
  item_ = Diagnostics();
}

std::string ScanAnomalies::ItemWhere(int32_t index, const WCHAR* name) const {
  if (!active()) return std::string();
  return "item " + std::to_string(index) + " '" + UTF8FromWide(WideString(name)) + "'";
}

void ScanAnomalies::SeeItem(int32_t index, const WCHAR* name, bool isManifest) {
  if (!active()) return;
  size_t n = 0;
  while (name[n] != 0) ++n;
  SeeNamed(index, name, n, isManifest);
}

void ScanAnomalies::SeeNamed(int32_t index, const WCHAR* name, size_t n, bool isManifest) {
  if (isManifest) {
    // Any letter case names the manifest, and the last such item is the one
    // read: an earlier one is what a reader that takes the first would see.
    if (firstManifest_ >= 0)
      gathered_.Report(anomaly::kZipDuplicateName, ItemWhere(index, name),
                       "the manifest again (first at item " + std::to_string(firstManifest_) +
                           "); the last one is read");
    else
      firstManifest_ = index;
  } else {
    const char16_t* units = reinterpret_cast<const char16_t*>(name);
    const int32_t first = firstByName_.FirstOrAdd(units, n, index);
    if (first >= 0) ReportRepeatedName(index, name, first);
  }
  if (IsMetaInfFileWithExtension(name, ".EC"))
    gathered_.Report(anomaly::kApkUnreadSignatureFile, ItemWhere(index, name),
                     "an EC signature block, which Android verifies; the scan reads only .RSA and .DSA");
}

void ScanAnomalies::ReportRepeatedName(int32_t index, const WCHAR* name, int32_t first) {
  gathered_.Report(anomaly::kZipDuplicateName, ItemWhere(index, name),
                   "the name of item " + std::to_string(first) + " again");
}

void ScanAnomalies::ReportRepeatedStoredName(int32_t index, const ZipItemName& stored, int32_t first) {
  WCHAR name[260];
  const uint32_t n = stored.key.length;
  for (uint32_t i = 0; i < n; ++i) name[i] = static_cast<WCHAR>(static_cast<unsigned char>(stored.name[i]));
  name[n] = 0;
  ReportRepeatedName(index, name, first);
}

void ScanAnomalies::SharedData(int32_t index, const WCHAR* name, int32_t first) {
  if (!active() || gathered_.Counted(anomaly::kZipSharedLocalHeader)) return;
  gathered_.Report(anomaly::kZipSharedLocalHeader, ItemWhere(index, name),
                   "the local header and data of item " + std::to_string(first) +
                       " again; read once, its outcome is reused");
}

void ScanAnomalies::ItemsPastLimit(ZipHandle* archive, int32_t limit) {
  if (!active()) return;
  ZipItemInfo count;
  if (GetItemInfo(archive, -1, &count) != 0 || count.index <= limit) return;
  gathered_.Report(anomaly::kZipItemsPastLimit, "item " + std::to_string(limit),
                   std::to_string(count.index - limit) + " of " + std::to_string(count.index) +
                       " items lie past the " + std::to_string(limit) + "th and are never looked at");
}

void ScanAnomalies::SigningBlockWithoutV1(ZipHandle* archive) {
  if (!active()) return;
  SigningBlockShape block;
  if (!DescribeSigningBlock(archive, &block)) return;
  gathered_.Report(anomaly::kApkSigningBlockWithoutV1, block.where,
                   block.shape + " in front of the central directory, and no v1 signature file gave a record: "
                                 "Android would see a signer where this scan sees none");
}

void ScanAnomalies::Finish() {
  if (!active()) return;
  for (const Anomaly& a : gathered_.Items()) sink_->Report(a.code, a.where, a.detail);
  gathered_.ForEachOmitted([this](const std::string& code, size_t n) { sink_->CountOmitted(code, n); });
  sink_->Conclude("archive");
  gathered_ = Diagnostics();
}

}  // namespace apkinfo
