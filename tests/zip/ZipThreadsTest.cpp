// Handles on different threads share nothing but ZipLastError, which every
// operation writes; under ThreadSanitizer this shows the writes do not race.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZipTestKit.h"

namespace apkinfo {

using namespace ziptest;

namespace {

TEST(ZipThreads, HandlesOnManyThreads) {
  ZipWriter w;
  for (int i = 0; i < 20; ++i) w.Add("item" + std::to_string(i), std::string(100 + i, 'a' + i % 26), i % 2 ? 8 : 0);
  const ByteVec good = w.Build();
  const ByteVec bad = EmptyArchive();
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const ByteVec& bytes = (t + round) % 3 ? good : bad;
        int32_t status = 1;
        ZipHandle* h =
            OpenArchive(kZipSourceMemory, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &status);
        if ((h != nullptr) != (&bytes == &good) || status != (h ? kZipOk : kZipNoDirectory)) ++failures[t];
        if (h == nullptr) continue;
        for (int32_t i = 0; i < 20; ++i) {
          ZipItemInfo info;
          char buffer[200];
          if (GetItemInfo(h, i, &info) != kZipOk || info.uncompressedSize != 100 + i) ++failures[t];
          if (UnzipToBuffer(h, i, buffer, sizeof buffer) != kZipMoreData || buffer[0] != 'a' + i % 26) ++failures[t];
        }
        CloseArchive(h);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  const int32_t last = ZipLastError.load();
  EXPECT_TRUE(last == kZipOk || last == kZipNoDirectory) << last;
}

}  // namespace

}  // namespace apkinfo
