#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/ByteBuffer.h"

namespace apkinfo {

namespace {

TEST(ByteBuffer, StartsEmptyWithoutBlock) {
  ByteBuffer b;
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteBuffer, GrowthRule) {
  struct Case {
    // The new capacity is the larger of twice the old one and the size needed. In the last row 10
    // + 100 = 110 beats 2 * 16 = 32.
    size_t reserved, filled, appended, capacityAfter;
  } cases[] = {
      {1024, 1024, 1, 2048},  // a full buffer doubles
      {0, 0, 3000, 3000},     // nothing to double: exactly what is needed
      {16, 10, 6, 16},        // still fits: no growth
      {16, 10, 100, 110},     // more than double is needed: size + k
  };
  for (const Case& c : cases) {
    ByteBuffer b;
    // Skipped for 0 so that the row starts from a buffer that has no block yet.
    if (c.reserved) {
      ASSERT_TRUE(b.reserve(c.reserved));
    }
    std::vector<uint8_t> fill(c.filled, 0x11), more(c.appended, 0x22);
    ASSERT_TRUE(b.append(fill.data(), fill.size()));
    ASSERT_TRUE(b.append(more.data(), more.size()));
    EXPECT_EQ(b.capacity(), c.capacityAfter) << "reserved " << c.reserved << " filled " << c.filled;
    ASSERT_EQ(b.size(), c.filled + c.appended);
    // Old and new bytes carry different values, so a wrong copy or append position shows.
    for (size_t i = 0; i < b.size(); ++i)
      ASSERT_EQ(b.data()[i], i < c.filled ? 0x11 : 0x22) << "byte " << i;
  }
}

TEST(ByteBuffer, ReserveBelowSizeFailsAndChangesNothing) {
  ByteBuffer b;
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(b.append(bytes, 20));
  size_t capacity = b.capacity();
  // The same address afterwards proves that the refused call did not move the content.
  const uint8_t* block = b.data();
  EXPECT_FALSE(b.reserve(10));
  EXPECT_EQ(b.size(), 20u);
  EXPECT_EQ(b.capacity(), capacity);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(memcmp(b.data(), bytes, 20), 0);
}

TEST(ByteBuffer, ReserveShrinksAndKeepsContent) {
  ByteBuffer b;
  ASSERT_TRUE(b.reserve(8192));
  std::vector<uint8_t> bytes(100);
  // Multiplying by 7 modulo 256 gives 100 different values, so a shifted or repeated byte cannot
  // go unnoticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(b.append(bytes.data(), bytes.size()));
  ASSERT_TRUE(b.reserve(4096));
  EXPECT_EQ(b.capacity(), 4096u);
  ASSERT_EQ(b.size(), 100u);
  EXPECT_EQ(memcmp(b.data(), bytes.data(), 100), 0);
  ASSERT_TRUE(b.reserve(100)) << "exactly the size is allowed";
  EXPECT_EQ(b.capacity(), 100u);
}

}  // namespace

}  // namespace apkinfo
