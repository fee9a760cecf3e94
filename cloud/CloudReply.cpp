#include "cloud/CloudReply.h"

#include "cloud/Inflate.h"
#include "cloud/RecordCodec.h"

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
    size_t start = in.offset();
    uint32_t declared;
    ReplyEntry e;
    if (!in.getRecordHead(declared) || !in.getString(e.key) || !in.getInt(e.level) ||
        !in.getInt(e.auxValue) || !in.getString(e.descriptionData))
      return false;
    int32_t bits;
    if (!in.getInt(bits)) return false;
    e.bits = static_cast<uint32_t>(bits);
    uint64_t taken = uint64_t{declared} + kFieldHeadSize;
    if (in.offset() - start != taken) return false;
    read.push_back(std::move(e));
    left -= static_cast<int64_t>(taken);
  }
  entries.swap(read);
  return true;
}
