// The committed real fixtures agree with their list: every APK and every
// extracted file that expected.tsv names is there and is what it claims to be,
// and nothing in the folder is left unlisted. The module's own results on
// these files are checked by the tests of the readers and of the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"

namespace apkinfo {

namespace {

using realfixtures::ExpectedAPK;
using realfixtures::ExpectedRow;
using realfixtures::RealFixture;
using realfixtures::RowKind;

bool IsLowerHex32(const std::string& s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool Contains(const std::vector<unsigned char>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

TEST(RealFixtures, ListIsWellFormed) {
  std::vector<ExpectedRow> rows = realfixtures::LoadExpectedRows();
  ASSERT_FALSE(rows.empty());
  std::set<std::string> finished;  // APKs whose rows have ended
  std::string current;
  for (const ExpectedRow& row : rows) {
    SCOPED_TRACE(row.apk + " " + row.item);
    if (row.apk != current) {
      EXPECT_EQ(finished.count(row.apk), 0u) << "rows of one APK must stand together";
      if (!current.empty()) finished.insert(current);
      current = row.apk;
    }
    EXPECT_EQ(Extension(row.apk), ".apk");
    EXPECT_FALSE(row.packageName.empty());
    EXPECT_FALSE(row.versionCode.empty());
    if (row.kind == RowKind::Fail) {
      EXPECT_EQ(row.item, "-");
      EXPECT_EQ(row.file, "-");
      EXPECT_EQ(row.certDigest, "-");
      EXPECT_FALSE(row.note.empty()) << "a failing APK says why";
    } else {
      EXPECT_EQ(row.item.compare(0, 9, "META-INF/"), 0);
      EXPECT_EQ(row.file.compare(0, 4, "sig/"), 0);
      EXPECT_EQ(Extension(row.file), Extension(row.item));
      EXPECT_TRUE(IsLowerHex32(row.certDigest)) << row.certDigest;
      const std::string ext = Extension(row.item);
      if (row.kind == RowKind::Record) {
        EXPECT_TRUE(ext == ".RSA" || ext == ".DSA") << "the scan reads only .RSA and .DSA files";
      } else {
        EXPECT_TRUE(ext != ".RSA" && ext != ".DSA") << "an ignored file must not be one the scan reads";
      }
    }
  }
}

TEST(RealFixtures, RowsOfOneAPKAgree) {
  const std::vector<ExpectedRow> rows = realfixtures::LoadExpectedRows();
  for (const ExpectedAPK& apk : realfixtures::LoadExpectedAPKs()) {
    SCOPED_TRACE(apk.apk);
    size_t failRows = 0;
    for (const ExpectedRow& row : rows) {
      if (row.apk != apk.apk) continue;
      EXPECT_EQ(row.manifest, apk.manifest);
      EXPECT_EQ(row.packageName, apk.packageName);
      EXPECT_EQ(row.versionCode, apk.versionCode);
      if (row.kind == RowKind::Fail) ++failRows;
    }
    EXPECT_EQ(failRows, apk.scanSucceeds ? 0u : 1u) << "an APK has records or exactly one failure";
  }
}

TEST(RealFixtures, SampleIsAGoodRSAAPK) {
  bool found = false;
  for (const ExpectedAPK& apk : realfixtures::LoadExpectedAPKs()) {
    if (apk.apk != realfixtures::SampleAPK()) continue;
    found = true;
    EXPECT_TRUE(apk.scanSucceeds);
    ASSERT_FALSE(apk.records.empty());
    EXPECT_EQ(Extension(apk.records[0].item), ".RSA");
  }
  EXPECT_TRUE(found) << realfixtures::SampleAPK() << " is not listed";
}

TEST(RealFixtures, EveryListedAPKIsAZipNamingItsSignatureFiles) {
  for (const ExpectedAPK& apk : realfixtures::LoadExpectedAPKs()) {
    SCOPED_TRACE(apk.apk);
    const std::vector<unsigned char> bytes = testpaths::ReadFile(RealFixture(apk.apk));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes::LoadLE32(bytes.data()), 0x04034b50u) << "not a zip local header";
    EXPECT_TRUE(Contains(bytes, "AndroidManifest.xml"));
    for (const ExpectedRow& row : apk.records) EXPECT_TRUE(Contains(bytes, row.item)) << row.item;
    for (const ExpectedRow& row : apk.ignored) EXPECT_TRUE(Contains(bytes, row.item)) << row.item;
  }
}

TEST(RealFixtures, SignatureFilesAreExtracted) {
  for (const ExpectedRow& row : realfixtures::LoadExpectedRows()) {
    if (row.kind == RowKind::Fail) continue;
    SCOPED_TRACE(row.file);
    const std::vector<unsigned char> bytes = testpaths::ReadFile(RealFixture(row.file));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x30) << "a PKCS#7 ContentInfo starts with a SEQUENCE";
    EXPECT_LE(bytes.size(), 65536u) << "larger than a signature file the scan accepts";
  }
}

TEST(RealFixtures, ManifestsAreExtracted) {
  for (const ExpectedAPK& apk : realfixtures::LoadExpectedAPKs()) {
    SCOPED_TRACE(apk.manifest);
    const std::vector<unsigned char> bytes = testpaths::ReadFile(RealFixture(apk.manifest));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes::LoadLE16(bytes.data()), 0x0003u) << "not a binary XML document chunk";
    EXPECT_EQ(bytes::LoadLE16(bytes.data() + 2), 8u);
    EXPECT_EQ(bytes::LoadLE32(bytes.data() + 4), bytes.size()) << "document size differs from the file's";
  }
}

TEST(RealFixtures, NothingInTheFolderIsUnlisted) {
  std::set<std::string> listed;
  for (const ExpectedRow& row : realfixtures::LoadExpectedRows()) {
    listed.insert(row.apk);
    listed.insert(row.manifest);
    if (row.file != "-") listed.insert(row.file);
  }
  namespace fs = std::filesystem;
  const fs::path root = RealFixture("");
  size_t seen = 0;
  for (const char* dir : {"", "sig", "manifests"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(root / dir)) {
      const std::string name = e.path().filename().string();
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || ext == ".txt" || ext == ".sh" || ext == ".md" || ext == ".tsv") continue;
      const std::string relative = std::string(dir).empty() ? name : std::string(dir) + "/" + name;
      ++seen;
      EXPECT_EQ(listed.count(relative), 1u) << relative << " is in the folder but not in expected.tsv";
    }
  }
  EXPECT_EQ(seen, listed.size()) << "expected.tsv names files that are not in the folder";
}

}  // namespace

}  // namespace apkinfo
