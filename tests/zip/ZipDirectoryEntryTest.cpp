// The directory entries an open archive hands a second reading
// (GetDirectoryEntry): every field and whole name as stored, where the entry
// lies with bytes in front of the archive, the same answers whatever the
// scan's walk did before, and where the entries end: a damaged entry, a
// count the bytes do not bear out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipTestKit.h"
#include "android/APKArchive.h"

namespace apkinfo {

using namespace ziptest;

namespace {

// Names of many lengths (a long one past what GetItemInfo holds), extra
// fields and comments, so that positions depend on every length.
ZipWriter Varied() {
  ZipWriter w;
  w.Add("AndroidManifest.xml", std::string(300, 'm'));
  w.Add(std::string(300, 'n') + ".txt", "a name of 304 bytes", 0).centralExtra = ByteVec(7, 0x01);
  w.Add("res/raw/a.bin", std::string(50, 'a'), 0).comment = "an entry comment";
  w.Add("assets/\xC3\xA9t\xC3\xA9.txt", "stored bytes of a UTF-8 name");
  w.Add("META-INF/CERT.RSA", std::string(64, 'r'), 0);
  return w;
}

// What the directory holds, as Android's reading (android/) finds it on its
// own walk: the oracle, which holds the entries' names.
struct AndroidEntries {
  explicit AndroidEntries(const ByteVec& archive) : bytes(archive), source(bytes.data(), bytes.size()) {
    EXPECT_TRUE(reading.Open(&source));
  }
  const ByteVec bytes;
  MemorySource source;
  APKArchive reading;
};

void ExpectEntriesAsStored(ZipHandle* h, const std::vector<APKEntry>& expected, uint64_t prefix) {
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    ZipDirectoryEntry e;
    ASSERT_EQ(GetDirectoryEntry(h, static_cast<int32_t>(i), &e), kZipOk);
    EXPECT_EQ(std::string(e.name, e.fields.nameLength), expected[i].name);
    EXPECT_EQ(e.fields.method, expected[i].method);
    EXPECT_EQ(e.fields.crc32, expected[i].crc32);
    EXPECT_EQ(e.fields.compressedSize, expected[i].compressedSize);
    EXPECT_EQ(e.fields.uncompressedSize, expected[i].uncompressedSize);
    EXPECT_EQ(e.fields.localHeaderOffset, expected[i].localHeaderOffset);
    EXPECT_EQ(e.position, expected[i].position + prefix);
  }
}

class ZipDirectoryEntries : public testing::TestWithParam<Source> {};

TEST_P(ZipDirectoryEntries, EveryEntryAsStoredWhateverTheWalkDidBefore) {
  ZipWriter w = Varied();
  const AndroidEntries android(w.Build());
  const std::vector<APKEntry>& expected = android.reading.Entries();
  ASSERT_EQ(expected.size(), 5u);
  w.prefix = ByteVec(37, 0xEE);  // the same archive behind 37 bytes
  const ByteVec bytes = w.Build();
  enum Before { kNothing, kWholeWalk, kPartWalk };
  for (Before before : {kNothing, kWholeWalk, kPartWalk}) {
    SCOPED_TRACE("before: " + std::to_string(before));
    Opened a(GetParam(), bytes);
    ASSERT_TRUE(a);
    std::vector<std::string> described;
    ZipItemInfo info;
    if (before != kNothing)
      for (int32_t i = 0; i < (before == kWholeWalk ? 5 : 2); ++i) {
        ASSERT_EQ(GetItemInfo(a.handle(), i, &info), kZipOk);
        described.push_back(NameOf(info));
      }
    ExpectEntriesAsStored(a.handle(), expected, w.prefix.size());
    // The reader's own answers are those of a reader nobody else asked.
    Opened fresh(GetParam(), bytes);
    for (int32_t i : {4, 0, 3, 1, 2}) {
      ZipItemInfo mine, theirs;
      ASSERT_EQ(GetItemInfo(a.handle(), i, &mine), kZipOk) << i;
      ASSERT_EQ(GetItemInfo(fresh.handle(), i, &theirs), kZipOk) << i;
      EXPECT_TRUE(SameBytes(mine, theirs)) << i;
    }
  }
}

TEST_P(ZipDirectoryEntries, EntriesEndWhereTheWalkerStops) {
  struct Case {
    const char* what;
    void (*edit)(ZipWriter&);
    int32_t found;  // entries with a whole fixed part and signature
    int32_t count;  // the end record's
  };
  const Case cases[] = {
      {"a sound archive", [](ZipWriter&) {}, 5, 5},
      {"entry 2 without its signature", [](ZipWriter& w) { w.entries[2].central.signature = 0x02014b51; }, 2, 5},
      // A count is a claim: 65,535 entries said, five there.
      {"a count of 65,535",
       [](ZipWriter& w) {
         w.end.entriesOnDisk = 0xFFFF;
         w.end.totalEntries = 0xFFFF;
       },
       5, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter w = Varied();
    c.edit(w);
    Opened a(GetParam(), w.Build());
    ASSERT_TRUE(a);
    ZipDirectoryEntry e;
    for (int32_t i = 0; i < c.found; ++i) EXPECT_EQ(GetDirectoryEntry(a.handle(), i, &e), kZipOk) << i;
    for (int32_t i : {c.found, c.found + 1, c.count - 1})
      if (i >= c.found && i < c.count) EXPECT_EQ(GetDirectoryEntry(a.handle(), i, &e), kZipNoDirectory) << i;
    EXPECT_EQ(GetDirectoryEntry(a.handle(), c.count, &e), kZipBadArgument);
    EXPECT_EQ(GetDirectoryEntry(a.handle(), -1, &e), kZipBadArgument);
    // The walker agrees: the first entry it cannot find answers its status.
    ZipItemInfo info;
    if (c.found < c.count) EXPECT_NE(GetItemInfo(a.handle(), c.found, &info), kZipOk);
    if (c.found > 0) EXPECT_EQ(GetItemInfo(a.handle(), c.found - 1, &info), kZipOk);
  }
  ZipDirectoryEntry e;
  EXPECT_EQ(GetDirectoryEntry(nullptr, 0, &e), kZipBadArgument);
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipDirectoryEntries, testing::Values(Source::kFile, Source::kMemory), SourceName);

}  // namespace

}  // namespace apkinfo
