// CRC-32 as zip and zlib define it (reflected polynomial 0xEDB88320, the
// value inverted before and after), taken over a range in pieces.
#ifndef APKINFO_COMMON_CRC32_H
#define APKINFO_COMMON_CRC32_H

#include <stddef.h>
#include <stdint.h>

namespace apkinfo {

// The CRC-32 of no bytes: where a running value starts.
constexpr uint32_t kCRC32Empty = 0;

// The running value crc carried on over the count bytes at data, as zlib's
// crc32(crc, data, count): CRC32Update(CRC32Update(0, a), b) is the CRC-32
// of a followed by b. Folds with carry-less multiplication where the build
// has libdeflate and the processor the instructions; zlib's tables otherwise.
uint32_t CRC32Update(uint32_t crc, const uint8_t* data, size_t count);

}  // namespace apkinfo

#endif
