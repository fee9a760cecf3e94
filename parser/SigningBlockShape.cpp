#include "parser/SigningBlockShape.h"

#include <string.h>

#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "zip/ZipArchive.h"

namespace {

// The APK signing block ends with its size (8 bytes) and this magic, right
// in front of the central directory; it begins with the same size.
const char kSigningBlockMagic[16] = {'A', 'P', 'K', ' ', 'S', 'i', 'g', ' ',
                                     'B', 'l', 'o', 'c', 'k', ' ', '4', '2'};
constexpr uint32_t kSigningBlockFooter = 24;
// The pairs named in a report at most; a block holds a handful.
constexpr int kMaxPairs = 32;

const char* PairName(uint32_t id) {
  switch (id) {
    case 0x7109871a: return "v2";
    case 0xf05368c0: return "v3";
    case 0x1b93ad61: return "v3.1";
    case 0x42726577: return "padding";
    case 0x6dff800d: return "source stamp";
    default: return nullptr;
  }
}

// The ids of the block's pairs as text ("v2, v3"), read between begin and
// end; stops at the first pair whose length does not fit.
std::string PairList(ZipHandle* archive, uint64_t begin, uint64_t end) {
  std::string list;
  uint64_t at = begin;
  for (int n = 0; n < kMaxPairs && end - at >= 12; ++n) {
    uint8_t head[12];
    if (PeekArchiveForReport(archive, at, head, sizeof head) != sizeof head) break;
    const uint64_t length = bytes::LoadLE64(head);
    if (length < 4 || length > end - at - 8) {
      list += list.empty() ? "a malformed pair" : ", a malformed pair";
      break;
    }
    const uint32_t id = bytes::LoadLE32(head + 8);
    const char* name = PairName(id);
    if (!list.empty()) list += ", ";
    list += name != nullptr ? std::string(name) : "id " + HexText(id);
    at += 8 + length;
  }
  return list;
}

}  // namespace

bool DescribeSigningBlock(ZipHandle* archive, SigningBlockShape* out) {
  uint64_t directory = 0;
  if (!GetDirectoryStartForReport(archive, &directory) || directory < kSigningBlockFooter + 8) return false;
  uint8_t footer[kSigningBlockFooter];
  const uint64_t footerAt = directory - kSigningBlockFooter;
  if (PeekArchiveForReport(archive, footerAt, footer, sizeof footer) != sizeof footer ||
      memcmp(footer + 8, kSigningBlockMagic, sizeof kSigningBlockMagic) != 0)
    return false;
  // The size counts the block's bytes after its leading size field: the
  // pairs, the second size and the magic.
  const uint64_t size = bytes::LoadLE64(footer);
  std::string where = "offset " + HexText(footerAt) + " (signing block footer)";
  std::string shape;
  if (size >= kSigningBlockFooter && size <= directory - 8) {
    const uint64_t start = directory - 8 - size;
    uint8_t lead[8];
    if (PeekArchiveForReport(archive, start, lead, sizeof lead) == sizeof lead && bytes::LoadLE64(lead) == size) {
      where = "offset " + HexText(start);
      const std::string pairs = PairList(archive, start + 8, footerAt);
      shape = "an APK signing block of " + std::to_string(size + 8) + " bytes (" +
              (pairs.empty() ? std::string("no pairs") : pairs) + ")";
    } else {
      shape = "an APK signing block whose leading size disagrees with its footer's " + std::to_string(size);
    }
  } else {
    shape = "an APK signing block footer whose size " + std::to_string(size) + " does not fit in front of it";
  }
  out->where = std::move(where);
  out->shape = std::move(shape);
  return true;
}
