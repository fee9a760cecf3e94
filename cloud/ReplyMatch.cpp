#include "cloud/ReplyMatch.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace apkinfo {

bool matchReply(APKInfoBlob* const* blobs, uint32_t count, const uint8_t* reply, size_t size, bool compressed,
                ReplyMatch& match) {
  for (uint32_t i = 0; i < count; ++i)
    if (!isValidBlob(blobs[i])) return false;
  std::vector<ReplyEntry> entries;
  if (!parseReply(reply, size, compressed, entries)) return false;

  // The first entry of each key, so that matching stays linear however many
  // blobs and entries a call brings.
  std::unordered_map<std::string_view, const ReplyEntry*> firstByKey;
  firstByKey.reserve(entries.size());
  for (const ReplyEntry& e : entries) firstByKey.emplace(e.key, &e);

  std::vector<const ReplyEntry*> byBlob(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = blobKey(blobs[i]);
    auto found = firstByKey.find(key);
    if (found != firstByKey.end()) byBlob[i] = found->second;
  }
  // Moving the vector keeps its elements where they are, and the pointers with them.
  match.entries = std::move(entries);
  match.byBlob = std::move(byBlob);
  return true;
}

}  // namespace apkinfo
