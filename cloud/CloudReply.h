// Decoding of the cloud's reply to a query: status 0, a record head over the
// entry list, then one record per answered key {key, level, auxValue,
// descriptionData, bits}; optionally zlib-compressed as a whole. Matched
// entries fill the caller's CloudResults, one per blob.
#ifndef APKINFO_CLOUD_CLOUDREPLY_H
#define APKINFO_CLOUD_CLOUDREPLY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"

struct ReplyEntry {
  std::string key;
  int32_t level = 0;
  int32_t auxValue = 0;
  std::string descriptionData;
  uint32_t bits = 0;
};

// The bound on regrowth of the inflate buffer.
constexpr size_t kInflateBound = 65536;

// Inflates a zlib stream with uncompress, starting at 4 x size bytes and
// doubling on Z_BUF_ERROR while the capacity stays within kInflateBound. On
// success out holds exactly the inflated bytes. False (out then holds no result) for an
// empty input, a zlib error, or output that outgrows the bound.
bool inflateReply(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Reads the reply (inflating it first when compressed is non-zero) into
// entries. False on a non-zero status, a field that is missing, mistagged or
// runs past the end, or an entry whose fields do not take exactly its declared
// length. A list head of zero or less yields no entries; bytes after the last
// entry read are ignored. The reply bytes are only borrowed.
bool parseReply(const uint8_t* data, size_t size, bool compressed, std::vector<ReplyEntry>& entries);

// Base64 (A-Z a-z 0-9 + /) in groups of four alphabet characters; every other
// byte ('=', spaces, line breaks) is skipped, and a NUL where a group would
// begin ends the text (inside a group it is skipped like the others). Writes at
// most *length bytes to out (out may be null: counting only) and stores the
// decoded count in *length. False when text or length is null or the output
// did not fit.
bool decodeBase64(const char* text, size_t textLength, uint8_t* out, size_t* length);

// Base64 -> UTF-8 -> UTF-16, then the characters between the fragment
// {"descr":" and the next double quote, NUL-terminated in out. False, with
// out[0] = 0, when a step fails, either mark is missing or the text has 256
// characters or more.
bool decodeDescription(const std::string& descriptionData, APKINFO_WCHAR out[256]);

// Slot 7. Fills results[0..count) and answers true when the reply reads; false
// with results untouched when an argument is missing, results[0].size is not
// 524, a blob fails isValidBlob or the reply does not read.
bool parseCloudReply(APKInfoBlob* const* blobs, uint32_t count, const CloudPacket* reply,
                     int32_t compressed, CloudResult* results);

#endif
