// Decoding of the cloud's reply to a query: status 0, a record head over the
// entry list, then one record per answered key {key, level, auxValue,
// descriptionData, bits}; optionally zlib-compressed as a whole.
#ifndef APKINFO_CLOUD_CLOUDREPLY_H
#define APKINFO_CLOUD_CLOUDREPLY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

struct ReplyEntry {
  std::string key;
  int32_t level = 0;
  int32_t auxValue = 0;
  std::string descriptionData;
  uint32_t bits = 0;
};

// Reads the reply (inflating it first when compressed is non-zero) into
// entries. False on a non-zero status, a field that is missing, mistagged or
// runs past the end, or an entry whose fields do not take exactly its declared
// length. A list head of zero or less yields no entries; bytes after the last
// entry read are ignored. The reply bytes are only borrowed.
bool parseReply(const uint8_t* data, size_t size, bool compressed, std::vector<ReplyEntry>& entries);

}  // namespace apkinfo

#endif
