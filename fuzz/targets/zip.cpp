// The zip reader alone over one fuzzed archive: open it, describe every
// index, extract every item, in an order and with piece sizes taken from the
// input's first bytes (leading bytes are "bytes before the archive" to the
// reader, so seeds need no prefix). Two handles run the same calls, one with
// an anomaly sink and one without; every code and every byte they deliver must
// agree. A failed description leaves its output as it was; extraction writes
// nothing past the capacity given.
#include <string.h>

#include <vector>

#include "FuzzSupport.h"
#include "common/Diagnostics.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

const size_t kGuard = 16;
const uint8_t kFill = 0xC3;
// Bounds on the work of one input: an archive may declare and inflate far
// more than it holds.
const int32_t kMaxItems = 512;
const size_t kMaxBytesPerInput = 4u << 20;
const uint32_t kPieceSizes[8] = {1, 7, 64, 512, 4096, 16384, 65536, 0};

struct Pair {
  ZipHandle* quiet = nullptr;
  ZipHandle* loud = nullptr;
  ~Pair() {
    if (quiet) FUZZ_CHECK(CloseArchive(quiet) == 0);
    if (loud) FUZZ_CHECK(CloseArchive(loud) == 0);
  }
};

void Describe(Pair& p, int32_t index) {
  ZipItemInfo a, b;
  memset(&a, kFill, sizeof a);
  memset(&b, kFill, sizeof b);
  const int32_t ra = GetItemInfo(p.quiet, index, &a);
  const int32_t rb = GetItemInfo(p.loud, index, &b);
  FUZZ_CHECK(ra == rb);
  FUZZ_CHECK(memcmp(&a, &b, sizeof a) == 0);
  if (ra != 0) {
    ZipItemInfo untouched;
    memset(&untouched, kFill, sizeof untouched);
    FUZZ_CHECK(memcmp(&a, &untouched, sizeof a) == 0);
    return;
  }
  FUZZ_CHECK(a.name[259] == 0);
}

// Extracts one item in pieces; interleaved descriptions close its stream.
void Extract(Pair& p, int32_t index, uint32_t piece, bool interleave, size_t* budget) {
  std::vector<uint8_t> a(piece + kGuard, kFill), b(piece + kGuard, kFill);
  for (int call = 0; call < 4096 && *budget >= piece; ++call) {
    *budget -= piece;
    const int32_t ra = UnzipToBuffer(p.quiet, index, a.data(), piece);
    const int32_t rb = UnzipToBuffer(p.loud, index, b.data(), piece);
    FUZZ_CHECK(ra == rb);
    FUZZ_CHECK(a == b);
    for (size_t i = piece; i < a.size(); ++i) FUZZ_CHECK(a[i] == kFill);
    if (ra != kZipMoreData) return;
    if (interleave && (call & 3) == 3) Describe(p, index);
  }
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  Controls controls(data, size);
  const uint8_t order = controls.Byte();
  const uint8_t pieceChoice = controls.Byte();
  const uint8_t flags = controls.Byte();
  const uint32_t seed = controls.U32();

  Diagnostics diag;
  int32_t quietStatus = 1, loudStatus = 2;
  Pair p;
  p.quiet = OpenArchive(kZipSourceMemory, data, static_cast<uint32_t>(size), nullptr, &quietStatus);
  p.loud = OpenArchive(kZipSourceMemory, data, static_cast<uint32_t>(size), &diag, &loudStatus);
  FUZZ_CHECK(quietStatus == loudStatus);
  FUZZ_CHECK((p.quiet == nullptr) == (p.loud == nullptr));
  FUZZ_CHECK((p.quiet == nullptr) == (quietStatus != 0));
  if (p.quiet == nullptr) return 0;

  ZipItemInfo all;
  FUZZ_CHECK(GetItemInfo(p.quiet, -1, &all) == 0);
  FUZZ_CHECK(GetItemInfo(p.loud, -1, &all) == 0);
  FUZZ_CHECK(all.index >= 0 && all.index <= 0xFFFF);
  const int32_t count = all.index;

  // Out of range on both sides.
  Describe(p, -2);
  Describe(p, count);
  ZipItemInfo dummy;
  FUZZ_CHECK(UnzipToBuffer(p.quiet, count, &dummy, sizeof dummy) == kZipBadArgument);
  FUZZ_CHECK(UnzipToBuffer(p.quiet, -1, &dummy, sizeof dummy) == kZipBadArgument);

  const int32_t n = count < kMaxItems ? count : kMaxItems;
  std::vector<int32_t> indices;
  for (int32_t i = 0; i < n; ++i) indices.push_back(i);
  switch (order & 3) {
    case 1:  // backwards: every request walks back to the first entry
      for (int32_t i = 0; i < n / 2; ++i) std::swap(indices[i], indices[n - 1 - i]);
      break;
    case 2: {  // a shuffle driven by the input
      uint32_t x = seed | 1;
      for (int32_t i = n - 1; i > 0; --i) {
        x = x * 1664525u + 1013904223u;
        std::swap(indices[i], indices[x % static_cast<uint32_t>(i + 1)]);
      }
      break;
    }
    case 3:  // each index twice, the second from the cache
      for (int32_t i = 0; i < n; ++i) indices.push_back(i);
      break;
    default:
      break;
  }

  size_t budget = kMaxBytesPerInput;
  for (int32_t index : indices) {
    Describe(p, index);
    uint32_t piece = kPieceSizes[(pieceChoice + static_cast<uint32_t>(index)) & 7];
    if (piece == 0) {
      // The declared size, as the scan asks for it, within the budget.
      ZipItemInfo info;
      if (GetItemInfo(p.quiet, index, &info) != 0) continue;
      GetItemInfo(p.loud, index, &info);
      piece = static_cast<uint32_t>(info.uncompressedSize);
      if (piece > (1u << 20)) piece = 1u << 20;
    }
    if (piece > budget) break;
    Extract(p, index, piece, (flags & 1) != 0, &budget);
  }
  return 0;
}
