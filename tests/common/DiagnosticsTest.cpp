// The sink's per-code bound: each code listed kPerCode times as reports
// arrive, the rest counted, and the counts concluded in one entry per code.
#include <gtest/gtest.h>

#include <string>

#include "common/Diagnostics.h"

namespace apkinfo {

namespace {

size_t Listed(const Diagnostics& d, const std::string& code) {
  size_t n = 0;
  for (const Anomaly& a : d.Items()) n += a.code == code;
  return n;
}

TEST(Diagnostics, EachCodeIsListedUpToTheBoundAndCountedBeyond) {
  Diagnostics d;
  for (size_t i = 0; i < 1000; ++i) d.Report("a.flood", "offset " + std::to_string(i), "again");
  d.Report("b.once", "here", "once");
  EXPECT_EQ(Listed(d, "a.flood"), Diagnostics::kPerCode);
  EXPECT_EQ(d.Items().back().code, "b.once") << "another code is listed after a flood";
  EXPECT_EQ(d.Items()[Diagnostics::kPerCode - 1].where, "offset 31") << "the first ones are kept";
  EXPECT_EQ(d.Omitted("a.flood"), 1000 - Diagnostics::kPerCode);
  EXPECT_EQ(d.Omitted("b.once"), 0u);
  EXPECT_TRUE(d.Has("a.flood"));
  EXPECT_FALSE(d.Has("c.never"));
}

TEST(Diagnostics, CountedTellsACallerToBuildNothing) {
  Diagnostics d;
  size_t built = 0;
  for (size_t i = 0; i < 100; ++i) {
    if (d.Counted("x.code")) continue;
    ++built;
    d.Report("x.code", "w", "d");
  }
  EXPECT_EQ(built, Diagnostics::kPerCode);
  EXPECT_EQ(d.Omitted("x.code"), 100 - Diagnostics::kPerCode);
  EXPECT_FALSE(d.Has("y.code"));
  EXPECT_FALSE(d.Counted("y.code")) << "a new code is listed";
}

TEST(Diagnostics, ConcludeAddsOneEntryPerCodeCutShort) {
  Diagnostics d;
  for (int i = 0; i < 40; ++i) d.Report("a.code", "w", "d");
  for (int i = 0; i < 3; ++i) d.Report("b.code", "w", "d");
  d.CountOmitted("c.relayed", 5);
  d.CountOmitted("a.code", 2);
  d.Conclude("archive");
  ASSERT_EQ(d.Items().size(), Diagnostics::kPerCode + 3 + 2);
  const Anomaly& a = d.Items()[Diagnostics::kPerCode + 3];
  EXPECT_EQ(a.code, "a.code");
  EXPECT_EQ(a.where, "archive");
  EXPECT_EQ(a.detail, "10 more like this not listed");
  EXPECT_EQ(d.Items().back().code, "c.relayed");
  EXPECT_EQ(d.Items().back().detail, "5 more like this not listed");
  EXPECT_EQ(d.Omitted("a.code"), 0u);
  // Nothing new, nothing more to conclude; later floods are counted afresh.
  d.Conclude("archive");
  EXPECT_EQ(d.Items().size(), Diagnostics::kPerCode + 5);
  d.Report("a.code", "w", "d");
  EXPECT_EQ(d.Omitted("a.code"), 1u);
}

}  // namespace

}  // namespace apkinfo
