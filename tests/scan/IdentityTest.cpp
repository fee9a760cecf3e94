// The package's identity a scan gives from the archive it opened
// (ScanPath's withIdentity), against the one AddIdentity reads from the file
// by itself: the same for every committed package, and left to AddIdentity
// when the scan cannot open the archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/ScanOutcome.h"
#include "support/Paths.h"
#include "support/TempFile.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

std::string IdentityText(const PackageSummary& s) { return IdentityJSON(s).dump() + " error=" + s.error; }

TEST(ScanIdentity, TheScansIdentityIsTheOneReadAlone) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(testpaths::SourceDir() + "/tests/fixtures")) {
    const std::string p = e.path().string();
    if (e.is_regular_file() && (p.size() > 4 && (p.compare(p.size() - 4, 4, ".apk") == 0 ||
                                                 p.compare(p.size() - 5, 5, ".apks") == 0)))
      paths.push_back(p);
  }
  ASSERT_GT(paths.size(), 40u);
  size_t fromTheScan = 0;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    ScanOutcome alone = ScanPath(p, SIZE_MAX, true, true);
    AddIdentity(alone, p);
    ScanOutcome scanned = ScanPath(p, SIZE_MAX, true, true, true);
    if (scanned.apk) ++fromTheScan;
    AddIdentity(scanned, p);
    ASSERT_TRUE(alone.apk && scanned.apk);
    EXPECT_EQ(IdentityText(*scanned.apk), IdentityText(*alone.apk));
  }
  EXPECT_GT(fromTheScan, paths.size() / 2) << "most identities come from the scan's archive";
}

TEST(ScanIdentity, AnArchiveTheScanCannotOpenIsReadAlone) {
  TempFile notZip(ziptest::Bytes("not an archive at all"));
  ScanOutcome s = ScanPath(notZip.Path(), SIZE_MAX, true, true, true);
  EXPECT_FALSE(s.apk) << "no archive was opened";
  AddIdentity(s, notZip.Path());
  ASSERT_TRUE(s.apk);
  EXPECT_FALSE(s.apk->error.empty());
}

}  // namespace

}  // namespace apkinfo
