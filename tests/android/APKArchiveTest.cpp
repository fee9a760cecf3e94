// Android's zip reading on its own: where the end record is searched, which
// entries are listed, and which items extract, each case an archive written
// by the zip writer of the tests.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "android/APKArchive.h"
#include "common/Diagnostics.h"
#include "support/ZipWriter.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

using Code = Status::Code;
using ziptest::ByteVec;
using ziptest::ZipWriter;

// Three items: 0 a deflated text, 1 a stored text, 2 the manifest's place.
ZipWriter Three() {
  ZipWriter w;
  w.Add("assets/a.txt", "deflated text, deflated text, deflated text");
  w.Add("assets/b.txt", "stored text", 0);
  w.Add("AndroidManifest.xml", "manifest bytes");
  return w;
}

struct Opened {
  ByteVec bytes;
  MemorySource source{nullptr, 0};
  APKArchive archive;
  bool ok = false;
  explicit Opened(ByteVec b) : bytes(std::move(b)), source(bytes.data(), bytes.size()) {
    ok = archive.Open(&source).ok();
  }
  Status Extract(size_t i, std::vector<uint8_t>* out = nullptr) {
    std::vector<uint8_t> scratch;
    return archive.Extract(i, 0x100000, out != nullptr ? out : &scratch);
  }
};

TEST(AndroidZip, ItemsRefusedAloneAndTheRestRead) {
  struct Case {
    const char* what;
    std::function<void(ZipWriter&)> edit;
    Code first;            // what item 0 gives; items 1 and 2 always extract
    const char* said = "";  // part of the failure's message
  } cases[] = {
      {"sound", [](ZipWriter&) {}, Code::kOk},
      {"local method says stored, central deflate", [](ZipWriter& w) { w.entries[0].local.method = 0; },
       Code::kOk},
      {"local method 12, central deflate", [](ZipWriter& w) { w.entries[0].local.method = 12; }, Code::kOk},
      {"a lone UT block of flags 1 with 5 bytes",
       [](ZipWriter& w) { w.entries[0].extra = ziptest::ExtendedTimestamp(1, {1700000000}); }, Code::kOk},
      {"a UT block of flags 3 with 9 bytes",
       [](ZipWriter& w) { w.entries[0].extra = ziptest::ExtendedTimestamp(3, {1, 2}); }, Code::kOk},
      {"an extra block size byte of 0x80",
       [](ZipWriter& w) { w.entries[0].extra = ziptest::ExtraBlock(0x1234, ByteVec(0x80)); }, Code::kOk},
      {"data descriptor, zero local CRC and sizes", [](ZipWriter& w) { w.entries[0].flags = 8; }, Code::kOk},
      {"encryption flag (nothing is decrypted; the data is plain)", [](ZipWriter& w) { w.entries[0].flags = 1; },
       Code::kOk},
      {"local CRC-32 differs", [](ZipWriter& w) { w.entries[0].local.crc32 = 1; }, Code::kMalformed,
       "its local CRC-32 differs from the central one"},
      {"local compressed size differs", [](ZipWriter& w) { w.entries[0].local.compressedSize = 3; },
       Code::kMalformed, "its local sizes differ from the central ones"},
      {"local name length differs", [](ZipWriter& w) { w.entries[0].local.nameLength = 4; }, Code::kMalformed,
       "its local name length 4 differs from the central 12"},
      {"no local signature", [](ZipWriter& w) { w.entries[0].local.signature = 0; }, Code::kMalformed,
       "no local header signature at 0"},
      {"local header offset past the data", [](ZipWriter& w) { w.entries[0].central.localHeaderOffset = 0x7fff0000; },
       Code::kMalformed, "its local header at 2147418112 cannot be read"},
      {"central method 12", [](ZipWriter& w) { w.entries[0].method = 12; }, Code::kUnsupported, "method 12"},
      {"damaged deflate data", [](ZipWriter& w) { w.entries[0].storedData = ByteVec{0xff, 0xff, 0xff}; },
       Code::kMalformed, "without ending cleanly"},
      {"CRC-32 that is not the data's", [](ZipWriter& w) {
         w.entries[0].local.crc32 = 7;
         w.entries[0].central.crc32 = 7;
       }, Code::kMalformed, "differs from the stored 7"},
      {"deflate data that ends early", [](ZipWriter& w) { w.entries[0].central.uncompressedSize = 100;
                                                          w.entries[0].local.uncompressedSize = 100; },
       Code::kMalformed, "its deflate data gives 43 bytes of 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter w = Three();
    c.edit(w);
    Opened o(w.Build());
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.archive.Entries().size(), 3u);
    std::vector<uint8_t> a;
    const Status first = o.Extract(0, &a);
    EXPECT_EQ(first.code(), c.first);
    EXPECT_NE(first.message().find(c.said), std::string::npos) << first.message();
    if (c.first == Code::kOk) {
      EXPECT_EQ(a, ziptest::Bytes("deflated text, deflated text, deflated text"));
    } else {
      EXPECT_TRUE(a.empty());
    }
    std::vector<uint8_t> b, m;
    EXPECT_TRUE(o.Extract(1, &b).ok());
    EXPECT_EQ(b, ziptest::Bytes("stored text"));
    EXPECT_TRUE(o.Extract(2, &m).ok());
  }
}

TEST(AndroidZip, EndRecordSearchedOverTheLast65557Bytes) {
  for (size_t comment : {0u, 65513u, 65514u, 65535u}) {
    ZipWriter w = Three();
    w.comment = ByteVec(comment, 'c');
    Opened o(w.Build());
    EXPECT_TRUE(o.ok) << comment;
    EXPECT_EQ(o.archive.Entries().size(), 3u) << comment;
  }
  ZipWriter w = Three();
  w.comment = ByteVec(65536, 'c');  // the record starts 65,558 bytes from the end
  w.end.commentLength = 0xffff;
  Opened far(w.Build());
  EXPECT_FALSE(far.ok);
  EXPECT_TRUE(far.archive.Entries().empty());
}

TEST(AndroidZip, DirectoryRules) {
  {
    // Offsets are taken as stored: bytes in front shift the directory away.
    ZipWriter w = Three();
    w.prefix = ByteVec(100, 'x');
    Opened o(w.Build());
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.archive.Entries().empty());
  }
  {
    ZipWriter w = Three();
    w.entries[1].central.signature = 0;
    Opened o(w.Build());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.archive.Entries().size(), 1u) << "the list ends at an entry without its signature";
  }
  {
    ZipWriter w = Three();
    w.end.directoryOffset = 0x100000;
    EXPECT_FALSE(Opened(w.Build()).ok) << "a directory past the end record";
  }
  {
    // Disk numbers and a second count that disagrees are not Android's concern.
    ZipWriter w = Three();
    w.end.thisDisk = 1;
    w.end.entriesOnDisk = 2;
    Opened o(w.Build());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.archive.Entries().size(), 3u);
  }
}

// 20,000 entries: past the scan's own limit of 10,000, and a directory of
// more than 1 MiB, which is read through a window of that size.
TEST(AndroidZip, EntriesPastTenThousandAndAWindowedDirectory) {
  ZipWriter w;
  for (int i = 0; i < 20000; ++i) w.Add("assets/" + std::string(40, 'n') + std::to_string(i), ByteVec(), 0);
  w.Add("AndroidManifest.xml", "the manifest");
  Opened o(w.Build());
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.archive.Entries().size(), 20001u);
  EXPECT_EQ(o.archive.Entries()[12345].name, "assets/" + std::string(40, 'n') + "12345");
  std::vector<uint8_t> manifest;
  size_t index = 0;
  EXPECT_TRUE(ExtractManifest(o.archive, 0x100000, &manifest, &index).ok());
  EXPECT_EQ(index, 20000u);
  EXPECT_EQ(manifest, ziptest::Bytes("the manifest"));
}

TEST(AndroidZip, TheManifestIsTheLastExactNameThatExtracts) {
  struct Case {
    const char* what;
    std::function<void(ZipWriter&)> edit;
    Code result;
    size_t index;
    const char* message = "";
  } cases[] = {
      {"one", [](ZipWriter&) {}, Code::kOk, 2},
      {"a later one wins", [](ZipWriter& w) { w.Add("AndroidManifest.xml", "later"); }, Code::kOk, 3},
      {"a lower-case twin is another item", [](ZipWriter& w) { w.Add("androidmanifest.xml", "twin"); }, Code::kOk,
       2},
      {"a later damaged one is passed over", [](ZipWriter& w) {
         w.Add("AndroidManifest.xml", "later").local.crc32 = 9;
       }, Code::kOk, 2},
      {"a later one above the limit fails the reading", [](ZipWriter& w) {
         w.Add("AndroidManifest.xml", ByteVec(0x100001, 'm'));
       }, Code::kTooLarge, 0, "declared 1048577 bytes, above 1048576"},
      {"none", [](ZipWriter& w) { w.entries.pop_back(); }, Code::kNotFound, 0, "no item named AndroidManifest.xml"},
      {"only a damaged one: the first tried is named", [](ZipWriter& w) { w.entries[2].method = 12; },
       Code::kUnsupported, 0, "item 2: method 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter w = Three();
    c.edit(w);
    Opened o(w.Build());
    ASSERT_TRUE(o.ok);
    std::vector<uint8_t> manifest;
    size_t index = 0;
    const Status extracted = ExtractManifest(o.archive, 0x100000, &manifest, &index);
    EXPECT_EQ(extracted.code(), c.result);
    EXPECT_EQ(extracted.message(), c.message);
    if (c.result == Code::kOk) {
      EXPECT_EQ(index, c.index);
    }
  }
}

// The points where Android's installer and apksigner read one archive
// differently, each read both ways: the table above APKArchive.
TEST(AndroidZip, TheInstallerAndApksignerRulesApart) {
  struct Case {
    const char* what;
    std::function<void(ZipWriter&)> edit;
    size_t installerEntries;  // 0: Open fails
    bool apksignerReads;
    const char* apksignerWhy;
  } cases[] = {
      {"sound", [](ZipWriter&) {}, 3, true, ""},
      {"a comment shorter than its length field: the installer takes the record, apksigner none",
       [](ZipWriter& w) {
         w.comment = ziptest::Bytes("abc");
         w.end.commentLength = 9;
       },
       3, false, "no zip end record"},
      {"an entry without its signature: the installer keeps those before, apksigner fails",
       [](ZipWriter& w) { w.entries[1].central.signature = 0; }, 1, false,
       "central directory entry 1 is cut short or has no signature"},
      {"a second disk: not the installer's concern, apksigner refuses", [](ZipWriter& w) { w.end.thisDisk = 1; }, 3,
       false, "a multi-disk archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter w = Three();
    c.edit(w);
    Opened o(w.Build());
    EXPECT_EQ(o.archive.Entries().size(), c.installerEntries);
    APKLayout layout;
    const Status read = ReadLayout(o.source, &layout);
    EXPECT_EQ(read.ok(), c.apksignerReads) << read.message();
    if (!c.apksignerReads) {
      EXPECT_EQ(read.message(), c.apksignerWhy);
    } else {
      ASSERT_EQ(layout.entries.size(), 3u);
      EXPECT_EQ(layout.entries[2].name, "AndroidManifest.xml");
      EXPECT_EQ(layout.entries[2].position, o.archive.Entries()[2].position);
    }
  }
  // A local header that disagrees with its entry: the installer refuses the
  // item, apksigner takes the data the local lengths point at (its digests
  // decide), and neither checks what the other does.
  ZipWriter w = Three();
  w.entries[0].local.crc32 = 1;
  w.entries[1].central.crc32 = w.entries[1].local.crc32 = 5;  // only the installer checks the CRC-32
  Opened o(w.Build());
  std::vector<uint8_t> bytes;
  EXPECT_EQ(o.Extract(0).message(), "its local CRC-32 differs from the central one");
  EXPECT_EQ(o.Extract(1).message(), "its CRC-32 263127477 differs from the stored 5");
  APKLayout layout;
  const Status read = ReadLayout(o.source, &layout);
  ASSERT_TRUE(read.ok()) << read.message();
  for (size_t i : {0u, 1u}) {
    const Status entry = ReadEntryBytes(o.source, layout.entries[i], 1000, &bytes);
    EXPECT_TRUE(entry.ok()) << entry.message();
  }
  EXPECT_EQ(bytes, ziptest::Bytes("stored text"));
}

// Counts the bytes read at or past from.
class CountingSource : public ByteSource {
 public:
  CountingSource(const ByteVec& bytes, uint64_t from) : bytes_(bytes), from_(from) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    memcpy(out, bytes_.data() + offset, n);
    if (offset + n > from_) counted += offset + n - std::max(offset, from_);
    return true;
  }
  uint64_t counted = 0;

 private:
  const ByteVec& bytes_;
  uint64_t from_;
};

// 2,000 central entries on one stored stream, differing only in CRC-32 (a
// data descriptor keeps the local header out of it): the stream is decoded
// once to judge them all and once more for the one that extracts, not 2,000
// times.
TEST(AndroidZip, OneStoredItemIsDecodedOnceForAnyNumberOfEntries) {
  ZipWriter w;
  const ByteVec manifest(200000, 'm');
  w.Add("AndroidManifest.xml", manifest).flags = 8;
  for (int i = 1; i < 2000; ++i) {
    ziptest::ZipEntry& e = w.Add("AndroidManifest.xml", ByteVec());
    e.sharesLocalOf = 0;
    e.central.crc32 = static_cast<uint32_t>(i);
  }
  const ByteVec zip = w.Build();
  const uint64_t dataStart = 30 + 19;
  CountingSource source(zip, dataStart);
  APKArchive archive;
  ASSERT_TRUE(archive.Open(&source).ok());
  ASSERT_EQ(archive.Entries().size(), 2000u);
  const uint64_t stored = archive.Entries()[0].compressedSize;
  source.counted = 0;
  std::vector<uint8_t> out;
  size_t index = 99;
  EXPECT_TRUE(ExtractManifest(archive, 0x100000, &out, &index).ok());
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(out, manifest);
  // The stored bytes, twice; the rest is the 30-byte local header and name
  // of each entry, which lie in front of them.
  EXPECT_LE(source.counted, 2 * stored) << "stored " << stored;
  StoredItem first, last;
  EXPECT_TRUE(archive.Identify(0, 0x100000, &first).ok());
  EXPECT_EQ(archive.Identify(1999, 0x100000, &last).message(), "its CRC-32 " +
            std::to_string(archive.Entries()[0].crc32) + " differs from the stored 1999");
  EXPECT_TRUE(first == last);
}

// Android's view built from the entries the scan's reader found is the view
// it reads on its own, for every rule on which the two readings differ: the
// same answer, end record, directory, entries (fields, positions, names)
// and extraction results. taken: whether the reader's entries are used
// (their names then lie in the archive's bytes, where the reader holds them).
TEST(AndroidZip, TheScansWalkGivesTheViewItsOwnReadingGives) {
  auto five = [] {
    ZipWriter w = Three();
    w.Add("assets/c.txt", "more text");
    w.Add("META-INF/CERT.RSA", "not a signature", 0);
    return w;
  };
  struct Case {
    const char* what;
    std::function<void(ZipWriter&)> edit;
    int walk;  // items the scan describes first, in order (-1: every item)
    bool sink;
    bool taken;
    size_t cutShort = 0;  // bytes cut from the end of the archive
  } cases[] = {
      {"sound, walked whole", [](ZipWriter&) {}, -1, true, true},
      {"walked up to item 1: the rest read by the view", [](ZipWriter&) {}, 2, true, true},
      {"no sink, nothing described: the reader finds the entries", [](ZipWriter&) {}, 0, false, true},
      {"bytes in front: offsets taken as stored", [](ZipWriter& w) { w.prefix = ByteVec(100, 'x'); }, -1, true,
       false},
      {"an end signature 4 bytes from the end: passed over for the whole record",
       [](ZipWriter& w) { w.comment = ziptest::Bytes("comment PK\x05\x06"); }, -1, true, false},
      {"the end record's comment length cut off: the scan reads it, the installer finds none",
       [](ZipWriter&) {}, -1, true, false, 2},
      {"a comment of 65,513 bytes", [](ZipWriter& w) { w.comment = ByteVec(65513, 'c'); }, -1, true, true},
      {"the last entry runs past the directory: the list ends before it",
       [](ZipWriter& w) { w.entries[4].central.commentLength = 30; }, -1, true, true},
      {"an entry without its signature ends the list",
       [](ZipWriter& w) { w.entries[2].central.signature = 0x02014b51; }, -1, true, true},
      {"a local header that disagrees (the item damaged for both)",
       [](ZipWriter& w) { w.entries[1].local.crc32 = 7; }, -1, true, true},
      {"no entries walked: the first cannot be described",
       [](ZipWriter& w) { w.entries[0].central.signature = 0; }, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter w = five();
    c.edit(w);
    ByteVec bytes = w.Build();
    bytes.resize(bytes.size() - c.cutShort);
    MemorySource source(bytes.data(), bytes.size());
    APKArchive own;
    const Status ownOpened = own.Open(&source);

    Diagnostics diag;
    ZipHandle* h = OpenArchive(kZipSourceMemory, bytes.data(), static_cast<uint32_t>(bytes.size()),
                               c.sink ? &diag : nullptr);
    ASSERT_NE(h, nullptr);
    ZipItemInfo info;
    for (int32_t i = 0, r = 0; (c.walk < 0 || i < c.walk) && (r == kZipOk || r == kZipItemDamaged); ++i)
      r = GetItemInfo(h, i, &info);
    APKArchive view;
    const Status viewOpened = view.Open(&source, h);

    EXPECT_EQ(viewOpened.code(), ownOpened.code());
    EXPECT_EQ(viewOpened.message(), ownOpened.message());
    EXPECT_EQ(view.EndRecordPosition(), own.EndRecordPosition());
    EXPECT_EQ(view.DirectoryOffset(), own.DirectoryOffset());
    EXPECT_EQ(view.DeclaredEntries(), own.DeclaredEntries());
    EXPECT_EQ(view.Entries().size(), own.Entries().size());
    for (size_t i = 0; i < std::min(own.Entries().size(), view.Entries().size()); ++i) {
      const APKEntry& a = view.Entries()[i];
      const APKEntry& b = own.Entries()[i];
      EXPECT_EQ(a.name, b.name) << i;
      EXPECT_EQ(std::make_tuple(a.flags, a.method, a.crc32, a.compressedSize, a.uncompressedSize,
                                a.localHeaderOffset, a.position),
                std::make_tuple(b.flags, b.method, b.crc32, b.compressedSize, b.uncompressedSize,
                                b.localHeaderOffset, b.position))
          << i;
      std::vector<uint8_t> fromView, fromOwn;
      const Status fromViewStatus = view.Extract(i, 0x100000, &fromView);
      const Status fromOwnStatus = own.Extract(i, 0x100000, &fromOwn);
      EXPECT_EQ(fromViewStatus.code(), fromOwnStatus.code()) << i;
      EXPECT_EQ(fromViewStatus.message(), fromOwnStatus.message()) << i;
      EXPECT_EQ(fromView, fromOwn) << i;
    }
    // Asked for one entry at a time, last first, before the whole list: the same entries.
    APKArchive oneByOne;
    EXPECT_EQ(oneByOne.Open(&source, h).code(), ownOpened.code());
    ASSERT_EQ(oneByOne.Count(), own.Entries().size());
    for (size_t i = oneByOne.Count(); i-- > 0;) {
      const APKEntry& a = oneByOne.Entry(i);
      const APKEntry& b = own.Entries()[i];
      EXPECT_EQ(std::make_tuple(a.name, a.crc32, a.compressedSize, a.localHeaderOffset, a.position),
                std::make_tuple(b.name, b.crc32, b.compressedSize, b.localHeaderOffset, b.position))
          << i;
    }
    const std::vector<uint32_t> among = {0, 3};  // the only entries that may be so named
    EXPECT_EQ(oneByOne.NamedLastFirst("assets/c.txt", &among), own.NamedLastFirst("assets/c.txt"));
    EXPECT_THROW(oneByOne.Entry(oneByOne.Count()), std::out_of_range);
    const bool inBytes = !view.Entries().empty() &&
                         view.Entries()[0].name.data() >= reinterpret_cast<const char*>(bytes.data()) &&
                         view.Entries()[0].name.data() < reinterpret_cast<const char*>(bytes.data() + bytes.size());
    EXPECT_EQ(inBytes, c.taken);
    CloseArchive(h);
  }
}

}  // namespace

}  // namespace apkinfo
