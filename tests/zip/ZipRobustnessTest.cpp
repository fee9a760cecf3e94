// One valid archive cut at every length and with each byte changed in turn:
// every operation keeps to its documented answers and nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ZipTestKit.h"

namespace apkinfo {

using namespace ziptest;

namespace {

ByteVec Sample() {
  ZipWriter w;
  ByteVec extra = ExtendedTimestamp(3, {1500000000, 1500000001});
  const ByteVec padding = ExtraBlock(0xD935, ByteVec(2, 0));  // as zipalign writes
  extra.insert(extra.end(), padding.begin(), padding.end());
  w.Add("AndroidManifest.xml", Bytes(std::string(200, 'M') + "manifest"), 8).extra = extra;
  w.Add("META-INF/CERT.RSA", "certificate bytes", 0).externalAttributes = 0x81A40000u;
  ZipEntry& d = w.Add("classes.dex", std::string(120, 'd'), 8);
  d.flags = 0x0008;
  d.comment = "entry comment";
  w.comment = Bytes("archive comment");
  return w.Build();
}

// Runs every operation on the bytes and checks each answer against the set
// the operation may give. Answers the number of items fully described.
int Exercise(Source source, const ByteVec& bytes, const std::string& what) {
  static const std::set<int32_t> openCodes = {kZipOk, kZipNoDirectory, kZipBadEndRecord};
  static const std::set<int32_t> describeCodes = {kZipOk, kZipItemDamaged, kZipExtraUnreadable, kZipNoDirectory,
                                                  kZipBadEndRecord};
  static const std::set<int32_t> unzipCodes = {kZipOk, kZipMoreData, kZipItemReadFailed};
  Opened a(source, bytes);
  EXPECT_TRUE(openCodes.count(a.status())) << what << ": open answered " << a.status();
  if (!a) return 0;
  ZipItemInfo info;
  EXPECT_EQ(GetItemInfo(a.handle(), -1, &info), kZipOk) << what;
  const int32_t count = info.index;
  int described = 0;
  for (int32_t i = 0; i < std::min(count, 8); ++i) {
    const int32_t r = GetItemInfo(a.handle(), i, &info);
    EXPECT_TRUE(describeCodes.count(r)) << what << ": item " << i << " answered " << r;
    if (r == kZipOk) {
      ++described;
      EXPECT_EQ(info.name[259], 0) << what;
    }
    ByteVec buffer(512);
    for (int call = 0; call < 4; ++call) {
      const int32_t u = UnzipToBuffer(a.handle(), i, buffer.data(), static_cast<uint32_t>(buffer.size()));
      EXPECT_TRUE(unzipCodes.count(u)) << what << ": extracting " << i << " answered " << u;
      if (u != kZipMoreData) break;
    }
  }
  EXPECT_EQ(GetItemInfo(a.handle(), count, &info), kZipBadArgument) << what;
  return described;
}

class ZipRobustness : public testing::TestWithParam<Source> {};

TEST_P(ZipRobustness, TruncatedAtEveryLength) {
  const ByteVec full = Sample();
  EXPECT_EQ(Exercise(GetParam(), full, "whole"), 3);
  for (size_t n = 0; n < full.size(); ++n) {
    ByteVec cut(full.begin(), full.begin() + static_cast<long>(n));
    Exercise(GetParam(), cut, "cut at " + std::to_string(n));
    if (HasFailure()) return;
  }
}

TEST_P(ZipRobustness, EachByteChanged) {
  const ByteVec full = Sample();
  for (size_t i = 0; i < full.size(); ++i) {
    for (uint8_t flip : {0xFF, 0x80}) {
      ByteVec changed = full;
      changed[i] ^= flip;
      Exercise(GetParam(), changed, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipRobustness, testing::Values(Source::kFile, Source::kMemory), SourceName);

}  // namespace

}  // namespace apkinfo
