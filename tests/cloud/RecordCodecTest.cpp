#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/ByteBuffer.h"
#include "cloud/RecordCodec.h"
#include "support/ReplyWriter.h"

namespace apkinfo {

namespace {

using testkit::Bytes;
using testkit::FieldWriter;

Bytes Content(const ByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

TEST(TagLengthWriters, FieldBytes) {
  ByteBuffer b;
  RecordWriter w(b);
  ASSERT_TRUE(putBE32(w, 0x01020304));
  ASSERT_TRUE(putByte(w, 0xAB));
  ASSERT_TRUE(putInt(w, -2));
  ASSERT_TRUE(putString(w, "xyz", 3));
  ASSERT_TRUE(putString(w, nullptr, 0));
  ASSERT_TRUE(putRecordHead(w, 0x00BC614E));
  // putBE32 writes no tag, so its four bytes stand bare; the other writers put a tag first. The
  // lengths add up to 4 + 2 + 5 + 8 + 5 + 5 = 29 bytes.
  const Bytes expected = {
      0x01, 0x02, 0x03, 0x04,              // putBE32
      0x01, 0xAB,                          // byte field
      0x02, 0xFF, 0xFF, 0xFF, 0xFE,        // integer -2, two's complement
      0x04, 0x00, 0x00, 0x00, 0x03, 'x', 'y', 'z',
      0x04, 0x00, 0x00, 0x00, 0x00,        // empty string
      0x05, 0x00, 0xBC, 0x61, 0x4E,        // record head
  };
  EXPECT_EQ(Content(b), expected);
}

TEST(TagLengthWriters, EncodeRecordsWritesEachHeadOnceAndRecordsItsRegion) {
  ByteBuffer b;
  RecordWriter w(b);
  ASSERT_TRUE(putByte(w, 7));  // something before: the region starts after it
  std::vector<CloudRecord> records(2);
  records[0] = {"k1", "p", "", "d1", 0, 0, "Cloud"};
  records[1] = {"key2", "pkg", "7", "", -1, 3, "L"};
  ASSERT_TRUE(encodeRecords(w, records));
  FieldWriter expected;
  // Each record has seven fields with 5 bytes of tag and value or length, hence 35, and the string
  // lengths come on top. The first head is 35 + 10 = 45 and the second 35 + 9 = 44; a head does
  // not count its own 5 bytes.
  expected.Byte(7)
      .RecordHead(35 + 2 + 1 + 0 + 2 + 5).String("k1").String("p").String("").String("d1").Int(0).Int(0).String("Cloud")
      .RecordHead(35 + 4 + 3 + 1 + 0 + 1).String("key2").String("pkg").String("7").String("").Int(-1).Int(3).String("L");
  EXPECT_EQ(Content(b), expected.bytes());
  // The earlier byte field occupies offsets 0 and 1. The region is then (5 + 45) + (5 + 44) = 99
  // bytes, heads included.
  EXPECT_EQ(w.regionStart, 2u);
  EXPECT_EQ(w.regionLength, b.size() - 2);
}

TEST(RecordReader, ReadsEachFieldKind) {
  FieldWriter f;
  f.Int(-5).RecordHead(0xFFFFFFF0u).String("abc").String("");
  RecordReader in(f.bytes().data(), f.bytes().size());
  int32_t v = 0;
  uint32_t head = 0;
  std::string s = "x";
  ASSERT_TRUE(in.getInt(v));
  EXPECT_EQ(v, -5);
  ASSERT_TRUE(in.getRecordHead(head));
  EXPECT_EQ(head, 0xFFFFFFF0u) << "a record head is not checked against what is left";
  ASSERT_TRUE(in.getString(s));
  EXPECT_EQ(s, "abc");
  // s still holds "abc" here, so a read of length 0 has to clear it.
  ASSERT_TRUE(in.getString(s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(in.getInt(v)) << "at the end";
}

TEST(RecordReader, RecordContentIsAReaderOfItsOwn) {
  FieldWriter f;
  f.RecordHead(5).Int(7).String("a");  // the record holds the integer only
  RecordReader in(f.bytes().data(), f.bytes().size());
  // Starts as an empty reader; getRecord points it at the record's content, with offsets counted
  // from there.
  RecordReader content(nullptr, 0);
  ASSERT_TRUE(in.getRecord(content));
  EXPECT_EQ(in.offset(), 10u) << "the parent moves past head and content";
  EXPECT_EQ(content.size(), 5u);
  int32_t v = 0;
  ASSERT_TRUE(content.getInt(v));
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(content.atEnd());
  EXPECT_FALSE(content.getInt(v)) << "the string after the record is the parent's";
  std::string s;
  ASSERT_TRUE(in.getString(s));
  EXPECT_EQ(s, "a");

  FieldWriter cut;
  // Seven bytes cover the 5-byte integer plus the string's tag and first length byte. The outer
  // reader has 11 bytes after the head, so getRecord succeeds and the cut shows only inside
  // content.
  cut.RecordHead(7).Int(7).String("a");  // the record ends inside the string's head
  RecordReader outer(cut.bytes().data(), cut.bytes().size());
  ASSERT_TRUE(outer.getRecord(content));
  ASSERT_TRUE(content.getInt(v));
  EXPECT_FALSE(content.getString(s)) << "a field may not run past its record";
  EXPECT_EQ(content.offset(), 5u);
}

TEST(RecordReader, FailedReadsLeaveTheCursor) {
  struct Case {
    const char* why;
    Bytes bytes;
    int read;  // 0 getInt, 1 getRecordHead, 2 getString, 3 getRecord
  } cases[] = {
      {"empty input", {}, 0},
      {"integer tag on a string read", {0x02, 0, 0, 0, 1}, 2},
      {"string tag on an integer read", {0x04, 0, 0, 0, 0}, 0},
      {"byte field is not a record head", {0x01, 0x05}, 1},
      {"unused tag 3", {0x03, 0, 0, 0, 0}, 0},
      {"value cut after 3 bytes", {0x02, 0, 0, 0}, 0},
      {"length cut after 1 byte", {0x05, 0}, 1},
      {"string one byte longer than what is left", {0x04, 0, 0, 0, 3, 'a', 'b'}, 2},
      {"string length near 2^32", {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 2},
      {"record one byte longer than what is left", {0x05, 0, 0, 0, 3, 0x01, 'a'}, 3},
      {"record head tag on a string", {0x04, 0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    RecordReader in(c.bytes.data(), c.bytes.size());
    // Start values that no row's input could produce, so a partial store by a failed read shows up
    // below.
    int32_t v = 11;
    uint32_t head = 12;
    std::string s = "kept";
    RecordReader content(nullptr, 0);
    bool ok = c.read == 0   ? in.getInt(v)
              : c.read == 1 ? in.getRecordHead(head)
              : c.read == 2 ? in.getString(s)
                            : in.getRecord(content);
    EXPECT_FALSE(ok) << c.why;
    EXPECT_EQ(in.offset(), 0u) << c.why;
    EXPECT_EQ(v, 11) << c.why;
    EXPECT_EQ(head, 12u) << c.why;
    EXPECT_EQ(s, "kept") << c.why;
  }
}

TEST(RecordReader, EveryTruncationOfAFieldSequenceStopsCleanly) {
  FieldWriter f;
  f.Int(1).RecordHead(9).String("hello").Int(2);
  const Bytes& all = f.bytes();
  // An integer or a head takes 5 bytes and "hello" takes 5 + 5. The head's value 9 does not match
  // the 15 bytes that follow, which is fine because only getRecordHead reads it.
  const size_t ends[] = {5, 10, 20, 25};  // where each field ends
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    // A copy of exactly cut bytes, so that a memory checker can notice a read beyond them.
    Bytes part(all.begin(), all.begin() + cut);
    RecordReader in(part.data(), part.size());
    int32_t v;
    uint32_t h;
    std::string s;
    size_t complete = 0;
    if (in.getInt(v)) {
      ++complete;
      if (in.getRecordHead(h)) {
        ++complete;
        if (in.getString(s)) {
          ++complete;
          if (in.getInt(v)) ++complete;
        }
      }
    }
    // Counts the fields that lie wholly inside the cut. With cut = 12 the ends 5 and 10 fit, so
    // two reads succeed and the offset stays at 10.
    size_t expected = 0;
    while (expected < 4 && ends[expected] <= cut) ++expected;
    EXPECT_EQ(complete, expected) << "cut at " << cut;
    EXPECT_EQ(in.offset(), expected == 0 ? 0 : ends[expected - 1]) << "cut at " << cut;
  }
}

TEST(RecordReader, NullBytesReadAsEmpty) {
  RecordReader in(nullptr, 100);
  int32_t v;
  EXPECT_FALSE(in.getInt(v));
  EXPECT_EQ(in.remaining(), 0u);
}

}  // namespace

}  // namespace apkinfo
