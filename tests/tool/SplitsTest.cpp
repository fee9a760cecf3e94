// Split packages through the tool: info on every container of
// tests/fixtures/splits gives the base's summary (the same as info of the
// base APK alone), each inner APK's verdict as apksigner gives it at the
// base's minimum SDK (expected/<apk>.verify.txt) and the set's verdict;
// signers gives each inner APK; scan gives the base's record; --set reads
// APK files as the container of them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ToolRunner.h"
#include "support/Paths.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace tooltest {
namespace {

using JSON = nlohmann::json;

std::string Splits(const std::string& name) { return testpaths::Fixture("splits/" + name); }

// apksigner's "Verifies" for an inner APK, at the base's minimum SDK.
bool ApksignerVerifies(const std::string& apk) {
  std::ifstream in(Splits("expected/" + apk + ".verify.txt"));
  EXPECT_TRUE(in.good()) << apk;
  std::string first;
  std::getline(in, first);
  return first == "Verifies";
}

// The quoted values of one of badging's lines ("locales:", "densities:",
// "native-code:"), "--_--" as "" (the default locale) and densities as
// numbers; none when the line is missing.
JSON BadgingList(const std::string& apk, const std::string& key) {
  std::ifstream in(Splits("expected/" + apk + ".badging.txt"));
  JSON out = JSON::array();
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    for (size_t at = line.find('\''); at != std::string::npos; at = line.find('\'', at + 1)) {
      const size_t end = line.find('\'', at + 1);
      const std::string value = line.substr(at + 1, end - at - 1);
      if (key == "densities:")
        out.push_back(std::stoi(value));
      else
        out.push_back(value == "--_--" ? "" : value);
      at = end;
    }
  }
  return out;
}

// The quoted field of badging's "package:" line.
std::string BadgingPackageField(const std::string& apk, const std::string& field) {
  std::ifstream in(Splits("expected/" + apk + ".badging.txt"));
  std::string line;
  std::getline(in, line);
  const size_t at = line.find(" " + field + "='");
  if (at == std::string::npos) return std::string();
  const size_t start = at + field.size() + 3;
  return line.substr(start, line.find('\'', start) - start);
}

JSON InfoJSON(const std::vector<std::string>& args, int wantStatus) {
  ToolRun run = Tool(args);
  EXPECT_EQ(run.status, wantStatus) << run.err;
  return JSON::parse(run.out);
}

TEST(Splits, InfoOfAContainerIsItsBase) {
  JSON base = InfoJSON({"info", "--json", "--verify", Splits("apk/base.apk")}, 0);
  struct Case {
    const char* file;
    const char* inner[3];  // the fixtures packed as base, config.fr, config.de
  };
  const Case cases[] = {{"app.apks", {"base", "split_config.fr", "split_config.de"}},
                        {"app.xapk", {"base", "split_config.fr", "split_config.de"}},
                        {"app.apkm", {"base", "split_config.fr", "split_config.de"}},
                        {"app.zip", {"base", "split_config.fr", "split_config.de"}},
                        {"otherkey.apks", {"base", "split_config.fr", "de-otherkey"}},
                        {"otherversion.apks", {"base", "split_config.fr", "de-version4"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const bool consistent = std::string(c.file).rfind("other", 0) != 0;
    JSON got = InfoJSON({"info", "--json", "--verify", Splits(c.file)}, 0);
    for (const char* field : {"package", "versionCode", "versionName", "minSdkVersion", "targetSdkVersion", "label",
                              "labels", "locales", "densities", "signing", "usesPermissions"})
      EXPECT_EQ(got[field], base[field]) << field;
    const JSON& p = got["splitPackage"];
    ASSERT_EQ(p["splits"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const JSON& a = p["splits"][i];
      SCOPED_TRACE(a["name"].get<std::string>());
      EXPECT_EQ(a["verdict"] == "verified", ApksignerVerifies(c.inner[i]));
      EXPECT_EQ(a["kind"], i == 0 ? "base" : "language");
      EXPECT_EQ(a["locales"], BadgingList(c.inner[i], "locales:"));
      EXPECT_EQ(a["densities"], BadgingList(c.inner[i], "densities:"));
      EXPECT_EQ(a["nativeAbis"], BadgingList(c.inner[i], "native-code:"));
      EXPECT_EQ(a["package"], BadgingPackageField(c.inner[i], "name"));
      EXPECT_EQ(std::to_string(a["versionCode"].get<int>()), BadgingPackageField(c.inner[i], "versionCode"));
      EXPECT_EQ(a["split"].is_null() ? std::string() : a["split"].get<std::string>(),
                BadgingPackageField(c.inner[i], "split"));
    }
    EXPECT_EQ(p["verdict"], consistent ? "verified" : "failed");
    EXPECT_EQ(p["problems"].size(), consistent ? 0u : 1u);
    if (!consistent) {
      EXPECT_EQ(p["problems"][0]["apk"], "splits/base-de.apk");
    }
  }
}

// Each set Android refuses: the set's verdict fails, its one problem naming
// the split (no base: none to name), the base's summary still given.
TEST(Splits, InconsistentSetsFailNamingTheSplit) {
  struct Case {
    const char* file;
    const char* code;
    const char* apk;  // null: no APK named
  };
  const Case cases[] = {{"otherkey.apks", "split.signers-differ", "splits/base-de.apk"},
                        {"otherversion.apks", "split.version-differs", "splits/base-de.apk"},
                        {"nobase.zip", "split.no-base", nullptr},
                        {"twosame.zip", "split.duplicate-split", "split_config.fr-copy.apk"},
                        {"required.zip", "split.required-missing", "base.apk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const JSON got = InfoJSON({"info", "--json", "--verify", Splits(c.file)}, 0);
    EXPECT_EQ(got["package"], "com.example.splits");
    const JSON& p = got["splitPackage"];
    EXPECT_EQ(p["verdict"], "failed");
    ASSERT_EQ(p["problems"].size(), 1u);
    EXPECT_EQ(p["problems"][0]["code"], c.code);
    EXPECT_EQ(p["problems"][0]["apk"], c.apk == nullptr ? JSON() : JSON(c.apk));
  }
}

// A stored container of many inner APKs megabytes apart: each is read as the
// APK alone is, wherever its bytes lie and whatever was read before them.
TEST(Splits, ContainerOfManyAPKsFarApart) {
  const std::vector<unsigned char> baseBytes = testpaths::ReadFile(Splits("apk/base.apk"));
  const std::vector<unsigned char> frBytes = testpaths::ReadFile(Splits("apk/split_config.fr.apk"));
  ziptest::ZipWriter w;
  w.Add("base.apk", ziptest::ByteVec(baseBytes.begin(), baseBytes.end()), 0);
  ziptest::ByteVec filler(70000);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const int kSplits = 40;
  for (int i = 0; i < kSplits; ++i) {
    w.Add("filler" + std::to_string(i) + ".bin", filler, 0);
    w.Add("fr" + std::to_string(i) + ".apk", ziptest::ByteVec(frBytes.begin(), frBytes.end()), 0);
  }
  TempDir dir;
  WriteFile(dir / "far.apks", w.Build());
  const JSON base = InfoJSON({"info", "--json", "--verify", Splits("apk/base.apk")}, 0);
  const JSON got = InfoJSON({"info", "--json", "--verify", dir / "far.apks"}, 0);
  for (const char* field : {"package", "versionCode", "label", "locales", "signing"})
    EXPECT_EQ(got[field], base[field]) << field;
  const JSON& p = got["splitPackage"];
  ASSERT_EQ(p["splits"].size(), static_cast<size_t>(kSplits + 1));
  EXPECT_EQ(p["splits"][0]["verdict"], "verified");
  for (int i = 1; i <= kSplits; ++i) {
    const JSON& a = p["splits"][i];
    SCOPED_TRACE(a["name"].get<std::string>());
    EXPECT_EQ(a["split"], "config.fr");
    EXPECT_EQ(a["verdict"], "verified");
    EXPECT_EQ(a["locales"], JSON::array({"fr"}));
    EXPECT_EQ(a["signers"], p["splits"][0]["signers"]);
  }
  // The same split again and again: every copy after the first is named.
  EXPECT_EQ(p["problems"].size(), static_cast<size_t>(kSplits - 1));
}

// The text names every inner APK, the set's verdict and each problem.
TEST(Splits, InfoTextNamesTheSplits) {
  ToolRun run = Tool({"info", "--verify", Splits("otherversion.apks")});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("split-package: format='apks' base='splits/base-master.apk' verdict='failed'"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("split-apk: file='splits/base-fr.apk' split='config.fr' kind='language' serves='fr'"),
            std::string::npos);
  EXPECT_NE(run.out.find("split-problem: split.version-differs 'splits/base-de.apk': split config.de has "
                         "versionCode 4, the base 3"),
            std::string::npos);
}

// The metadata is reported as it stands; where it disagrees with the APKs,
// the APKs win and a note says what differs.
TEST(Splits, MetadataReportedAndOutvoted) {
  JSON got = InfoJSON({"info", "--json", Splits("mislabeled.xapk")}, 0);
  EXPECT_EQ(got["versionCode"], 3);
  const JSON& m = got["splitPackage"]["metadata"];
  EXPECT_EQ(m["file"], "manifest.json");
  EXPECT_EQ(m["versionCode"], "2");
  EXPECT_EQ(m["apks"].size(), 4u);
  const JSON& notes = got["splitPackage"]["notes"];
  ASSERT_EQ(notes.size(), 2u);
  for (const JSON& n : notes) EXPECT_EQ(n["code"], "split.metadata-differs");
  EXPECT_EQ(got["splitPackage"]["verdict"], "not verified");
}

// signers gives one line per inner APK, each as signers gives the APK alone
// (the splits at the base's minimum SDK).
TEST(Splits, SignersOfAContainerGivesEachAPK) {
  struct Case {
    const char* file;
    const char* format;
    const char* entries[3];
  };
  const Case cases[] = {{"app.xapk", "xapk", {"com.example.splits.apk", "config.fr.apk", "config.de.apk"}},
                        {"app.apks", "apks", {"splits/base-master.apk", "splits/base-fr.apk", "splits/base-de.apk"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ToolRun run = Tool({"signers", "--json", "--verify", Splits(c.file)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<JSON> got;
    for (std::string line; std::getline(lines, line);) got.push_back(JSON::parse(line));
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i]["entry"], c.entries[i]);
      EXPECT_EQ(got[i]["splitPackage"], c.format);
      EXPECT_EQ(got[i]["verdict"], "verified");
      EXPECT_EQ(got[i]["minSdk"], 24);
      EXPECT_EQ(got[i]["sourceStamp"]["status"], "verified");
    }
  }
  // A split alone is judged at SDK 1, where it has no signature Android reads.
  EXPECT_EQ(Tool({"signers", "--verify", Splits("apk/split_config.fr.apk")}).status, 1);
}

// scan: the records of the base where the container's own reading finds no
// manifest, with the report naming the inner APK.
TEST(Splits, ScanGivesTheBaseRecord) {
  JSON base = JSON::parse(Tool({"scan", "--json", Splits("apk/base.apk")}).out);
  for (const char* file : {"app.apks", "app.xapk", "app.apkm", "app.zip"}) {
    SCOPED_TRACE(file);
    ToolRun run = Tool({"scan", "--json", Splits(file)});
    EXPECT_EQ(run.status, 0);
    JSON got = JSON::parse(run.out);
    EXPECT_EQ(got["records"], base["records"]);
    bool named = false;
    for (const JSON& a : got["anomalies"]) named = named || a["code"] == "apk.split-package-used";
    EXPECT_TRUE(named);
  }
}

// --set: the files (or a folder's APKs) read as one set, refused when Android would.
TEST(Splits, InstallSet) {
  JSON ok = InfoJSON({"info", "--json", "--verify", "--set", Splits("apk/base.apk"), Splits("apk/split_config.fr.apk"),
                      Splits("apk/split_config.de.apk")},
                     0);
  EXPECT_EQ(ok["splitPackage"]["format"], "set");
  EXPECT_EQ(ok["splitPackage"]["verdict"], "verified");
  EXPECT_EQ(ok["package"], "com.example.splits");
  JSON two = InfoJSON({"info", "--json", "--set", Splits("apk/base.apk"), Splits("apk/nostamp.apk")}, 1);
  ASSERT_EQ(two["splitPackage"]["problems"].size(), 1u);
  EXPECT_EQ(two["splitPackage"]["problems"][0]["code"], "split.two-bases");
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
