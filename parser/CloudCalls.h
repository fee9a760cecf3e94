// The cloud operations of the host interface (slots 6, 7 and 10): the host's
// packet pairs and CloudResults taken in and filled here, the work done by the
// cloud codecs on their own types.
#ifndef APKINFO_PARSER_CLOUDCALLS_H
#define APKINFO_PARSER_CLOUDCALLS_H

#include <stdint.h>

#include "apkinfo/IAPKParser.h"

namespace apkinfo {

// Slot 6. On success stores {packet, length} in out. False, with out untouched
// and nothing allocated, when blobs or out is null, count is 0, any blob fails
// isValidBlob or the packet would not fit a 32-bit length.
bool buildCloudQuery(APKInfoBlob* const* blobs, uint32_t count, int32_t flag, CloudPacket* out);

// Slot 7. Fills results[0..count) and answers true when the reply reads; false
// with results untouched when an argument is missing, results[0].size is not
// 524, a blob fails isValidBlob or the reply does not read. A blob the reply
// does not answer gets level -1, bits 0 and an empty description.
bool parseCloudReply(APKInfoBlob* const* blobs, uint32_t count, const CloudPacket* reply,
                     int32_t compressed, CloudResult* results);

// Slot 10. Frees the block when its prefix holds the magic and the pair's
// length, then sets the pair to {null, 0}; anything else is left alone.
void freeCloudQuery(CloudPacket* packet);

}  // namespace apkinfo

#endif
