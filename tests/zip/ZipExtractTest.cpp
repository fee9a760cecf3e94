// Extracting items: stored and deflated data, calls that continue an item,
// items that end early or are damaged, and the result codes.
#include <gtest/gtest.h>

#include <random>

#include "ZipTestKit.h"
#include "zip/ZipReader.h"

namespace apkinfo {

using namespace ziptest;

namespace {

ByteVec Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteVec v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Compressible text that spans many input pieces once deflated.
ByteVec Text(size_t n) {
  ByteVec v;
  for (size_t i = 0; v.size() < n; ++i) {
    std::string line = "line " + std::to_string(i * 7919 % 100003) + " of the manifest;\n";
    v.insert(v.end(), line.begin(), line.end());
  }
  v.resize(n);
  return v;
}

// A raw deflate stream: a non-final stored block holding text, then a block
// header of the reserved type 3, which inflate rejects.
ByteVec DeflateThenDamage(const std::string& text) {
  ByteVec v{0x00};  // BFINAL 0, BTYPE 00 (stored), padding
  const uint16_t n = static_cast<uint16_t>(text.size());
  v.push_back(static_cast<uint8_t>(n));
  v.push_back(static_cast<uint8_t>(n >> 8));
  v.push_back(static_cast<uint8_t>(~n));
  v.push_back(static_cast<uint8_t>(~n >> 8));
  v.insert(v.end(), text.begin(), text.end());
  v.push_back(0x07);  // BFINAL 1, BTYPE 11
  return v;
}

class ZipExtract : public testing::TestWithParam<Source> {};

TEST_P(ZipExtract, WholeItemInOneCall) {
  const ByteVec big = Text(300000);
  const ByteVec noise = Noise(70000, 7);
  ZipWriter w;
  w.Add("stored.txt", "stored bytes", 0);
  w.Add("deflated.txt", big, 8);
  w.Add("noise.bin", noise, 8);
  w.Add("noise-stored.bin", noise, 0);
  w.Add("descriptor.txt", big, 8).flags = 0x0008;
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  EXPECT_EQ(ExtractInChunks(a.handle(), 0, 12, 12), Bytes("stored bytes"));
  EXPECT_EQ(ExtractInChunks(a.handle(), 1, 300000, 300000), big);
  EXPECT_EQ(ExtractInChunks(a.handle(), 2, 70000, 70000), noise);
  EXPECT_EQ(ExtractInChunks(a.handle(), 3, 70000, 70000), noise);
  EXPECT_EQ(ExtractInChunks(a.handle(), 4, 300000, 300000), big);
  // Backwards, and again: each item starts afresh.
  EXPECT_EQ(ExtractInChunks(a.handle(), 1, 300000, 300000), big);
  EXPECT_EQ(ExtractInChunks(a.handle(), 0, 12, 12), Bytes("stored bytes"));
}

TEST_P(ZipExtract, ItemInPieces) {
  const ByteVec big = Text(100000);
  const ByteVec noise = Noise(40000, 3);
  ZipWriter w;
  w.Add("deflated.txt", big, 8);
  w.Add("stored.bin", noise, 0);
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  // Two halves, then the end.
  EXPECT_EQ(ExtractInChunks(a.handle(), 0, 100000, 50000), big);
  EXPECT_EQ(ExtractInChunks(a.handle(), 1, 40000, 20000), noise);
  // Odd sizes that cross the 16,384-byte input pieces.
  for (uint32_t chunk : {1u, 999u, 16383u, 16385u}) {
    EXPECT_EQ(ExtractInChunks(a.handle(), 1, 40000, chunk), noise) << chunk;
    if (chunk > 1) {
      EXPECT_EQ(ExtractInChunks(a.handle(), 0, 100000, chunk), big) << chunk;
    }
  }
}

TEST_P(ZipExtract, HalfThenHalfThenEnd) {
  ZipWriter w;
  w.Add("a.txt", "0123456789abcdef", 8);
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  char buffer[8];
  ASSERT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 8), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  ASSERT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 8), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 8), "89abcdef");
  EXPECT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 8), kZipOk);
  // That call closed the item: the next one starts again.
  ASSERT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 8), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
}

TEST_P(ZipExtract, OtherCallsCloseTheOpenItem) {
  ZipWriter w;
  w.Add("a.txt", "AAAAaaaa", 0);
  w.Add("b.txt", "BBBBbbbb", 8);
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  char buffer[4];
  ASSERT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 4), kZipMoreData);
  ZipItemInfo info;
  ASSERT_EQ(GetItemInfo(a.handle(), 1, &info), kZipOk);
  ASSERT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 4), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 4), "AAAA") << "GetItemInfo closed item 0";
  ASSERT_EQ(UnzipToBuffer(a.handle(), 1, buffer, 4), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 4), "BBBB");
  ASSERT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 4), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 4), "AAAA") << "another index closed item 0";
}

TEST_P(ZipExtract, ShortAndDamagedItems) {
  using End = ItemOutcome::End;
  struct Case {
    const char* what;
    ZipWriter writer;
    std::string produced;  // bytes written into the buffer
    int32_t first;         // answer of the first call, capacity = declared size
    int32_t second;        // answer of the next call for the same index
    End end;               // how the item stream tells the data ended; kNotYet: no stream opens
  };
  auto make = [](const std::string& data, uint16_t method, void (*edit)(ZipEntry&)) {
    ZipWriter w;
    w.Add("before", "x");
    edit(w.Add("item", data, method));
    w.Add("after", "y");
    return w;
  };
  std::vector<Case> cases;
  cases.push_back({"stored, compressed size below the uncompressed size",
                   make("abcdefghij", 0, [](ZipEntry& e) { e.local.compressedSize = e.central.compressedSize = 4; }),
                   "abcd", kZipMoreData, kZipOk, End::kInputEnded});
  cases.push_back({"stored, no stored bytes at all",
                   make("abcdefghij", 0, [](ZipEntry& e) { e.local.compressedSize = e.central.compressedSize = 0; }),
                   "", kZipOk, kZipOk, End::kInputEnded});
  cases.push_back({"deflated, damaged after some data",
                   make("hello, world", 8, [](ZipEntry& e) { e.storedData = DeflateThenDamage("hello"); }), "hello",
                   kZipMoreData, kZipOk, End::kInvalid});
  cases.push_back({"deflated, damaged at the start",
                   make("hello, world", 8, [](ZipEntry& e) { e.storedData = ByteVec{0x07, 0x00, 0x00}; }), "",
                   kZipOk, kZipOk, End::kInvalid});
  cases.push_back({"deflated, stream ends before the declared size",
                   make("hello, world", 8, [](ZipEntry& e) { e.storedData = DeflateRaw(Bytes("hello")); }), "hello",
                   kZipMoreData, kZipOk, End::kStreamEnded});
  cases.push_back({"deflated, compressed data runs out",
                   make("hello, world", 8,
                        [](ZipEntry& e) {
                          e.storedData = DeflateThenDamage("hello");
                          e.storedData->pop_back();  // no block follows the first
                        }),
                   "hello", kZipMoreData, kZipOk, End::kInputEnded});
  cases.push_back({"wrong CRC is not checked", make("checked?", 8, [](ZipEntry& e) { e.local.crc32 = e.central.crc32 = 0xBAD; }),
                   "checked?", kZipMoreData, kZipOk, End::kComplete});
  cases.push_back({"wrong CRC, data descriptor",
                   make("checked?", 8,
                        [](ZipEntry& e) {
                          e.flags = 0x0008;
                          e.central.crc32 = 0xBAD;
                        }),
                   "checked?", kZipMoreData, kZipOk, End::kComplete});
  cases.push_back({"declared size 0", make("", 8, [](ZipEntry&) {}), "", kZipOk, kZipOk, End::kComplete});
  cases.push_back({"declared size 0, stored", make("", 0, [](ZipEntry&) {}), "", kZipOk, kZipOk, End::kComplete});
  // The read that follows a failed local header check fails.
  cases.push_back({"local header disagrees", make("payload", 8, [](ZipEntry& e) { e.local.method = 0; }), "",
                   kZipItemReadFailed, kZipItemReadFailed, End::kNotYet});
  cases.push_back({"method 12", make("payload", 12, [](ZipEntry&) {}), "", kZipItemReadFailed,
                   kZipItemReadFailed, End::kNotYet});
  cases.push_back({"compressed data past the end of the source",
                   make("payload", 0,
                        [](ZipEntry& e) {
                          e.local.compressedSize = e.central.compressedSize = 100000;
                          e.local.uncompressedSize = e.central.uncompressedSize = 100000;
                        }),
                   "", kZipItemReadFailed, kZipItemReadFailed, End::kReadFailed});

  for (Case& c : cases) {
    ZipEntry& item = c.writer.entries[1];
    ByteVec bytes = c.writer.Build();
    Opened a(GetParam(), bytes);
    ASSERT_TRUE(a) << c.what;
    ZipItemInfo info;
    const int32_t describe = GetItemInfo(a.handle(), 1, &info);
    const uint32_t declared = describe == kZipOk ? static_cast<uint32_t>(info.uncompressedSize)
                                                 : static_cast<uint32_t>(item.data.size());
    ByteVec buffer(declared + 4, 0xCC);
    EXPECT_EQ(UnzipToBuffer(a.handle(), 1, buffer.data(), declared), c.first) << c.what;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.produced.size())), c.produced)
        << c.what;
    for (size_t i = c.produced.size(); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0xCC) << c.what << ": byte " << i << " written though not produced";
    EXPECT_EQ(UnzipToBuffer(a.handle(), 1, buffer.data(), declared + 4), c.second) << c.what;
    // The neighbours are unharmed.
    char one = 0;
    EXPECT_EQ(UnzipToBuffer(a.handle(), 2, &one, 1), kZipMoreData) << c.what;
    EXPECT_EQ(one, 'y') << c.what;

    // The item stream itself says how the data ended, with its counts.
    ZipDirectory& dir = *a.handle()->reader->dir;
    dir.WalkTo(1);
    std::unique_ptr<ZipItemStream> stream = ZipItemStream::Open(dir, 1);
    ASSERT_EQ(stream != nullptr, c.end != End::kNotYet) << c.what;
    if (stream == nullptr) continue;
    EXPECT_EQ(stream->Outcome().end, End::kNotYet) << c.what << ": nothing read yet";
    stream->Read(buffer.data(), declared + 4);
    EXPECT_EQ(stream->Outcome().end, c.end) << c.what;
    EXPECT_EQ(stream->Outcome().produced, c.produced.size()) << c.what;
    EXPECT_LE(stream->Outcome().consumed, item.storedData ? item.storedData->size() : bytes.size()) << c.what;
  }
}

TEST_P(ZipExtract, ArgumentChecks) {
  ZipWriter w;
  w.Add("a", "alpha");
  Opened a(GetParam(), w.Build());
  ASSERT_TRUE(a);
  ZipHandle notReader{7, a.handle()->reader};
  char buffer[8];
  EXPECT_EQ(UnzipToBuffer(nullptr, 0, buffer, 8), kZipBadArgument);
  EXPECT_EQ(UnzipToBuffer(&notReader, 0, buffer, 8), kZipNotReader);
  EXPECT_EQ(UnzipToBuffer(a.handle(), 1, buffer, 8), kZipBadArgument);
  EXPECT_EQ(UnzipToBuffer(a.handle(), -1, buffer, 8), kZipBadArgument);
  EXPECT_EQ(UnzipToBuffer(a.handle(), 0, nullptr, 8), kZipBadArgument);
  // Capacity 0 produces nothing: the item ends at once.
  EXPECT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 0), kZipOk);
  EXPECT_EQ(UnzipToBuffer(a.handle(), 0, buffer, 8), kZipMoreData);
  EXPECT_EQ(std::string(buffer, 5), "alpha");
  // Only the close-archive path releases the handle: the fake one is refused.
  EXPECT_EQ(CloseArchive(&notReader), kZipNotReader);
  EXPECT_EQ(CloseArchive(nullptr), kZipBadArgument);
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipExtract, testing::Values(Source::kFile, Source::kMemory), SourceName);

}  // namespace

}  // namespace apkinfo
