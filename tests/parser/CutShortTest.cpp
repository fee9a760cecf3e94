// ParseFile on a file that is cut short, extended and written back while it
// is scanned: every call answers, false or the intact file's result, and the
// process never takes a fault.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "platform/win32.h"
#include "cloud/ResultBlob.h"
#include "support/FileCutter.h"
#include "support/Paths.h"
#include "support/TempFile.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

// The sample's manifest first, 2,000 stored items of noise, its signature
// file last: about 2 MB, whose local headers lie all through the file.
std::vector<uint8_t> LargeSignedArchive() {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", testpaths::ReadFile(testpaths::Fixture("real/manifests/sample.axml")), 8);
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> noise(1000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    w.Add("assets/noise-" + std::to_string(i) + ".bin", noise, 0);
  }
  w.Add("META-INF/RSAKEY.RSA", testpaths::ReadFile(testpaths::Fixture("real/sig/sample-RSAKEY.RSA")), 8);
  return w.Build();
}

TEST(ParseFileCutShort, AnswersWhileTheFileChanges) {
  const std::vector<uint8_t> bytes = LargeSignedArchive();
  TempFile file(bytes, ".apk");
  IAPKParser* parser = nullptr;
  ASSERT_EQ(CreateParser(&parser), S_OK);
  APKInfoBlob* intact = nullptr;
  ASSERT_TRUE(parser->ParseFile(reinterpret_cast<const APKINFO_WCHAR*>(file.WidePath().c_str()), &intact));
  const std::string key = blobKey(intact);
  parser->FreeBlob(intact);

  const uint64_t size = bytes.size();
  int failed = 0, succeeded = 0;
  {
    FileCutter cutter(file.Path(), bytes, {0, 20, size / 4, size / 2, size - 30, size - 5});
    // At least 100 scans, and on until the file has changed a few times (or
    // a few seconds have gone, on a machine too busy to run the cutter).
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100 || (cutter.Changes() < 5 && std::chrono::steady_clock::now() - start <
                                                           std::chrono::seconds(5));
         ++i) {
      APKInfoBlob* blob = nullptr;
      if (parser->ParseFile(reinterpret_cast<const APKINFO_WCHAR*>(file.WidePath().c_str()), &blob)) {
        ++succeeded;
        EXPECT_EQ(blobKey(blob), key) << "a result is the intact file's";
        parser->FreeBlob(blob);
      } else {
        ++failed;
        EXPECT_EQ(blob, nullptr);
      }
    }
    EXPECT_GT(cutter.Changes(), 0u) << "the file did change during the scans";
  }
  printf("[ cut      ] %d scans succeeded, %d failed while the file changed\n", succeeded, failed);
  parser->Release();
}

}  // namespace

}  // namespace apkinfo
