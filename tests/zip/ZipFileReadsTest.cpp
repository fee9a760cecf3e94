// The file source's calls to FileAccess: how many reads a large archive
// costs, that cached answers cost none, and what a failing read does.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>

#include "FileAccessProbe.h"
#include "ZipTestKit.h"
#include "common/Diagnostics.h"
#include "zip/ZipSource.h"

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

class ZipFileReads : public testing::Test {
 protected:
  void SetUp() override {
    probe::FailNothing();
    probe::Reset();
  }
  void TearDown() override { probe::FailNothing(); }
};

TEST_F(ZipFileReads, ReadsToDescribeTenThousandItems) {
  const int n = 10000;
  const ByteVec bytes = ManyItems(n);
  const uint64_t size = bytes.size();
  TempFile file(bytes);
  probe::Reset();
  ZipHandle* h = OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0);
  ASSERT_NE(h, nullptr);
  const probe::Counts atOpen = probe::Get();
  ZipItemInfo info;
  ASSERT_EQ(GetItemInfo(h, -1, &info), kZipOk);
  ASSERT_EQ(info.index, n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(GetItemInfo(h, i, &info), kZipOk) << i;
    ASSERT_EQ(NameOf(info), ItemName(i));
  }
  const probe::Counts total = probe::Get();
  EXPECT_EQ(CloseArchive(h), kZipOk);

  printf("[ reads    ] %d-item archive of %llu bytes: open %llu reads %llu seeks; open and describe all: "
         "%llu reads, %llu seeks, %llu bytes read\n",
         n, static_cast<unsigned long long>(size), static_cast<unsigned long long>(atOpen.reads),
         static_cast<unsigned long long>(atOpen.seeks), static_cast<unsigned long long>(total.reads),
         static_cast<unsigned long long>(total.seeks), static_cast<unsigned long long>(total.bytesRead));
  RecordProperty("reads", static_cast<int>(total.reads));
  RecordProperty("seeks", static_cast<int>(total.seeks));
  // Each block of the file is read about once: the directory, the local
  // headers and the end region each keep a window.
  const uint64_t blocks = size / ZipSource::kBlockSize + 1;
  EXPECT_LE(total.reads, blocks + 3);
  EXPECT_LE(total.seeks, total.reads + 2);
  EXPECT_LE(total.bytesRead, size + 4 * ZipSource::kBlockSize);
}

TEST_F(ZipFileReads, CachedAndCountAnswersCostNoCall) {
  TempFile file(ManyItems(3000));
  ZipHandle* h = OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0);
  ASSERT_NE(h, nullptr);
  ZipItemInfo first, again;
  ASSERT_EQ(GetItemInfo(h, 1234, &first), kZipOk);
  probe::Reset();
  ASSERT_EQ(GetItemInfo(h, 1234, &again), kZipOk);
  ASSERT_EQ(GetItemInfo(h, -1, &again), kZipOk);
  ASSERT_EQ(GetItemInfo(h, 1234, &again), kZipOk);
  EXPECT_EQ(probe::Get().reads, 0u);
  EXPECT_EQ(probe::Get().seeks, 0u);
  EXPECT_TRUE(SameBytes(first, again));
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

TEST_F(ZipFileReads, FailedReadAtOpen) {
  TempFile file(ManyItems(3));
  probe::FailReads(1);
  EXPECT_EQ(OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0), nullptr);
  EXPECT_EQ(ZipLastError.load(), kZipNoDirectory);
}

TEST_F(ZipFileReads, FailedDirectoryReadStopsTheWalker) {
  // The directory starts more than a block before the end, so reading its
  // first entry is the second read of the opening (after the end region).
  TempFile file(ManyItems(3000));
  probe::FailReads(2);
  ZipHandle* h = OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0);
  ASSERT_NE(h, nullptr) << "the first entry does not decide the opening";
  EXPECT_EQ(probe::Get().reads, 2u);
  ZipItemInfo info = Sentinel();
  EXPECT_EQ(GetItemInfo(h, 0, &info), kZipNoDirectory);
  // Reads work again, but the walker stays where the failure stopped it, and
  // does not hand out the entry it holds as a later one.
  EXPECT_EQ(GetItemInfo(h, 7, &info), kZipNoDirectory);
  EXPECT_TRUE(SameBytes(info, Sentinel()));
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

TEST_F(ZipFileReads, FailedDataReadDuringExtraction) {
  ByteVec noise(200000);
  std::mt19937 rng(5);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  ZipWriter w;
  w.Add("big.bin", noise, 0);
  w.Add("small.txt", "small");
  TempFile file(w.Build());
  ZipHandle* h = OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0);
  ASSERT_NE(h, nullptr);

  ByteVec out(noise.size());
  probe::FailReads(1);  // the local header's block
  EXPECT_EQ(UnzipToBuffer(h, 0, out.data(), 100), kZipItemReadFailed);
  ASSERT_EQ(UnzipToBuffer(h, 0, out.data(), 100), kZipMoreData) << "a new call opens the item again";
  probe::FailReads(1);  // the block after the first, in the middle of the data
  EXPECT_EQ(UnzipToBuffer(h, 0, out.data() + 100, static_cast<uint32_t>(out.size() - 100)), kZipItemReadFailed);
  // The failure closed the item; the whole of it is read afresh.
  probe::FailNothing();
  EXPECT_EQ(ExtractInChunks(h, 0, static_cast<uint32_t>(noise.size()), 65536), noise);
  ZipItemInfo info;
  ASSERT_EQ(GetItemInfo(h, 1, &info), kZipOk);
  EXPECT_EQ(NameOf(info), "small.txt");
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

// A local header that a failing read leaves unread is told apart from one
// that disagrees: the item is damaged either way, the report says which.
TEST_F(ZipFileReads, FailedLocalHeaderReadIsReported) {
  ByteVec noise(200000);
  std::mt19937 rng(7);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  ZipWriter w;
  w.Add("big.bin", noise, 0);
  w.Add("small.txt", "small");
  TempFile file(w.Build());
  Diagnostics diag;
  ZipHandle* h = OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0, &diag);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(diag.Items().empty());
  probe::FailReads(1);  // the local header's block, far from the directory's
  ZipItemInfo info = Sentinel();
  EXPECT_EQ(GetItemInfo(h, 0, &info), kZipItemDamaged);
  ASSERT_EQ(diag.Items().size(), 1u);
  EXPECT_EQ(diag.Items()[0].code, "zip.local-header-unreadable");
  EXPECT_NE(diag.Items()[0].where.find("item 0 'big.bin'"), std::string::npos) << diag.Items()[0].where;
  EXPECT_EQ(CloseArchive(h), kZipOk);
}

}  // namespace
