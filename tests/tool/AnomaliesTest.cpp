// apkinfo scan's anomaly output, run as a subprocess: the JSON "anomalies"
// of every fixture APK equal the scan's own report in this process, the text
// form lists them under the records, and --anomalies prints them alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ToolRunner.h"
#include "parser/Scan.h"
#include "support/Paths.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace tooltest {
namespace {

// Every APK under tests/fixtures, sorted.
std::vector<std::string> FixtureAPKs() {
  std::vector<std::string> apks;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(testpaths::Fixture("")))
    if (e.is_regular_file() && e.path().extension() == ".apk") apks.push_back(e.path().string());
  std::sort(apks.begin(), apks.end());
  return apks;
}

std::vector<Anomaly> InProcess(const std::string& path) {
  std::vector<APKInfo> records;
  Diagnostics diag;
  ScanFile(reinterpret_cast<const WCHAR*>(testpaths::Wide(path).c_str()), records, {&diag});
  return diag.Items();
}

std::string Line(const std::string& path, const Anomaly& a) {
  return path + ": " + a.code + " at " + a.where + ": " + a.detail;
}

TEST(ToolAnomalies, JSONCarriesTheScansReportForEveryFixture) {
  const std::vector<std::string> apks = FixtureAPKs();
  ASSERT_GT(apks.size(), 10u);
  std::vector<std::string> args{"scan", "--json"};
  args.insert(args.end(), apks.begin(), apks.end());
  const ToolRun run = Tool(args);
  ASSERT_TRUE(run.exited);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), apks.size());
  size_t reported = 0;
  for (size_t i = 0; i < apks.size(); ++i) {
    SCOPED_TRACE(apks[i]);
    const json j = json::parse(lines[i]);
    const json& anomalies = j.at("anomalies");
    ASSERT_TRUE(anomalies.is_array());
    const std::vector<Anomaly> expected = InProcess(apks[i]);
    ASSERT_EQ(anomalies.size(), expected.size()) << lines[i];
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(anomalies[k].size(), 3u);
      EXPECT_EQ(anomalies[k].at("code"), expected[k].code);
      EXPECT_EQ(anomalies[k].at("where"), expected[k].where);
      EXPECT_EQ(anomalies[k].at("detail"), expected[k].detail);
    }
    reported += expected.size();
  }
  EXPECT_GT(reported, 0u) << "no fixture reports anything: the comparison shows nothing";
}

TEST(ToolAnomalies, TextListsThemUnderTheResult) {
  const std::string chain = Real("chain.apk"), ec = Real("ec.apk");
  const ToolRun run = Tool({"scan", chain, ec});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> anomalyLines;
  for (const std::string& l : Lines(run.out))
    if (l.rfind("  anomaly ", 0) == 0) anomalyLines.push_back(l);
  std::vector<std::string> expected;
  for (const std::string& path : {chain, ec})
    for (const Anomaly& a : InProcess(path))
      expected.push_back("  anomaly " + a.code + " at " + a.where + ": " + a.detail);
  EXPECT_EQ(anomalyLines, expected) << run.out;
  // The failed file's line comes first, its anomaly under it.
  EXPECT_NE(run.out.find(ec + ": failed: no signature file\n  anomaly apk.unread-signature-file at "),
            std::string::npos)
      << run.out;
}

TEST(ToolAnomalies, AnomaliesAloneOnePerLine) {
  const std::vector<std::string> apks = FixtureAPKs();
  std::vector<std::string> args{"scan", "--anomalies", "-j", "3"};
  args.insert(args.end(), apks.begin(), apks.end());
  const ToolRun run = Tool(args);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << "some fixtures give no record, as with scan";
  std::vector<std::string> expected;
  for (const std::string& path : apks)
    for (const Anomaly& a : InProcess(path)) expected.push_back(Line(path, a));
  EXPECT_EQ(Lines(run.out), expected);
  EXPECT_EQ(run.err, "");

  const ToolRun clean = Tool({"scan", "--anomalies", Real("sample.apk"), Real("v1v2.apk")});
  ASSERT_TRUE(clean.exited);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "");
}

// A name from the archive cannot break the one-per-line form.
TEST(ToolAnomalies, NamesFromTheArchiveStayOnTheirLine) {
  ziptest::ZipWriter w;
  w.Add("a\nb", "one");
  w.Add("a\nb", "two");
  TempDir dir;
  WriteFile(dir / "names.apk", w.Build());
  const ToolRun run = Tool({"scan", "--anomalies", dir / "names.apk"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, dir / "names.apk" + ": zip.duplicate-name at item 1 'a\\x0ab': the name of item 0 again\n");
}

TEST(ToolAnomalies, AnomaliesAndJSONExcludeEachOther) {
  const ToolRun run = Tool({"scan", "--anomalies", "--json", Real("sample.apk")});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
