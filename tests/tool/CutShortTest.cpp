// apkinfo scan on files that are cut short, extended and written back while
// they are scanned: the tool always exits with a status (0 or 1) and never
// dies of a signal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "support/FileCutter.h"
#include "support/Paths.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace tooltest {
namespace {

TEST(ToolCutShort, ExitsWithAStatusWhileTheFilesChange) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", testpaths::ReadFile(testpaths::Fixture("real/manifests/sample.axml")), 8);
  std::mt19937 rng(13);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> noise(1000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    w.Add("assets/noise-" + std::to_string(i) + ".bin", noise, 0);
  }
  w.Add("META-INF/RSAKEY.RSA", testpaths::ReadFile(testpaths::Fixture("real/sig/sample-RSAKEY.RSA")), 8);
  const std::vector<uint8_t> bytes = w.Build();
  TempDir dir;
  const std::string path = dir / "changing.apk";
  WriteFile(path, bytes);
  const uint64_t size = bytes.size();
  FileCutter cutter(path, bytes, {0, size / 3, size / 2, size - 30});
  std::vector<std::string> args{"scan", "--json"};
  for (int i = 0; i < 40; ++i) args.push_back(path);
  for (int run = 0; run < 5; ++run) {
    const ToolRun r = Tool(args);
    ASSERT_TRUE(r.exited) << "the tool died of a signal";
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
    EXPECT_EQ(Lines(r.out).size(), 40u) << "one result per input";
  }
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
