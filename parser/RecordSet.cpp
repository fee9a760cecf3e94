#include "parser/RecordSet.h"

#include "common/MD5.h"

namespace apkinfo {

APKInfo MakeRecord(const std::string& packageName, const std::string& versionCode, const std::string& digest) {
  APKInfo record;
  record.packageName = packageName;
  record.versionCode = versionCode;
  record.certDigest = digest;
  std::string keyText = "100_" + record.packageName + "_" + record.versionCode + "_" + record.certDigest;
  uint8_t md5[16];
  MD5Digest(reinterpret_cast<const uint8_t*>(keyText.data()), static_cast<uint32_t>(keyText.size()), md5);
  char hex[33] = {0};
  DigestToHex(md5, hex);
  record.key.assign(hex, 32);
  return record;
}

RecordSet::RecordSet(std::vector<APKInfo>& records, size_t limit, std::vector<uint32_t>* repeats)
    : records_(records), before_(records.size()), limit_(limit), repeats_(repeats) {
  if (repeats_ != nullptr) repeats_->clear();
}

bool RecordSet::Add(const std::string& packageName, const std::string& versionCode, const std::string& digest) {
  const auto seen = recordOf_.find(digest);
  if (repeats_ != nullptr && seen != recordOf_.end()) {
    ++(*repeats_)[seen->second - before_];
    return true;
  }
  // The records kept may still occur again when they are counted.
  if (Added() >= limit_) return repeats_ != nullptr;
  if (repeats_ != nullptr) repeats_->push_back(1);
  if (seen != recordOf_.end()) {
    records_.push_back(records_[seen->second]);
  } else {
    recordOf_.emplace(digest, records_.size());
    records_.push_back(MakeRecord(packageName, versionCode, digest));
  }
  return true;
}

std::vector<DistinctRecord> DistinctRecords(const std::vector<APKInfo>& records,
                                            const std::vector<uint32_t>& repeats) {
  std::vector<DistinctRecord> out;
  std::unordered_map<std::string, size_t> slot;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto seen = slot.emplace(records[i].key + "/" + records[i].certDigest, out.size());
    if (seen.second) out.push_back(DistinctRecord{i, 0});
    out[seen.first->second].count += RecordRepeats(repeats, i);
  }
  return out;
}

}  // namespace apkinfo
