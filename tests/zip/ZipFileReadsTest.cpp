// What a file source asks of its file, counted through a counting opener in
// front of each of the module's two openers: how many read calls a large
// archive costs, that no byte is read twice whatever the order of the calls,
// that the data between local headers is not read when nothing asks for it,
// what a failing read does, and a file cut short while it is read.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ZipTestKit.h"
#include "android/APKArchive.h"
#include "zip/ArchiveSource.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "signing/APKSigning.h"
#include "support/CountingOpener.h"
#include "zip/ZipSource.h"

namespace apkinfo {

using namespace ziptest;

namespace {

std::string ItemName(int i) {
  char name[32];
  snprintf(name, sizeof name, "assets/file-%05d.txt", i);
  return name;
}

// Small items as in a large APK; every tenth deflated.
ByteVec ManyItems(int count) {
  ZipWriter w;
  for (int i = 0; i < count; ++i)
    w.Add(ItemName(i), "content of item " + std::to_string(i), i % 10 == 0 ? 8 : 0);
  return w.Build();
}

ByteVec Noise(size_t n, unsigned seed) {
  ByteVec noise(n);
  std::mt19937 rng(seed);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  return noise;
}

// Small items with large stored ones among them (far larger than the gap a
// read goes through), and a stored item of 80 KiB last, so that the large
// ones lie outside the end region the opening reads; under 256 KiB in all,
// what a file source holds.
constexpr size_t kBigItem = 24000;
ByteVec MixedItems() {
  ZipWriter w;
  for (int i = 0; i < 30; ++i) {
    if (i % 5 == 2)
      w.Add("big-" + std::to_string(i) + ".bin", Noise(kBigItem, static_cast<unsigned>(i)), 0);
    else
      w.Add(ItemName(i), "content of item " + std::to_string(i), i % 2 == 0 ? 8 : 0);
  }
  w.Add("tail.bin", Noise(80000, 99), 0);
  return w.Build();
}

// Where each item's local header and data lie, by walking the local headers
// from the start.
struct LocalItem {
  uint64_t header, data, end;
  uint16_t method;
  uint32_t size;  // uncompressed
};

std::vector<LocalItem> LocalLayout(const ByteVec& zip) {
  std::vector<LocalItem> items;
  uint64_t at = 0;
  while (zip.size() - at >= 30 && bytes::LoadLE32(zip.data() + at) == 0x04034B50) {
    const uint64_t data = at + 30 + bytes::LoadLE16(zip.data() + at + 26) + bytes::LoadLE16(zip.data() + at + 28);
    const uint64_t end = data + bytes::LoadLE32(zip.data() + at + 18);
    items.push_back({at, data, end, bytes::LoadLE16(zip.data() + at + 8), bytes::LoadLE32(zip.data() + at + 22)});
    at = end;
  }
  return items;
}

struct OpenerCase {
  const char* name;
  FileOpener& (*opener)();
};

void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }

const OpenerCase kOpeners[] = {
    {"FileAccess", &FileAccessOpener},
    {"System", &SystemFileOpener},
};

class ZipFileReads : public testing::TestWithParam<OpenerCase> {
 protected:
  ZipFileReads() : counting(GetParam().opener()) {}
  ZipHandle* Open(const TempFile& file, Diagnostics* diag = nullptr) {
    return OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0, diag, nullptr, &counting);
  }
  CountingOpener counting;
};

TEST_P(ZipFileReads, TenThousandItemsAreReadOnce) {
  const int n = 10000;
  const ByteVec bytes = ManyItems(n);
  TempFile file(bytes);
  ZipHandle* h = Open(file);
  ASSERT_NE(h, nullptr);
  const CountingOpener::Counts atOpen = counting.Get();
  ZipItemInfo info;
  ASSERT_EQ(GetItemInfo(h, -1, &info), kZipOk);
  ASSERT_EQ(info.index, n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(GetItemInfo(h, i, &info), kZipOk) << i;
    ASSERT_EQ(NameOf(info), ItemName(i));
  }
  const CountingOpener::Counts total = counting.Get();
  // A second reading's look at every entry is answered from what the walk
  // holds, with no read call and no walk of its own.
  ZipDirectoryEntry entry;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(GetDirectoryEntry(h, i, &entry), kZipOk) << i;
    ASSERT_EQ(std::string(entry.name, entry.fields.nameLength), ItemName(i));
  }
  EXPECT_EQ(counting.Get().reads, total.reads);
  EXPECT_EQ(CloseArchive(h), kZipOk);

  printf("[ reads    ] %s: %d-item archive of %zu bytes: open %llu reads; open and describe all: "
         "%llu reads, %llu bytes\n",
         GetParam().name, n, bytes.size(), static_cast<unsigned long long>(atOpen.reads),
         static_cast<unsigned long long>(total.reads), static_cast<unsigned long long>(total.bytes));
  RecordProperty("reads", static_cast<int>(total.reads));
  RecordProperty("bytes", static_cast<int>(total.bytes));
  EXPECT_EQ(total.bytesAgain, 0u);
  EXPECT_LE(total.bytes, bytes.size());
  // The items are small and close together: their headers come many to a read.
  EXPECT_LE(total.reads, static_cast<uint64_t>(n) / 10);
}

// Every order of describing and extracting reads each byte at most once.
TEST_P(ZipFileReads, NoByteIsReadTwiceInAnyOrder) {
  const ByteVec bytes = MixedItems();
  const std::vector<LocalItem> layout = LocalLayout(bytes);
  const int n = static_cast<int>(layout.size());
  ASSERT_EQ(n, 31);
  ASSERT_LT(bytes.size(), ZipSource::kRingSize) << "the source holds all of it";
  TempFile file(bytes);
  std::vector<int> forward(n);
  for (int i = 0; i < n; ++i) forward[i] = i;
  std::vector<int> backward(forward.rbegin(), forward.rend());
  std::vector<int> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  struct Order {
    const char* name;
    std::vector<int> items;
    bool extractFirst;  // extract each item before describing it
  } orders[] = {
      {"forward", forward, false},
      {"backward", backward, false},
      {"shuffled", shuffled, false},
      {"extract, then describe", shuffled, true},
  };
  for (const Order& order : orders) {
    for (bool reporting : {false, true}) {
      SCOPED_TRACE(std::string(order.name) + (reporting ? ", with a sink" : ""));
      counting.Reset();
      Diagnostics diag;
      ZipHandle* h = Open(file, reporting ? &diag : nullptr);
      ASSERT_NE(h, nullptr);
      ZipItemInfo info;
      for (int i : order.items) {
        const uint32_t size = layout[i].size;
        if (order.extractFirst) ExtractInChunks(h, i, size, 65536);
        ASSERT_EQ(GetItemInfo(h, i, &info), kZipOk);
        if (!order.extractFirst) ExtractInChunks(h, i, size, 16384);
        ASSERT_EQ(GetItemInfo(h, i, &info), kZipOk);
      }
      EXPECT_EQ(CloseArchive(h), kZipOk);
      const CountingOpener::Counts c = counting.Get();
      EXPECT_EQ(c.bytesAgain, 0u);
      EXPECT_EQ(c.bytes, bytes.size()) << "every byte is needed here, and read once";
    }
  }
  // The scan's reading, then Android's view and the signing view of the same
  // open archive, read through its source: still no byte twice, whether
  // Android's view walks the directory itself or takes the entries from
  // the scan's reader.
  for (bool fromReader : {false, true}) {
    SCOPED_TRACE(fromReader ? "one pass, entries from the reader" : "one pass");
    counting.Reset();
    ZipHandle* h = Open(file);
    ASSERT_NE(h, nullptr);
    ZipItemInfo info;
    for (int i : shuffled) {
      ASSERT_EQ(GetItemInfo(h, i, &info), kZipOk);
      ExtractInChunks(h, i, layout[i].size, 65536);
    }
    ArchiveSource through(h);
    APKArchive android;
    ASSERT_TRUE((fromReader ? android.Open(&through, h) : android.Open(&through)).ok());
    ASSERT_EQ(android.Entries().size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> out;
      EXPECT_TRUE(android.Extract(static_cast<size_t>(i), 0x100000, &out).ok()) << i;
    }
    SigningOptions options;
    options.verify = true;
    const SigningReport report = ReadAPKSigning(through, options, nullptr);
    EXPECT_TRUE(report.error.empty()) << report.error;
    EXPECT_EQ(CloseArchive(h), kZipOk);
    const CountingOpener::Counts c = counting.Get();
    EXPECT_EQ(c.bytesAgain, 0u);
    EXPECT_EQ(c.bytes, bytes.size());
  }
}

// Describing items reads their local headers, not the data between them.
TEST_P(ZipFileReads, DescribingReadsNoLargeItemData) {
  const ByteVec bytes = MixedItems();
  const std::vector<LocalItem> layout = LocalLayout(bytes);
  TempFile file(bytes);
  ZipHandle* h = Open(file);
  ASSERT_NE(h, nullptr);
  ZipItemInfo info;
  for (size_t i = 0; i < layout.size(); ++i) ASSERT_EQ(GetItemInfo(h, static_cast<int32_t>(i), &info), kZipOk);
  int large = 0;
  for (const LocalItem& item : layout) {
    if (item.end - item.data != kBigItem) continue;  // the tail lies partly in the end region
    ++large;
    // At most the few bytes past a header read in case its extra field is
    // padded.
    EXPECT_LE(counting.BytesIn(item.data, item.end), 4u) << "item data at " << item.data;
  }
  EXPECT_EQ(large, 6);
  // Extracting one reads its data once, whole.
  const LocalItem& big = layout[2];
  ASSERT_EQ(ExtractInChunks(h, 2, big.size, 100000).size(), big.size);
  EXPECT_EQ(counting.BytesIn(big.data, big.end), big.end - big.data);
  EXPECT_EQ(counting.Get().bytesAgain, 0u);
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

TEST_P(ZipFileReads, CachedAndCountAnswersCostNoCall) {
  TempFile file(ManyItems(3000));
  ZipHandle* h = Open(file);
  ASSERT_NE(h, nullptr);
  ZipItemInfo first, again;
  ASSERT_EQ(GetItemInfo(h, 1234, &first), kZipOk);
  counting.Reset();
  ASSERT_EQ(GetItemInfo(h, 1234, &again), kZipOk);
  ASSERT_EQ(GetItemInfo(h, -1, &again), kZipOk);
  ASSERT_EQ(GetItemInfo(h, 1234, &again), kZipOk);
  EXPECT_EQ(counting.Get().reads, 0u);
  EXPECT_TRUE(SameBytes(first, again));
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

TEST_P(ZipFileReads, FailedReadAtOpen) {
  TempFile file(ManyItems(3));
  counting.FailReads(1);
  EXPECT_EQ(Open(file), nullptr);
  EXPECT_EQ(ZipLastError.load(), kZipNoDirectory);
}

TEST_P(ZipFileReads, FailedDirectoryReadStopsTheWalker) {
  // The directory starts more than 64 KiB before the end, so reading its
  // first entry is the second read of the opening (after the end region).
  TempFile file(ManyItems(3000));
  counting.FailReads(2);
  ZipHandle* h = Open(file);
  ASSERT_NE(h, nullptr) << "the first entry does not decide the opening";
  EXPECT_EQ(counting.Get().reads, 2u);
  ZipItemInfo info = Sentinel();
  EXPECT_EQ(GetItemInfo(h, 0, &info), kZipNoDirectory);
  // Reads work again, but the walker stays where the failure stopped it, and
  // does not hand out the entry it holds as a later one.
  EXPECT_EQ(GetItemInfo(h, 7, &info), kZipNoDirectory);
  EXPECT_TRUE(SameBytes(info, Sentinel()));
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

TEST_P(ZipFileReads, FailedDataReadDuringExtraction) {
  const ByteVec noise = Noise(200000, 5);
  ZipWriter w;
  w.Add("big.bin", noise, 0);
  w.Add("small.txt", "small");
  TempFile file(w.Build());
  ZipHandle* h = Open(file);
  ASSERT_NE(h, nullptr);

  ByteVec out(noise.size());
  counting.FailReads(1);  // the local header's
  EXPECT_EQ(UnzipToBuffer(h, 0, out.data(), 100), kZipItemReadFailed);
  ASSERT_EQ(UnzipToBuffer(h, 0, out.data(), 100), kZipMoreData) << "a new call opens the item again";
  counting.FailReads(1);  // past the first 64 KiB of the data, which the stream read when it opened
  EXPECT_EQ(UnzipToBuffer(h, 0, out.data() + 100, static_cast<uint32_t>(out.size() - 100)), kZipItemReadFailed);
  // The failure closed the item; the whole of it is read afresh, from what
  // the source holds and what it still lacks.
  EXPECT_EQ(ExtractInChunks(h, 0, static_cast<uint32_t>(noise.size()), 65536), noise);
  ZipItemInfo info;
  ASSERT_EQ(GetItemInfo(h, 1, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "small.txt");
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

// A local header that a failing read leaves unread is told apart from one
// that disagrees: the item is damaged either way, the report says which.
TEST_P(ZipFileReads, FailedLocalHeaderReadIsReported) {
  ZipWriter w;
  w.Add("big.bin", Noise(200000, 7), 0);
  w.Add("small.txt", "small");
  TempFile file(w.Build());
  Diagnostics diag;
  ZipHandle* h = Open(file, &diag);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(diag.Items().empty());
  counting.FailReads(1);  // the local header's, far from the directory's
  ZipItemInfo info = Sentinel();
  EXPECT_EQ(GetItemInfo(h, 0, &info), kZipItemDamaged);
  ASSERT_EQ(diag.Items().size(), 1u);
  EXPECT_EQ(diag.Items()[0].code, "zip.local-header-unreadable");
  EXPECT_NE(diag.Items()[0].where.find("item 0 'big.bin'"), std::string::npos) << diag.Items()[0].where;
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

// The file is cut short once the directory has been read: what lies past the
// cut no longer arrives, and every call answers a code (no fault).
TEST_P(ZipFileReads, FileCutShortWhileRead) {
  const ByteVec bytes = MixedItems();
  const std::vector<LocalItem> layout = LocalLayout(bytes);
  for (uint64_t cut : {uint64_t{0}, layout[5].data + 100, layout[12].header + 10, layout[20].end}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TempFile file(bytes);
    counting.Reset();
    ZipHandle* h = Open(file);
    ASSERT_NE(h, nullptr);
    std::filesystem::resize_file(file.Path(), cut);
    int described = 0, extracted = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
      ZipItemInfo info;
      const int32_t code = GetItemInfo(h, static_cast<int32_t>(i), &info);
      if (code != kZipOk) {
        EXPECT_TRUE(code == kZipItemDamaged || code == kZipExtraUnreadable) << i << ": " << code;
        continue;
      }
      ++described;
      ByteVec out(layout[i].size);
      const int32_t unzip = UnzipToBuffer(h, static_cast<int32_t>(i), out.data(), static_cast<uint32_t>(out.size()));
      EXPECT_TRUE(unzip == kZipMoreData || unzip == kZipOk || unzip == kZipItemReadFailed) << i << ": " << unzip;
      // Whatever was read before the cut is still served, and is the item's.
      if (unzip == kZipMoreData && layout[i].end <= cut) {
        ++extracted;
        if (layout[i].method == 0) {
          EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layout[i].data)));
        }
      }
    }
    EXPECT_EQ(CloseArchive(h), kZipOk);
    // Items wholly before the cut are described and extracted.
    const int before = static_cast<int>(
        std::count_if(layout.begin(), layout.end(), [cut](const LocalItem& it) { return it.end <= cut; }));
    EXPECT_GE(described, before);
    EXPECT_GE(extracted, before);
    EXPECT_EQ(counting.Get().bytesAgain, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Openers, ZipFileReads, testing::ValuesIn(kOpeners),
                         [](const testing::TestParamInfo<OpenerCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace apkinfo
