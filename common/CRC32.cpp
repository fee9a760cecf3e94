/*
 * Carries a running CRC-32 over a byte range, in one libdeflate call or in bounded zlib pieces.
 */
#include "common/CRC32.h"

#if APKINFO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace apkinfo {

uint32_t CRC32Update(uint32_t crc, const uint8_t* data, size_t count) {
#if APKINFO_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, count);
#else
  // zlib takes at most 2^32 - 1 bytes a call.
  while (count > 0) {
    // Pieces of at most 2^30 bytes keep the cast to uInt from truncating.
    const uInt piece = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    count -= piece;
  }
  return crc;
#endif
}

}  // namespace apkinfo
