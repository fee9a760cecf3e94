#include "cloud/CloudReply.h"

#include "cloud/Inflate.h"
#include "cloud/RecordCodec.h"

namespace apkinfo {

bool parseReply(const uint8_t* data, size_t size, bool compressed, std::vector<ReplyEntry>& entries) {
  std::vector<uint8_t> inflated;
  if (compressed) {
    if (!inflateReply(data, size, inflated)) return false;
    data = inflated.data();
    size = inflated.size();
  }
  RecordReader in(data, size);
  int32_t status;
  if (!in.getInt(status) || status != 0) return false;
  uint32_t listHead;
  if (!in.getRecordHead(listHead)) return false;
  int64_t left = static_cast<int32_t>(listHead);
  std::vector<ReplyEntry> read;
  while (left > 0) {
    // Each entry is read within its declared length, and its fields must
    // take exactly that length.
    RecordReader entry(nullptr, 0);
    if (!in.getRecord(entry)) return false;
    ReplyEntry e;
    int32_t bits;
    if (!entry.getString(e.key) || !entry.getInt(e.level) || !entry.getInt(e.auxValue) ||
        !entry.getString(e.descriptionData) || !entry.getInt(bits) || !entry.atEnd())
      return false;
    e.bits = static_cast<uint32_t>(bits);
    read.push_back(std::move(e));
    left -= static_cast<int64_t>(uint64_t{entry.size()} + kFieldHeadSize);
  }
  entries.swap(read);
  return true;
}

}  // namespace apkinfo
