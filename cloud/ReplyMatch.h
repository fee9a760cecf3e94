// The entries of a cloud reply matched to the blobs of the query: each blob
// takes the first entry that carries its key.
#ifndef APKINFO_CLOUD_REPLYMATCH_H
#define APKINFO_CLOUD_REPLYMATCH_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "cloud/CloudReply.h"
#include "cloud/ResultBlob.h"

namespace apkinfo {

// For blob i, byBlob[i] is its entry, or null when the reply does not answer
// it. The pointers lead into entries, hence no copies.
struct ReplyMatch {
  ReplyMatch() = default;
  ReplyMatch(const ReplyMatch&) = delete;
  ReplyMatch& operator=(const ReplyMatch&) = delete;

  std::vector<ReplyEntry> entries;
  std::vector<const ReplyEntry*> byBlob;
};

// Checks the count blobs (every one must pass isValidBlob), reads the reply
// with parseReply and matches its entries to the blobs by key; later entries
// with a key already seen are ignored. False, match untouched, when a blob is
// not valid or the reply does not read.
bool matchReply(APKInfoBlob* const* blobs, uint32_t count, const uint8_t* reply, size_t size, bool compressed,
                ReplyMatch& match);

}  // namespace apkinfo

#endif
