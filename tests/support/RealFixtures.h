// The real APKs of tests/fixtures/real (made by its make.sh with Debian's
// Android tools) and what scanning each must give, read from its expected.tsv.
#ifndef APKINFO_TESTS_SUPPORT_REALFIXTURES_H
#define APKINFO_TESTS_SUPPORT_REALFIXTURES_H

#include <string>
#include <vector>

namespace apkinfo {

namespace realfixtures {

enum class RowKind {
  Record,   // a signature file the scan reads: one record, in item order
  Ignored,  // a signature file the scan does not read (META-INF/*.EC)
  Fail,     // the scan of the whole APK fails; the note says why
};

// One line of expected.tsv. Text fields are UTF-8 bytes; "-" marks a field
// that a Fail row does not have (item, file, certDigest).
struct ExpectedRow {
  std::string apk;          // file name in tests/fixtures/real
  RowKind kind = RowKind::Fail;
  std::string item;         // the signature file's zip item name
  std::string file;         // that item extracted, relative to tests/fixtures/real
  std::string manifest;     // the APK's binary AndroidManifest.xml, relative
  std::string packageName;  // as the module delivers it (UTF-8)
  std::string versionCode;  // as the module renders it: digits, 0x%8.8x, or "0" when missing
  std::string certDigest;   // MD5 of the first certificate's DER, lower-case hex
  std::string note;
};

// One APK with its rows, in file order.
struct ExpectedAPK {
  std::string apk;
  std::string manifest;
  std::string packageName;
  std::string versionCode;
  bool scanSucceeds = false;           // at least one Record row
  std::string failure;                 // the Fail row's note, when the scan fails
  std::vector<ExpectedRow> records;    // the Record rows, in item order
  std::vector<ExpectedRow> ignored;    // the Ignored rows
};

// tests/fixtures/real/<relative>.
std::string RealFixture(const std::string& relative);

// Every row of expected.tsv in file order, comment lines skipped. A line with
// the wrong number of fields or an unknown kind fails the calling test. list:
// another list of the same form, relative to tests/fixtures/real (the npm
// fixtures' npm/expected.tsv, whose rows name no extracted file).
std::vector<ExpectedRow> LoadExpectedRows(const std::string& list = "expected.tsv");

// The rows grouped by APK, APKs in order of first appearance.
std::vector<ExpectedAPK> LoadExpectedAPKs(const std::string& list = "expected.tsv");

// The file name of the bundled sample that scripts/run scans.
inline const char* SampleAPK() { return "sample.apk"; }

}  // namespace realfixtures

}  // namespace apkinfo

#endif
