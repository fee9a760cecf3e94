// apkinfo scan end to end: JSON Lines against the real fixtures' expected
// records, the text form, threads against one thread, directory walks, and
// blobs against the interface's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "ToolHost.h"
#include "ToolRunner.h"
#include "support/RealFixtures.h"

namespace apkinfo {

namespace fs = std::filesystem;
using nlohmann::json;
using realfixtures::ExpectedAPK;

namespace tooltest {
namespace {

std::vector<json> JSONLines(const std::string& out) {
  std::vector<json> objects;
  for (const std::string& line : Lines(out)) {
    try {
      objects.push_back(json::parse(line));
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not a JSON line (" << e.what() << "): " << line;
    }
  }
  return objects;
}

TEST(ToolScan, JSONRecordsMatchTheRealFixtures) {
  std::vector<ExpectedAPK> apks = realfixtures::LoadExpectedAPKs();
  ASSERT_FALSE(apks.empty());
  std::vector<std::string> args{"scan", "--json"};
  for (const ExpectedAPK& apk : apks) args.push_back(Real(apk.apk));

  ToolRun run = Tool(args);
  ASSERT_TRUE(run.exited);
  bool someFail = std::any_of(apks.begin(), apks.end(), [](const ExpectedAPK& a) { return !a.scanSucceeds; });
  EXPECT_EQ(run.status, someFail ? 1 : 0);
  EXPECT_EQ(run.err, "") << "a file that is read but fails is a result, not an error";

  std::vector<json> lines = JSONLines(run.out);
  ASSERT_EQ(lines.size(), apks.size());
  for (size_t i = 0; i < apks.size(); ++i) {
    const ExpectedAPK& apk = apks[i];
    const json& j = lines[i];
    SCOPED_TRACE(apk.apk);
    // The fields in the documented order.
    std::vector<std::string> keys;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(Lines(run.out)[i]);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    if (apk.scanSucceeds) {
      EXPECT_EQ(keys, (std::vector<std::string>{"format", "path", "ok", "apk", "records", "anomalies"}));
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"format", "path", "ok", "apk", "records", "error", "anomalies"}));
    }
    EXPECT_EQ(j.at("path"), Real(apk.apk));
    EXPECT_EQ(j.at("ok"), apk.scanSucceeds);
    const json& records = j.at("records");
    ASSERT_EQ(records.size(), apk.records.size());
    for (size_t k = 0; k < records.size(); ++k) {
      const realfixtures::ExpectedRow& row = apk.records[k];
      EXPECT_EQ(records[k].at("packageName"), row.packageName);
      EXPECT_EQ(records[k].at("versionCode"), row.versionCode);
      EXPECT_EQ(records[k].at("certDigest"), row.certDigest);
      EXPECT_EQ(records[k].at("key"), KeyOf(row.packageName, row.versionCode, row.certDigest));
    }
    if (!apk.scanSucceeds) {
      EXPECT_EQ(j.at("error"), apk.failure);
    }
  }
}

TEST(ToolScan, TextBlockOfTheSample) {
  ToolRun run = Tool({"scan", Real("two-signers.apk"), Real("unsigned.apk")});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  std::string k1 = KeyOf("com.example.twosigners", "7", "5622f61a77944e4bd9b210db2a940eff");
  std::string k2 = KeyOf("com.example.twosigners", "7", "7f2790749477824df161683d43ce4b74");
  EXPECT_EQ(run.out, Real("two-signers.apk") + ": 2 records\n"
                         "  record 1\n"
                         "    key          " + k1 + "\n"
                         "    packageName  com.example.twosigners\n"
                         "    versionCode  7\n"
                         "    certDigest   5622f61a77944e4bd9b210db2a940eff\n"
                         "  record 2\n"
                         "    key          " + k2 + "\n"
                         "    packageName  com.example.twosigners\n"
                         "    versionCode  7\n"
                         "    certDigest   7f2790749477824df161683d43ce4b74\n" +
                         Real("unsigned.apk") + ": failed: no signature file\n");
  EXPECT_EQ(run.err, "");
}

TEST(ToolScan, AllGoodInputsExitZero) {
  ToolRun run = Tool({"scan", "--json", Real("sample.apk"), Real("nonascii.apk")});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  std::vector<json> lines = JSONLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  // Written as UTF-8, not as \u escapes.
  EXPECT_NE(run.out.find("com.ex\xC3\xA4mple.\xE5\xBA\x94\xE7\x94\xA8"), std::string::npos);
}

// A directory of many copies of every real APK and damaged files of several
// kinds, some in a subdirectory.
void MakeMixedTree(const TempDir& dir) {
  std::vector<ExpectedAPK> apks = realfixtures::LoadExpectedAPKs();
  std::vector<uint8_t> sample = testpaths::ReadFile(Real("sample.apk"));
  fs::create_directories(dir / "sub/deeper");
  for (int copy = 0; copy < 6; ++copy) {
    for (const ExpectedAPK& apk : apks) {
      std::string where = copy % 2 == 0 ? dir.path() : dir / "sub";
      fs::copy_file(Real(apk.apk), where + "/" + std::to_string(copy) + "-" + apk.apk);
    }
  }
  for (size_t cut : {size_t{0}, size_t{3}, size_t{30}, sample.size() / 2, sample.size() - 1}) {
    WriteFile(dir / ("cut-" + std::to_string(cut) + ".apk"),
              std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<long>(cut)));
  }
  for (size_t at : {size_t{10}, sample.size() / 3, sample.size() - 10}) {
    std::vector<uint8_t> flipped = sample;
    flipped[at] ^= 0xFF;
    WriteFile(dir / ("sub/deeper/flip-" + std::to_string(at) + ".apk"), flipped);
  }
  WriteFile(dir / "notes.txt", std::string("not an archive\n"));
}

TEST(ToolScan, EightThreadsPrintWhatOneThreadPrints) {
  TempDir dir;
  MakeMixedTree(dir);
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) ++files;
  ASSERT_GT(files, 60u);

  for (bool asJSON : {true, false}) {
    SCOPED_TRACE(asJSON ? "json" : "text");
    std::vector<std::string> base{"scan", "-r"};
    if (asJSON) base.push_back("--json");
    std::vector<std::string> one = base, eight = base;
    one.insert(one.end(), {"-j", "1", dir.path()});
    eight.insert(eight.end(), {"-j", "8", dir.path()});
    ToolRun a = Tool(one);
    ToolRun b = Tool(eight);
    ASSERT_TRUE(a.exited && b.exited);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(a.out, b.out);
    if (!asJSON) continue;

    // Every regular file once, sorted by path.
    std::vector<json> lines = JSONLines(b.out);
    ASSERT_EQ(lines.size(), files);
    std::vector<std::string> paths;
    size_t good = 0;
    for (const json& j : lines) {
      paths.push_back(j.at("path"));
      if (j.at("ok") == true) ++good;
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    EXPECT_GT(good, 0u);
    EXPECT_LT(good, files);
  }
}

TEST(ToolScan, DirectoryWithoutRecursionFails) {
  TempDir dir;
  ToolRun run = Tool({"scan", "--json", dir.path(), Real("sample.apk")});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  std::vector<json> lines = JSONLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("ok"), false);
  EXPECT_EQ(lines[1].at("ok"), true);
  EXPECT_EQ(Lines(run.err).size(), 1u);
}

TEST(ToolScan, BlobDirHoldsTheInterfaceBlobs) {
  TempDir dir;
  std::vector<ExpectedAPK> apks = realfixtures::LoadExpectedAPKs();
  std::vector<std::string> args{"scan", "--json", "-j", "4", "--blob-dir", dir / "blobs"};
  for (const ExpectedAPK& apk : apks) args.push_back(Real(apk.apk));
  ToolRun run = Tool(args);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.err, "");

  Host host;
  std::set<std::string> expectedFiles;
  for (const ExpectedAPK& apk : apks) {
    SCOPED_TRACE(apk.apk);
    std::vector<uint8_t> blob = host.BlobOf(Real(apk.apk));
    ASSERT_EQ(blob.empty(), !apk.scanSucceeds);
    if (blob.empty()) continue;
    const realfixtures::ExpectedRow& first = apk.records.front();
    std::string name = KeyOf(first.packageName, first.versionCode, first.certDigest) + ".blob";
    expectedFiles.insert(name);
    EXPECT_EQ(testpaths::ReadFile(dir / ("blobs/" + name)), blob);
  }
  std::set<std::string> written;
  for (auto& e : fs::directory_iterator(dir / "blobs")) written.insert(e.path().filename().string());
  EXPECT_EQ(written, expectedFiles) << "one blob per successful scan, nothing else";
}

TEST(ToolScan, OutputIsValidUTF8ForAnyFileName) {
  TempDir dir;
  std::string odd = dir / "odd-\xFF\xFE-name.apk";
  fs::copy_file(Real("sample.apk"), odd);
  ToolRun run = Tool({"scan", "--json", odd});
  ASSERT_TRUE(run.exited);
  std::vector<json> lines = JSONLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  std::string path = lines[0].at("path");
  EXPECT_NE(path.find("odd-\xEF\xBF\xBD"), std::string::npos) << path;
}

// A name that is not UTF-8 (GBK bytes, stray bytes) is scanned like any
// other, found by -r and named by every command; its JSON path shows U+FFFD
// for the stray bytes and pathBytes gives the name's bytes in hexadecimal.
TEST(ToolScan, NamesThatAreNotUTF8AreScannedAndNamedExactly) {
  TempDir dir;
  const std::string gbk = dir / "\xD3\xA6\xD3\xC3.apk";  // 应用 in GBK
  const std::string stray = dir / "x\xFF\xED\xB2\x80.apk";
  fs::copy_file(Real("sample.apk"), gbk);
  fs::copy_file(Real("sample.apk"), stray);
  ToolRun run = Tool({"scan", "-r", "--json", dir.path()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<json> lines = JSONLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    EXPECT_EQ(line.at("ok"), true) << line.dump();
    std::string hex = line.at("pathBytes");
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_TRUE(bytes == gbk || bytes == stray) << hex;
  }
  // Sorted by bytes: 'x' comes before 0xD3.
  EXPECT_EQ(lines[1].at("path"), dir.path() + "/\xD3\xA6\xEF\xBF\xBD\xEF\xBF\xBD.apk");

  // Text names each stray byte as \xNN, in results and in error lines.
  ToolRun text = Tool({"scan", gbk, dir / "gone\xFF.apk"});
  EXPECT_NE(text.out.find("/\xD3\xA6\\xd3\\xc3.apk: 1 record\n"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("/gone\\xff.apk: cannot open: No such file or directory"), std::string::npos) << text.err;

  ToolRun clean = Tool({"scan", "--json", Real("sample.apk")});
  EXPECT_FALSE(JSONLines(clean.out).at(0).contains("pathBytes")) << "a UTF-8 name needs no bytes";

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"iszip", gbk, stray}, {"manifest", gbk}, {"manifest", "--json", stray},
        {"query", "-o", dir / "packet", gbk, stray}}) {
    SCOPED_TRACE(command[0]);
    ToolRun other = Tool(command);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, "");
  }
  // The sample is signed v1 only, which its target SDK refuses: signers
  // fails it by its verdict, having read it.
  ToolRun signers = Tool({"signers", stray});
  EXPECT_NE(signers.out.find("MD5         7f2790749477824df161683d43ce4b74"), std::string::npos) << signers.out;
}

TEST(ToolScan, TextLinesCannotBeBrokenByAName) {
  TempDir dir;
  std::string evil = dir / "evil\n\x1b[31m.apk";
  fs::copy_file(Real("sample.apk"), evil);
  ToolRun run = Tool({"scan", evil, dir / "gone\n.apk"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.out).front(), dir / "evil\\x0a\\x1b[31m.apk: 1 record");
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.err, "apkinfo: " + dir / "gone\\x0a.apk: cannot open: No such file or directory\n");

  // JSON keeps the name as it is, escaped the JSON way.
  ToolRun json = Tool({"scan", "--json", evil});
  ASSERT_TRUE(json.exited);
  EXPECT_EQ(JSONLines(json.out).at(0).at("path"), evil);
}

// Lists of paths and narrowed walks: --files-from (a file or standard input,
// lines or NUL-ended), after the PATH arguments; --ext narrowing what -r
// finds but not what is named.
TEST(ToolScan, FilesFromAndExtensions) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub");
  fs::copy_file(Real("sample.apk"), dir / "tree/a.apk");
  fs::copy_file(Real("dsa.apk"), dir / "tree/sub/b.ZIP");
  fs::copy_file(Real("sample.apk"), dir / "tree/sub/c.bin");
  const std::string spaced = dir / "with space\tand tab.apk";
  fs::copy_file(Real("sample.apk"), spaced);
  WriteFile(dir / "list", Real("dsa.apk") + "\n" + spaced + "\n\n" + dir / "tree" + "\n");
  WriteFile(dir / "list0", Real("dsa.apk") + std::string(1, '\0') + spaced + std::string(1, '\0'));

  struct Case {
    std::string command;
    std::vector<std::string> paths;  // in output order
    const char* why;
    std::string pipedFrom = "";  // a command whose output is the tool's standard input
  } cases[] = {
      {"scan --json --files-from " + Quote(dir / "list") + " " + Quote(Real("sample.apk")),
       {Real("sample.apk"), Real("dsa.apk"), spaced, dir / "tree"},
       "arguments first, then the list; an empty line is skipped; a directory without -r is an input"},
      {"scan --json -r --files-from " + Quote(dir / "list"),
       {Real("dsa.apk"), spaced, dir / "tree/a.apk", dir / "tree/sub/b.ZIP", dir / "tree/sub/c.bin"},
       "a listed directory is walked with -r"},
      {"scan --json -0 --files-from - < " + Quote(dir / "list0"), {Real("dsa.apk"), spaced},
       "NUL-ended paths from standard input"},
      {"scan --json -0 --files-from /dev/stdin", {Real("dsa.apk"), spaced},
       "a list read from a pipe by its name, as --files-from <(find ...) gives", "cat " + Quote(dir / "list0") + " | "},
      {"scan --json -r --ext .apk,zip " + Quote(dir / "tree") + " " + Quote(dir / "tree/sub/c.bin"),
       {dir / "tree/a.apk", dir / "tree/sub/b.ZIP", dir / "tree/sub/c.bin"},
       "--ext narrows the walk, in any letter case; a named file stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ToolRun run = Shell(c.pipedFrom + ToolCommand() + " " + c.command);
    ASSERT_TRUE(run.exited);
    std::vector<json> lines = JSONLines(run.out);
    std::vector<std::string> paths;
    for (const json& line : lines) paths.push_back(line.at("path"));
    EXPECT_EQ(paths, c.paths) << run.err;
  }

  // A line longer than a path can be is one failed input, shown by its
  // first bytes, and never held whole; the list goes on after it.
  WriteFile(dir / "long", std::string(50000, 'a') + "\n" + Real("sample.apk") + "\n");
  ToolRun longLine = Tool({"scan", "--json", "--files-from", dir / "long"});
  ASSERT_TRUE(longLine.exited);
  EXPECT_EQ(longLine.status, 1);
  std::vector<json> longLines = JSONLines(longLine.out);
  ASSERT_EQ(longLines.size(), 2u) << longLine.out;
  EXPECT_EQ(longLines[0].at("path"), std::string(64, 'a') + "...");
  EXPECT_EQ(longLines[0].at("error"), "name too long (more than 4095 bytes)");
  EXPECT_EQ(longLines[1].at("path"), Real("sample.apk"));
  EXPECT_EQ(longLine.err, "apkinfo: " + std::string(64, 'a') + "...: name too long (more than 4095 bytes)\n");

  ToolRun missing = Tool({"scan", "--files-from", dir / "no-list"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "apkinfo: " + dir / "no-list" + ": cannot open: No such file or directory\n");
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
