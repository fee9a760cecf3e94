// Describing items: argument checks, the walker and the cache, the local
// header check, the extra field and its extended timestamp, attributes,
// times and names.
#include <gtest/gtest.h>

#include "ZipTestKit.h"

namespace apkinfo {

using namespace ziptest;

namespace {

constexpr uint32_t kDos2020 = (0x50B1u << 16) | 0x6DAFu;  // 2020-05-17 13:45:30
constexpr int64_t kUnix2020 = 1589723130;
constexpr int64_t kUnix1980 = 315532800;
constexpr int64_t kUnix2012 = 1325376000;

class ZipItemInfoTest : public testing::TestWithParam<Source> {};

ByteVec Numbered(int count) {
  ZipWriter w;
  for (int i = 0; i < count; ++i) {
    ZipEntry& e = w.Add("dir/item" + std::to_string(i) + ".bin", std::string(static_cast<size_t>(10 + i), 'a' + i),
                        i % 2 ? 8 : 0);
    e.dosTimeDate = kDos2020 + static_cast<uint32_t>(i);  // two seconds apart
    e.externalAttributes = i % 3 == 0 ? 0x81A40000u : 0x21;
    e.comment = std::string(static_cast<size_t>(i), 'k');
    e.centralExtra = ByteVec(static_cast<size_t>(i) * 3, 0x01);
  }
  return w.Build();
}

TEST_P(ZipItemInfoTest, ArgumentChecksLeaveOutputAlone) {
  Opened a(GetParam(), Numbered(3));
  ASSERT_TRUE(a);
  ZipHandle notReader{2, a.handle()->reader};
  struct Case {
    const char* what;
    ZipHandle* handle;
    int32_t index;
    int32_t code;
  } cases[] = {
      {"index = count", a.handle(), 3, kZipBadArgument},
      {"index below -1", a.handle(), -2, kZipBadArgument},
      {"huge index", a.handle(), 0x7FFFFFFF, kZipBadArgument},
      {"null handle", nullptr, 0, kZipBadArgument},
      {"handle of another kind", &notReader, 0, kZipNotReader},
  };
  for (const Case& c : cases) {
    ZipItemInfo info = Sentinel();
    StoreZipLastError(0);
    EXPECT_EQ(GetItemInfo(c.handle, c.index, &info), c.code) << c.what;
    EXPECT_EQ(ZipLastError.load(), c.code) << c.what;
    EXPECT_TRUE(SameBytes(info, Sentinel())) << c.what;
  }
  EXPECT_EQ(GetItemInfo(a.handle(), 0, nullptr), kZipBadArgument);
}

TEST_P(ZipItemInfoTest, DescribesEachItem) {
  Opened a(GetParam(), Numbered(5));
  ASSERT_TRUE(a);
  for (int i = 0; i < 5; ++i) {
    ZipItemInfo info;
    ASSERT_EQ(GetItemInfo(a.handle(), i, &info), kZipOk) << i;
    EXPECT_EQ(info.index, i);
    EXPECT_EQ(NameOf(info), "dir/item" + std::to_string(i) + ".bin");
    EXPECT_EQ(info.uncompressedSize, 10 + i);
    if (i % 2 == 0) {
      EXPECT_EQ(info.compressedSize, 10 + i) << "stored";
    }
    EXPECT_EQ(info.attributes, i % 3 == 0 ? 0x80u : 0xA1u) << i;
    uint64_t t = UnixTicks(kUnix2020 + 2 * i);
    EXPECT_EQ(Ticks(info.writeTime), t) << i;
    EXPECT_EQ(Ticks(info.accessTime), t) << i;
    EXPECT_EQ(Ticks(info.creationTime), t) << i;
  }
}

TEST_P(ZipItemInfoTest, WalksForwardAndBackGiveTheSameRecords) {
  const int n = 12;
  Opened a(GetParam(), Numbered(n));
  ASSERT_TRUE(a);
  std::vector<ZipItemInfo> forward(n), backward(n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(GetItemInfo(a.handle(), i, &forward[i]), kZipOk);
  for (int i = n - 1; i >= 0; --i) ASSERT_EQ(GetItemInfo(a.handle(), i, &backward[i]), kZipOk);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(SameBytes(forward[i], backward[i])) << i;

  // Index 5, then 2 (back from the first entry), then 9, then 9 again (cache).
  Opened fresh(GetParam(), Numbered(n));
  ASSERT_TRUE(fresh);
  for (int i : {5, 2, 9, 9, 0, 11, 3}) {
    ZipItemInfo info;
    ASSERT_EQ(GetItemInfo(fresh.handle(), i, &info), kZipOk) << i;
    EXPECT_TRUE(SameBytes(info, forward[i])) << i;
  }
}

TEST_P(ZipItemInfoTest, LocalHeaderMustAgree) {
  struct Case {
    const char* what;
    void (*edit)(ZipEntry&);
    int32_t code;
  } cases[] = {
      {"local method 8, central 0", [](ZipEntry& e) {
         e.method = 0;
         e.local.method = 8;
       }, kZipItemDamaged},
      {"method 12 in both", [](ZipEntry& e) { e.method = 12; }, kZipItemDamaged},
      {"method 14 in both", [](ZipEntry& e) { e.method = 14; }, kZipItemDamaged},
      {"local signature broken", [](ZipEntry& e) { e.local.signature = 0x04034B51; }, kZipItemDamaged},
      {"local CRC differs", [](ZipEntry& e) { e.local.crc32 = 1; }, kZipItemDamaged},
      {"local compressed size differs", [](ZipEntry& e) { e.local.compressedSize = 1; }, kZipItemDamaged},
      {"local uncompressed size differs", [](ZipEntry& e) { e.local.uncompressedSize = 1; }, kZipItemDamaged},
      {"local name length differs", [](ZipEntry& e) { e.local.nameLength = 3; }, kZipItemDamaged},
      {"central offset points elsewhere", [](ZipEntry& e) { e.central.localHeaderOffset = 7; }, kZipItemDamaged},
      {"offset beyond the source", [](ZipEntry& e) { e.central.localHeaderOffset = 0x7FFFFFF0; },
       kZipItemDamaged},
      {"offset beyond a 32-bit signed seek", [](ZipEntry& e) { e.central.localHeaderOffset = 0xFFFFFFF0u; },
       kZipItemDamaged},
      // A data descriptor relaxes the CRC and size checks, but not these.
      {"descriptor, zeros in the local header", [](ZipEntry& e) { e.flags = 0x0008; }, kZipOk},
      {"descriptor, wrong local CRC and sizes",
       [](ZipEntry& e) {
         e.flags = 0x0008;
         e.local.crc32 = 5;
         e.local.compressedSize = 6;
         e.local.uncompressedSize = 7;
       },
       kZipOk},
      {"descriptor only in the central flags",
       [](ZipEntry& e) {
         e.central.flags = 0x0008;
         e.local.crc32 = 5;
       },
       kZipItemDamaged},
      {"descriptor, method differs", [](ZipEntry& e) {
         e.flags = 0x0008;
         e.local.method = 0;
       }, kZipItemDamaged},
      {"descriptor, name length differs", [](ZipEntry& e) {
         e.flags = 0x0008;
         e.local.nameLength = 1;
       }, kZipItemDamaged},
      {"local extra field beyond the source", [](ZipEntry& e) { e.local.extraLength = 60000; },
       kZipExtraUnreadable},
  };
  for (const Case& c : cases) {
    ZipWriter w;
    w.Add("before.txt", "fine");
    c.edit(w.Add("middle.dat", std::string(300, 'm'), 8));
    w.Add("after.txt", "fine too", 0);
    Opened a(GetParam(), w.Build());
    ASSERT_TRUE(a) << c.what;
    ZipItemInfo info = Sentinel();
    EXPECT_EQ(GetItemInfo(a.handle(), 1, &info), c.code) << c.what;
    if (c.code != kZipOk) {
      EXPECT_TRUE(SameBytes(info, Sentinel())) << c.what;
    }
    // A damaged item leaves the rest of the archive readable.
    ASSERT_EQ(GetItemInfo(a.handle(), 2, &info), kZipOk) << c.what;
    EXPECT_EQ(NameOf(info), "after.txt") << c.what;
    ASSERT_EQ(GetItemInfo(a.handle(), 0, &info), kZipOk) << c.what;
    EXPECT_EQ(NameOf(info), "before.txt") << c.what;
  }
}

TEST_P(ZipItemInfoTest, ExtendedTimestamp) {
  const ByteVec trailer = ExtraBlock(0xCAFE, {});
  auto join = [](ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    ByteVec extra;
    int32_t code;
    int64_t write, access, creation;  // seconds since 1970; the DOS time is 1980-01-01
  } cases[] = {
      {"no extra field", {}, kZipOk, kUnix1980, kUnix1980, kUnix1980},
      {"modification time, another block after it", join(ExtendedTimestamp(1, {kUnix2020}), trailer), kZipOk,
       kUnix2020, kUnix1980, kUnix1980},
      // Its data ends exactly at the end of the field: the access slot has no room to be tested.
      {"modification time alone", ExtendedTimestamp(1, {kUnix2020}), kZipItemDamaged, 0, 0, 0},
      {"all three times", join(ExtendedTimestamp(7, {100, 200, 300}), trailer), kZipOk, 100, 200, 300},
      {"access time only", join(ExtendedTimestamp(2, {kUnix2020}), trailer), kZipOk, kUnix1980, kUnix2020,
       kUnix1980},
      {"flags 0 and padding", join(ExtendedTimestamp(0, {}), ByteVec{0, 0, 0}), kZipOk, kUnix1980, kUnix1980,
       kUnix1980},
      {"negative time gives 2012-01-01", join(ExtendedTimestamp(1, {-1}), trailer), kZipOk, kUnix2012,
       kUnix1980, kUnix1980},
      {"largest time", join(ExtendedTimestamp(1, {0x7FFFFFFF}), trailer), kZipOk, 0x7FFFFFFF, kUnix1980,
       kUnix1980},
      {"another block first", join(ExtraBlock(0x000A, ByteVec(8, 9)), join(ExtendedTimestamp(1, {500}), trailer)),
       kZipOk, 500, kUnix1980, kUnix1980},
      {"only the first UT block counts",
       join(join(ExtendedTimestamp(1, {600}), trailer), join(ExtendedTimestamp(1, {700}), trailer)), kZipOk, 600,
       kUnix1980, kUnix1980},
      // Flags promise an access time, but only two of its bytes remain.
      {"time cut short", join(ExtendedTimestamp(3, {kUnix2020}), ByteVec{1, 2}), kZipItemDamaged, 0, 0, 0},
      {"data size byte 0x80", ByteVec{0x0A, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, kZipItemDamaged, 0, 0, 0},
      {"data size byte 0xFF", ByteVec{0x0A, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 0, 0}, kZipItemDamaged, 0, 0, 0},
      {"data size not below the field length", ByteVec{0x0A, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0},
       kZipItemDamaged, 0, 0, 0},
      // Only the low size byte is read: 0x0105 counts as 5, so the UT block follows.
      {"high size byte ignored",
       join(ByteVec{0x0A, 0x00, 0x05, 0x01, 1, 2, 3, 4, 5}, join(ExtendedTimestamp(1, {900}), trailer)), kZipOk,
       900, kUnix1980, kUnix1980},
      // A foreign block that claims more than remains ends the parse without harm.
      {"foreign block overruns", ByteVec{0x0A, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5}, kZipOk, kUnix1980, kUnix1980,
       kUnix1980},
      {"short field below a block header", ByteVec{0x55, 0x54, 0x05, 0x00}, kZipOk, kUnix1980, kUnix1980,
       kUnix1980},
  };
  for (const Case& c : cases) {
    ZipWriter w;
    w.Add("first", "one");
    w.Add("timed", "two").extra = c.extra;
    Opened a(GetParam(), w.Build());
    ASSERT_TRUE(a) << c.what;
    ZipItemInfo info = Sentinel();
    ASSERT_EQ(GetItemInfo(a.handle(), 1, &info), c.code) << c.what;
    if (c.code != kZipOk) {
      EXPECT_TRUE(SameBytes(info, Sentinel())) << c.what;
      // Not cached: asking again meets the damage again.
      EXPECT_EQ(GetItemInfo(a.handle(), 1, &info), c.code) << c.what;
      continue;
    }
    EXPECT_EQ(Ticks(info.writeTime), UnixTicks(c.write)) << c.what;
    EXPECT_EQ(Ticks(info.accessTime), UnixTicks(c.access)) << c.what;
    EXPECT_EQ(Ticks(info.creationTime), UnixTicks(c.creation)) << c.what;
  }
}

TEST_P(ZipItemInfoTest, Attributes) {
  struct Case {
    uint32_t external, attributes;
  } cases[] = {
      {0x40000000u | 0x00800000u, 0x90},  // writable Unix directory
      {0x00800000u, 0x80},                // writable Unix file
      {0x21, 0xA1},                       // DOS archive + read-only
      {0, 0x81},                          // bit 23 clear: read-only
      {0x41ED0000u, 0x90},                // drwxr-xr-x
      {0x81A40000u, 0x80},                // -rw-r--r--
      {0x81240000u, 0x81},                // -r--r--r--
      {0x00800010u, 0x90},                // DOS directory bit
      {0x00800006u, 0x86},                // hidden + system
      {0x00800001u, 0x81},                // DOS read-only despite the writable bit
      {0x4080003Fu, 0xB7},                // everything
  };
  ZipWriter w;
  for (const Case& c : cases) w.Add("f" + std::to_string(c.external), "x", 0).externalAttributes = c.external;
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  int i = 0;
  for (const Case& c : cases) {
    ZipItemInfo info;
    ASSERT_EQ(GetItemInfo(a.handle(), i++, &info), kZipOk);
    EXPECT_EQ(info.attributes, c.attributes) << std::hex << "external 0x" << c.external;
  }
}

TEST_P(ZipItemInfoTest, Names) {
  const std::string longASCII(300, 'n');
  std::string longTwoByte;
  for (int i = 0; i < 150; ++i) longTwoByte += "\xC3\xA9";  // é, 300 bytes
  ZipWriter w;
  w.Add(longASCII, "a");
  w.Add("res/\xE6\x96\x87\xE4\xBB\xB6/caf\xC3\xA9.txt", "b");  // res/文件/café.txt
  w.Add(longTwoByte, "c");
  w.Add("bad\xFF" "byte", "d");
  w.Add("", "e");
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  ZipItemInfo info;

  ASSERT_EQ(GetItemInfo(a.handle(), 0, &info), kZipOk);
  EXPECT_EQ(NameOf(info), std::string(259, 'n'));
  EXPECT_EQ(info.name[258], u'n');
  EXPECT_EQ(info.name[259], 0);

  ASSERT_EQ(GetItemInfo(a.handle(), 1, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "res/\xE6\x96\x87\xE4\xBB\xB6/caf\xC3\xA9.txt");
  EXPECT_EQ(info.name[4], u'\u6587');

  // Cut at 259 bytes: 129 whole characters and a lone lead byte.
  ASSERT_EQ(GetItemInfo(a.handle(), 2, &info), kZipOk);
  for (int i = 0; i < 129; ++i) ASSERT_EQ(info.name[i], u'\u00E9') << i;
  EXPECT_EQ(info.name[129], u'\uFFFD');
  EXPECT_EQ(info.name[130], 0);
  EXPECT_EQ(info.name[259], 0);

  ASSERT_EQ(GetItemInfo(a.handle(), 3, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "bad\xEF\xBF\xBD" "byte");

  ASSERT_EQ(GetItemInfo(a.handle(), 4, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "");
  EXPECT_EQ(info.uncompressedSize, 1);
}

TEST_P(ZipItemInfoTest, UnreadableCentralEntryStopsTheWalker) {
  ZipWriter w;
  for (int i = 0; i < 5; ++i) w.Add("item" + std::to_string(i), "data");
  w.entries[2].central.signature = 0;  // no entry signature at index 2
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  ZipItemInfo info;
  EXPECT_EQ(GetItemInfo(a.handle(), 1, &info), kZipOk);
  EXPECT_EQ(GetItemInfo(a.handle(), 2, &info), kZipBadCentralSignature);
  EXPECT_EQ(GetItemInfo(a.handle(), 3, &info), kZipBadCentralSignature) << "the walker cannot move past it";
  EXPECT_EQ(GetItemInfo(a.handle(), 4, &info), kZipBadCentralSignature);
  // Going back starts again from the first entry.
  ASSERT_EQ(GetItemInfo(a.handle(), 0, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "item0");
  ASSERT_EQ(GetItemInfo(a.handle(), 1, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "item1");
}

TEST_P(ZipItemInfoTest, EntryCountLimitsTheIndex) {
  // The end record counts two entries; the directory holds three.
  ZipWriter w;
  for (int i = 0; i < 3; ++i) w.Add("item" + std::to_string(i), "data");
  w.end.entriesOnDisk = 2;
  w.end.totalEntries = 2;
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  ZipItemInfo info;
  EXPECT_EQ(GetItemInfo(a.handle(), 1, &info), kZipOk);
  EXPECT_EQ(GetItemInfo(a.handle(), 2, &info), kZipBadArgument);
  EXPECT_EQ(GetItemInfo(a.handle(), -1, &info), kZipOk);
  EXPECT_EQ(info.index, 2);
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipItemInfoTest, testing::Values(Source::kFile, Source::kMemory),
                         SourceName);

}  // namespace

}  // namespace apkinfo
