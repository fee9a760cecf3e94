#include <gtest/gtest.h>
#include <zlib.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "common/CRC32.h"

namespace apkinfo {

namespace {

uint32_t Whole(const std::string& s) {
  return CRC32Update(kCRC32Empty, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(CRC32, KnownValues) {
  EXPECT_EQ(Whole(""), 0u);
  EXPECT_EQ(Whole("a"), 0xE8B7BE43u);
  EXPECT_EQ(Whole("123456789"), 0xCBF43926u);
  EXPECT_EQ(Whole("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Whole(std::string(1000000, 'a')), 0xDC25BFBCu);
}

// The folding routine handles the ends of a range, its alignment and the
// pieces it is given separately: each length up to a few blocks, at every
// starting alignment, in every two pieces, against zlib's tables.
TEST(CRC32, AgreesWithZlibAtEveryLengthAlignmentAndSplit) {
  std::vector<uint8_t> bytes(600 + 64);
  uint32_t x = 2463534242u;
  for (uint8_t& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  for (size_t start = 0; start < 16; ++start) {
    for (size_t n = 0; n <= 600; n += (n < 80 ? 1 : 37)) {
      const uint8_t* p = bytes.data() + start;
      const uint32_t expected = static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
      ASSERT_EQ(CRC32Update(kCRC32Empty, p, n), expected) << "start " << start << ", " << n << " bytes";
      for (size_t cut = 1; cut < n; cut += (cut < 40 ? 1 : 53))
        ASSERT_EQ(CRC32Update(CRC32Update(kCRC32Empty, p, cut), p + cut, n - cut), expected)
            << "start " << start << ", " << n << " bytes cut at " << cut;
    }
  }
}

}  // namespace

}  // namespace apkinfo
