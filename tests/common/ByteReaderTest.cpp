#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "common/ByteReader.h"

namespace apkinfo {

namespace {

// Six bytes, each field annotated: a little-endian 16-bit 0x0201, a 32-bit
// 0x06050403 read either way.
// Held on the heap, as the formats' bytes are.
const std::vector<uint8_t> kData = {0x01, 0x02 /* LE16 0x0201 */, 0x03, 0x04, 0x05, 0x06 /* LE32 0x06050403 */};
// Points into kData, which is const and so does not reallocate. It has to be defined after kData,
// since initialisation follows the order in the file.
const uint8_t* const kBytes = kData.data();
const size_t kSize = kData.size();

// For a failing row, after equals from and value is the marker RunRead put into the output
// beforehand.
struct ReadCase {
  size_t from;  // where the read starts
  const char* read;
  bool ok;
  size_t after;  // the offset afterwards
  uint64_t value;
  const char* why;
};

// Runs one named read at the reader's position; the value is what it stored.
bool RunRead(ByteReader& r, const char* read, uint64_t* value) {
  // Each output starts filled with 0xEE bytes. If a failed read stored even one byte, the returned
  // value would differ from the marker in the table.
  const std::string name = read;
  if (name == "u8") { uint8_t v = 0xEE; bool ok = r.ReadU8(&v); *value = v; return ok; }
  if (name == "le16") { uint16_t v = 0xEEEE; bool ok = r.ReadLE16(&v); *value = v; return ok; }
  if (name == "le32") { uint32_t v = 0xEEEEEEEE; bool ok = r.ReadLE32(&v); *value = v; return ok; }
  if (name == "be32") { uint32_t v = 0xEEEEEEEE; bool ok = r.ReadBE32(&v); *value = v; return ok; }
  if (name == "le64") { uint64_t v = 0xEEEEEEEEEEEEEEEE; bool ok = r.ReadLE64(&v); *value = v; return ok; }
  if (name == "skip3") { *value = 0; return r.Skip(3); }
  // Reports only the first byte of the view, or 0xEE while the pointer is still null.
  if (name == "view4") {
    const uint8_t* v = nullptr;
    bool ok = r.ReadView(4, &v);
    *value = v == nullptr ? 0xEE : v[0];
    return ok;
  }
  // Joins the two bytes low first, so 0x01, 0x02 gives 0x0201. A failed copy must leave 0xEEEE,
  // which shows that not even the one available byte was written.
  if (name == "into2") {
    uint8_t v[2] = {0xEE, 0xEE};
    bool ok = r.ReadInto(v, 2);
    *value = v[0] | (v[1] << 8);
    return ok;
  }
  // Makes a misspelt name in the table fail the test, even in a row that expects false.
  ADD_FAILURE() << "no read " << name;
  return false;
}

}  // namespace

TEST(ByteReader, ReadsSucceedWholeOrLeaveEverything) {
  const ReadCase cases[] = {
      {0, "u8", true, 1, 0x01, "one byte"},
      {0, "le16", true, 2, 0x0201, "low byte first"},
      {2, "le32", true, 6, 0x06050403, "up to the last byte"},
      {2, "be32", true, 6, 0x03040506, "high byte first"},
      {0, "into2", true, 2, 0x0201, "a copy"},
      {1, "view4", true, 5, 0x02, "a view at the position"},
      {3, "skip3", true, 6, 0, "a skip to the very end"},
      // Failing rows: the position stays and the output keeps its old value.
      {6, "u8", false, 6, 0xEE, "nothing left"},
      {5, "le16", false, 5, 0xEEEE, "one byte of two"},
      {3, "le32", false, 3, 0xEEEEEEEE, "three bytes of four"},
      {0, "le64", false, 0, 0xEEEEEEEEEEEEEEEE, "six bytes of eight"},
      {4, "skip3", false, 4, 0, "a skip past the end"},
      {3, "view4", false, 3, 0xEE, "a view past the end"},
      {5, "into2", false, 5, 0xEEEE, "a copy past the end"},
  };
  for (const ReadCase& c : cases) {
    // A new reader for each row, so no position carries over from the row before.
    ByteReader r(kBytes, kSize);
    ASSERT_TRUE(r.Seek(c.from));
    uint64_t value = 0;
    EXPECT_EQ(RunRead(r, c.read, &value), c.ok) << c.why;
    EXPECT_EQ(r.Offset(), c.after) << c.why;
    EXPECT_EQ(value, c.value) << c.why;
    EXPECT_EQ(r.Remaining(), kSize - c.after) << c.why;
  }
}

TEST(ByteReader, SeekAndNullData) {
  ByteReader r(kBytes, kSize);
  EXPECT_TRUE(r.Seek(6)) << "the end is a position";
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.Seek(7)) << "one past the end is not";
  EXPECT_EQ(r.Offset(), 6u);
  // A null pointer turns the claimed 100 bytes into 0, so reads fail on the bounds check and do
  // not touch the pointer.
  ByteReader none(nullptr, 100);
  EXPECT_EQ(none.Size(), 0u) << "no data, no bytes, whatever the size says";
  uint8_t v;
  EXPECT_FALSE(none.ReadU8(&v));
}

TEST(ByteReader, RewindGivesBytesBackAndNeverMovesOn) {
  ByteReader r(kBytes, kSize);
  const size_t mark = r.Offset();
  uint32_t v;
  ASSERT_TRUE(r.ReadLE32(&v));
  r.Rewind(mark);
  EXPECT_EQ(r.Offset(), 0u) << "back to where the failed structure began";
  ASSERT_TRUE(r.Skip(2));
  // The reader stands at 2 after the skip, so a rewind to 5 is ignored, although 5 lies inside the
  // data.
  r.Rewind(5);
  EXPECT_EQ(r.Offset(), 2u) << "an offset ahead is no place the reader stood at";
}

TEST(ByteReader, SubReadersAreBoundedToTheirLength) {
  ByteReader r(kBytes, kSize);
  ASSERT_TRUE(r.Skip(1));
  ByteReader child;
  // The child covers offsets 1 to 3 of the parent, the bytes 02 03 04. Its first 16-bit read gives
  // 0x0302 and leaves one byte, too few for a second even though the parent has more.
  ASSERT_TRUE(r.ReadSubReader(3, &child));
  EXPECT_EQ(r.Offset(), 4u) << "the parent moves past the child's bytes";
  EXPECT_EQ(child.Size(), 3u);
  EXPECT_EQ(child.Offset(), 0u) << "a child counts from its own start";
  uint16_t v16;
  ASSERT_TRUE(child.ReadLE16(&v16));
  EXPECT_EQ(v16, 0x0302);
  uint16_t beyond = 0;
  EXPECT_FALSE(child.ReadLE16(&beyond)) << "the byte after the child belongs to the parent";
  EXPECT_EQ(child.Offset(), 2u);
  // The child's end, 3, would still be allowed; 4 is past it, although the parent has a byte
  // there.
  EXPECT_FALSE(child.Seek(4));

  ByteReader untouched;
  EXPECT_FALSE(r.ReadSubReader(3, &untouched)) << "two bytes left";
  EXPECT_EQ(r.Offset(), 4u);
  EXPECT_EQ(untouched.Size(), 0u);
}

TEST(ByteReader, PeekDoesNotMove) {
  ByteReader r(kBytes, kSize);
  const uint8_t* view = nullptr;
  ASSERT_TRUE(r.PeekView(6, &view));
  // The view is a pointer into the original bytes and not a copy.
  EXPECT_EQ(view, kBytes);
  EXPECT_EQ(r.Offset(), 0u);
  EXPECT_FALSE(r.PeekView(7, &view));
}

TEST(ByteReader, LenientReadsTakeTheFallbackForAFieldCutShort) {
  // The reader is const, so these calls take an explicit offset and cannot change the position.
  const ByteReader r(kBytes, kSize);
  struct Case {
    size_t offset;
    bool wide;
    uint32_t expected;
    const char* why;
  } cases[] = {
      {4, false, 0x0605, "a whole 16-bit field at the end"},
      {2, true, 0x06050403, "a whole 32-bit field at the end"},
      {5, false, 7, "a 16-bit field cut short"},
      {3, true, 7, "a 32-bit field cut short"},
      {6, false, 7, "a field at the very end"},
      {SIZE_MAX, true, 7, "an offset whose sum with the width wraps"},
  };
  for (const Case& c : cases) {
    // The fallback 7 differs from the whole fields in the table. In the last row SIZE_MAX + 4
    // wraps to 3, which a check of offset + width against the size of 6 would let through.
    const uint32_t got = c.wide ? r.LE32AtOr(c.offset, 7) : r.LE16AtOr(c.offset, 7);
    EXPECT_EQ(got, c.expected) << c.why;
  }
  EXPECT_EQ(r.Offset(), 0u) << "lenient reads never move";
}

TEST(ByteReader, PrefixedReadsTakeTheirLengthOrNothing) {
  // A length of 2 then two bytes, then a length of 9 with one byte after it.
  const std::vector<uint8_t> data = {2, 0, 0, 0, 0xAA, 0xBB, 9, 0, 0, 0, 0xCC};
  ByteReader r(data.data(), data.size());
  Span s;
  ASSERT_TRUE(r.ReadLE32Prefixed(&s));
  EXPECT_EQ(s.size, 2u);
  EXPECT_EQ(s.data, data.data() + 4);
  EXPECT_EQ(r.Offset(), 6u);
  Span untouched{nullptr, 77};
  EXPECT_FALSE(r.ReadLE32Prefixed(&untouched)) << "the length runs past the one byte left";
  EXPECT_EQ(r.Offset(), 6u) << "the readable length is given back too";
  EXPECT_EQ(untouched.size, 77u);
  EXPECT_EQ(r.Rest().size, 5u);
}

TEST(ByteReader, AChainStopsAtTheFirstFailureAndIsCheckedOnce) {
  ByteReader r(kBytes, kSize);
  ByteReader::Chain c(r);
  EXPECT_EQ(c.LE16(), 0x0201);
  EXPECT_EQ(c.LE32(), 0x06050403u);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.U8(), 0) << "nothing left: zero";
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(r.Offset(), 6u) << "the reader stands where the failed read began";

  ByteReader r2(kBytes, kSize);
  ByteReader::Chain c2(r2);
  EXPECT_EQ(c2.LE32(), 0x04030201u);
  EXPECT_EQ(c2.LE32(), 0u) << "two bytes of four";
  EXPECT_EQ(c2.LE16(), 0) << "would fit, but the chain has failed";
  EXPECT_TRUE(c2.Bytes(1).Empty());
  EXPECT_FALSE(c2.ok());
  EXPECT_EQ(r2.Offset(), 4u) << "no read after the failure moved the reader";
}

}  // namespace apkinfo
