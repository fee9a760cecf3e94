// The zlib inflation of a compressed cloud reply: the whole reply is one zlib
// stream, inflated at once into a buffer whose growth is bounded.
#ifndef APKINFO_CLOUD_INFLATE_H
#define APKINFO_CLOUD_INFLATE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace apkinfo {

// The bound on regrowth of the inflate buffer.
constexpr size_t kInflateBound = 65536;

// Inflates a zlib stream with uncompress, starting at 4 x size bytes and
// doubling on Z_BUF_ERROR while the capacity stays within kInflateBound. On
// success out holds exactly the inflated bytes. False (out then holds no result) for an
// empty input, a zlib error, or output that outgrows the bound.
bool inflateReply(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace apkinfo

#endif
