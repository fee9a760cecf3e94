// apkinfo info on every package fixture beside the oracles' answers kept in
// tests/fixtures/summary (made by its make.sh): `aapt dump badging` field by
// field where both give the field, and androguard's APK object. Then the
// text form, many inputs and failures.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "ToolRunner.h"
#include "support/Paths.h"

namespace apkinfo {

namespace tooltest {
namespace {

using JSON = nlohmann::json;

std::string Fixtures() { return testpaths::Fixture(""); }

// Every package fixture: its path and the stem of its oracle files in
// tests/fixtures/summary.
std::vector<std::pair<std::string, std::string>> PackageFixtures() {
  std::vector<std::pair<std::string, std::string>> out;
  // Each folder of package fixtures and the prefix of its oracles' files.
  static const struct {
    const char* dir;
    const char* prefix;
  } kFolders[] = {{"summary", ""},     {"real", "real-"},       {"real/npm", "npm-"},
                  {"real/block", "block-"}, {"anomaly", "anomaly-"}, {"signing", "signing-"},
                  {"splits/apk", "splits-apk-"}};
  for (const auto& f : kFolders) {
    DIR* d = opendir((Fixtures() + f.dir).c_str());
    EXPECT_NE(d, nullptr) << f.dir;
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() < 5 || name.compare(name.size() - 4, 4, ".apk") != 0) continue;
      const std::string stem = name.substr(0, name.size() - 4);
      out.emplace_back(Fixtures() + f.dir + "/" + name, Fixtures() + "summary/" + f.prefix + stem);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

JSON Info(const std::string& apk) {
  ToolRun run = Tool({"info", "--json", apk});
  EXPECT_EQ(run.status, 0) << apk << run.err;
  return JSON::parse(run.out);
}

// What badging says: the single-valued fields, and the listed ones in order.
struct Badging {
  std::map<std::string, std::string> field;  // "package.name", "sdkVersion", "application-label-fr", ...
  std::vector<std::string> permissions;      // "name" or "name maxSdkVersion=18" or "sdk23 name"
  std::vector<std::string> features;         // "name", "name not-required", "gl 0x20000"
  std::vector<std::string> libraries;        // "name" or "name not-required"
  std::set<std::string> flags;               // "application-debuggable"
  std::vector<std::string> locales, densities, nativeCode;
};

std::vector<std::string> Quoted(const std::string& text) {
  std::vector<std::string> out;
  std::regex q("'([^']*)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), q); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

Badging ParseBadging(const std::string& text) {
  Badging b;
  std::set<std::string> impliedPermissions, impliedFeatures;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  std::smatch m;
  for (const std::string& l : lines) {
    if (std::regex_search(l, m, std::regex("^uses-implied-permission: name='([^']*)'"))) impliedPermissions.insert(m[1]);
    if (std::regex_search(l, m, std::regex("^ *uses-implied-feature: name='([^']*)'"))) impliedFeatures.insert(m[1]);
  }
  for (const std::string& l : lines) {
    if (l.rfind("package: ", 0) == 0) {
      for (const char* key : {"name", "versionCode", "versionName", "split"})
        if (std::regex_search(l, m, std::regex(std::string(" ") + key + "='([^']*)'"))) b.field[std::string("package.") + key] = m[1];
    } else if (std::regex_match(l, m, std::regex("(sdkVersion|targetSdkVersion|maxSdkVersion):'([^']*)'"))) {
      b.field[m[1]] = m[2];
    } else if (std::regex_match(l, m, std::regex("(application-label(-[^:]+)?|application-icon-[0-9]+):'(.*)'"))) {
      b.field[m[1]] = m[3];
    } else if (std::regex_match(l, m, std::regex("application: label='(.*)' icon='(.*)'"))) {
      b.field["application.label"] = m[1];
      b.field["application.icon"] = m[2];
    } else if (std::regex_match(l, m, std::regex("launchable-activity: name='([^']*)'  label='(.*)' icon='.*'"))) {
      b.field["launchable.name"] = m[1];
      b.field["launchable.label"] = m[2];
    } else if (std::regex_match(l, m, std::regex("(uses-permission|uses-permission-sdk-23): name='([^']*)'( maxSdkVersion='([0-9]+)')?"))) {
      if (impliedPermissions.count(m[2]) != 0) continue;
      b.permissions.push_back((m[1] == "uses-permission" ? "" : "sdk23 ") + m[2].str() +
                              (m[4].matched ? " maxSdkVersion=" + m[4].str() : ""));
    } else if (std::regex_match(l, m, std::regex(" *(uses-feature|uses-feature-not-required): name='([^']*)'"))) {
      if (impliedFeatures.count(m[2]) != 0) continue;
      b.features.push_back(m[2].str() + (m[1] == "uses-feature" ? "" : " not-required"));
    } else if (std::regex_match(l, m, std::regex(" *uses-gl-es: '([^']*)'"))) {
      b.features.push_back("gl " + m[1].str());
    } else if (std::regex_match(l, m, std::regex("(uses-library|uses-library-not-required):'([^']*)'"))) {
      b.libraries.push_back(m[2].str() + (m[1] == "uses-library" ? "" : " not-required"));
    } else if (l == "application-debuggable") {
      b.flags.insert(l);
    } else if (l.rfind("locales:", 0) == 0) {
      b.locales = Quoted(l);
    } else if (l.rfind("densities:", 0) == 0) {
      b.densities = Quoted(l);
    } else if (l.rfind("native-code:", 0) == 0) {
      b.nativeCode = Quoted(l);
    }
  }
  return b;
}

std::string Text(const JSON& v) { return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : v.dump(); }

void CompareWithBadging(const JSON& j, const Badging& b, const std::string& what) {
  SCOPED_TRACE(what);
  auto field = [&](const std::string& key) -> const std::string* {
    auto it = b.field.find(key);
    return it == b.field.end() ? nullptr : &it->second;
  };
  ASSERT_NE(field("package.name"), nullptr);
  EXPECT_EQ(j["package"], *field("package.name"));
  if (const std::string* v = field("package.versionCode")) EXPECT_EQ(Text(j["versionCode"]), v->empty() ? "" : *v);
  if (const std::string* v = field("package.versionName")) EXPECT_EQ(Text(j["versionName"]), *v);
  EXPECT_EQ(Text(j["split"]), field("package.split") ? *field("package.split") : "");
  // aapt leaves out the SDK lines of a manifest without <uses-sdk>; Android
  // then takes 1, and the target follows the minimum.
  if (const std::string* v = field("sdkVersion")) EXPECT_EQ(Text(j["minSdkVersion"]), *v);
  EXPECT_EQ(Text(j["targetSdkVersion"]),
            field("targetSdkVersion") ? *field("targetSdkVersion") : Text(j["minSdkVersion"]));
  if (const std::string* v = field("maxSdkVersion")) EXPECT_EQ(Text(j["maxSdkVersion"]), *v);

  // The label: aapt resolves it only through a resource table; its
  // localized lines cover every locale of the table, the summary's only
  // those whose value is the locale's own, so the rest show the default.
  if (const std::string* v = field("application-label")) EXPECT_EQ(Text(j["label"]), *v);
  if (!field("application-label")) EXPECT_EQ(*field("application.label"), "");
  for (const auto& f : b.field) {
    if (f.first.rfind("application-label-", 0) != 0) continue;
    const std::string locale = f.first.substr(18);
    if (j["labels"].contains(locale)) {
      EXPECT_EQ(j["labels"][locale], f.second) << locale;
    } else {
      EXPECT_EQ(Text(j["label"]), f.second) << locale;
    }
  }
  for (const auto& l : j["labels"].items()) EXPECT_NE(field("application-label-" + l.key()), nullptr) << l.key();
  if (field("application.label") && !field("application.label")->empty())
    EXPECT_EQ(Text(j["label"]), *field("application.label"));
  EXPECT_EQ(Text(j["icon"]), *field("application.icon"));
  size_t icons = 0;
  for (const auto& f : b.field) {
    if (f.first.rfind("application-icon-", 0) != 0) continue;
    ++icons;
    EXPECT_EQ(Text(j["icons"][f.first.substr(17)]), f.second) << f.first;
  }
  EXPECT_EQ(j["icons"].size(), icons);

  if (const std::string* v = field("launchable.name")) {
    ASSERT_TRUE(j["launchableActivity"].is_object());
    EXPECT_EQ(j["launchableActivity"]["name"], *v);
    EXPECT_EQ(Text(j["launchableActivity"]["label"]), *field("launchable.label"));
  } else {
    EXPECT_TRUE(j["launchableActivity"].is_null()) << j["launchableActivity"];
  }
  EXPECT_EQ(j["debuggable"], b.flags.count("application-debuggable") == 1);

  std::vector<std::string> permissions;
  for (const JSON& p : j["usesPermissions"])
    permissions.push_back((p.contains("sdk23") ? "sdk23 " : "") + p["name"].get<std::string>() +
                          (p.contains("maxSdkVersion") ? " maxSdkVersion=" + Text(p["maxSdkVersion"]) : ""));
  EXPECT_EQ(permissions, b.permissions);
  std::vector<std::string> features;
  for (const JSON& f : j["usesFeatures"]) {
    if (f["name"].is_string()) features.push_back(f["name"].get<std::string>() + (f["required"] ? "" : " not-required"));
    if (f.contains("glEsVersion")) {
      char gl[16];
      snprintf(gl, sizeof gl, "0x%x", static_cast<unsigned>(std::stoul(f["glEsVersion"].get<std::string>(), nullptr, 16)));
      features.push_back(std::string("gl ") + gl);
    }
  }
  std::vector<std::string> expectedFeatures = b.features;
  std::sort(features.begin(), features.end());
  std::sort(expectedFeatures.begin(), expectedFeatures.end());
  EXPECT_EQ(features, expectedFeatures);
  std::vector<std::string> libraries;
  for (const JSON& l : j["usesLibraries"])
    libraries.push_back(l["name"].get<std::string>() + (l["required"] ? "" : " not-required"));
  EXPECT_EQ(libraries, b.libraries);
  EXPECT_EQ(j["nativeAbis"].get<std::vector<std::string>>(), b.nativeCode);

  std::vector<std::string> locales;
  for (const JSON& l : j["locales"]) locales.push_back(l == "" ? "--_--" : l.get<std::string>());
  EXPECT_EQ(locales, b.locales);
  std::vector<std::string> densities;
  for (const JSON& d : j["densities"]) densities.push_back(std::to_string(d.get<int>()));
  EXPECT_EQ(densities, b.densities);
}

// Where androguard (3.4) is known to read a package otherwise than Android,
// the field is not compared; aapt's badging covers it.
bool AndroguardDiffers(const std::string& what, const std::string& field) {
  static const struct {
    const char* fixture;
    const char* field;
  } kKnown[] = {
      // It takes the first certificate of the signature file (the CA that
      // sorts first), Android the one the SignerInfo names.
      {"real/chain.apk", "certificates"},
      // A .RSA without its .SF: no v1 signature to androguard; the signing
      // view reports v1 present and failed (no .SF), as the verdict says.
      {"signing/no-sf.apk", "schemes"},
  };
  for (const auto& k : kKnown)
    if (what.size() >= strlen(k.fixture) && what.compare(what.size() - strlen(k.fixture), std::string::npos, k.fixture) == 0 &&
        field == k.field)
      return true;
  return false;
}

void CompareWithAndroguard(const JSON& j, const JSON& a, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(j["package"], a["package"]);
  EXPECT_EQ(j["versionCode"], a["versionCode"]);
  // androguard leaves a version name that is a reference as "@7F030002".
  if (a["versionName"].is_string() && a["versionName"].get<std::string>().rfind("@", 0) != 0)
    EXPECT_EQ(j["versionName"], a["versionName"]);
  // androguard gives the default label, from the table or the manifest, and
  // "" for none.
  EXPECT_EQ(Text(j["label"]), Text(a["label"]));
  if (!a["minSdkVersion"].is_null()) EXPECT_EQ(j["minSdkVersion"], a["minSdkVersion"]);
  EXPECT_EQ(j["targetSdkVersion"], a["effectiveTargetSdkVersion"]);
  if (!a["maxSdkVersion"].is_null()) EXPECT_EQ(j["maxSdkVersion"], a["maxSdkVersion"]);
  std::set<std::string> used, declared, features, libraries;
  // androguard does not list <uses-permission-sdk-23>.
  for (const JSON& p : j["usesPermissions"])
    if (!p.contains("sdk23")) used.insert(p["name"].get<std::string>());
  for (const JSON& p : j["permissions"]) declared.insert(p["name"].get<std::string>());
  for (const JSON& f : j["usesFeatures"])
    if (f["name"].is_string()) features.insert(f["name"].get<std::string>());
  for (const JSON& l : j["usesLibraries"]) libraries.insert(l["name"].get<std::string>());
  EXPECT_EQ(used, a["usesPermissions"].get<std::set<std::string>>());
  EXPECT_EQ(declared, a["declaredPermissions"].get<std::set<std::string>>());
  EXPECT_EQ(features, a["features"].get<std::set<std::string>>());
  EXPECT_EQ(libraries, a["libraries"].get<std::set<std::string>>());
  std::map<std::string, std::vector<std::string>> components;
  for (const JSON& c : j["components"]) {
    const std::string type = c["type"];
    components[type == "activity-alias" ? "activity" : type].push_back(c["name"]);
  }
  EXPECT_EQ(components["activity"], a["activities"].get<std::vector<std::string>>());
  EXPECT_EQ(components["service"], a["services"].get<std::vector<std::string>>());
  EXPECT_EQ(components["receiver"], a["receivers"].get<std::vector<std::string>>());
  EXPECT_EQ(components["provider"], a["providers"].get<std::vector<std::string>>());
  EXPECT_EQ(Text(j["launchableActivity"].is_object() ? j["launchableActivity"]["name"] : JSON()), Text(a["mainActivity"]));
  std::set<std::string> schemes;
  for (const JSON& s : j["signing"]["schemes"]) schemes.insert(s.get<std::string>());
  if (AndroguardDiffers(what, "schemes")) return;
  EXPECT_EQ(schemes.count("v1") == 1, a["signedV1"].get<bool>());
  EXPECT_EQ(schemes.count("v2") == 1, a["signedV2"].get<bool>());
  EXPECT_EQ(schemes.count("v3") == 1, a["signedV3"].get<bool>());
  // androguard lists every certificate of the newest scheme; the summary
  // the signers Android takes, which are among them.
  const std::set<std::string> certificates = a["certificatesSha256"].get<std::set<std::string>>();
  if (AndroguardDiffers(what, "certificates")) return;
  for (const JSON& s : j["signing"]["signers"]) EXPECT_EQ(certificates.count(s.get<std::string>()), 1u) << s;
}

TEST(ToolInfo, AgreesWithAaptAndAndroguardOnEveryPackageFixture) {
  size_t badging = 0, androguard = 0;
  for (const auto& f : PackageFixtures()) {
    const JSON j = Info(f.first);
    EXPECT_EQ(j["ok"], true) << f.first;
    EXPECT_TRUE(j["problems"].empty()) << f.first << " " << j["problems"];
    const std::string badgingText = ReadText(f.second + ".badging.txt");
    if (!badgingText.empty()) {
      CompareWithBadging(j, ParseBadging(badgingText), f.first);
      ++badging;
    }
    const std::string a = ReadText(f.second + ".androguard.json");
    if (!a.empty()) {
      CompareWithAndroguard(j, JSON::parse(a), f.first);
      ++androguard;
    }
  }
  // Every fixture has its badging; androguard fails on one (hexversion).
  EXPECT_EQ(badging, PackageFixtures().size());
  EXPECT_EQ(androguard + 1, PackageFixtures().size());
}

TEST(ToolInfo, ResolvesWhatTheResourceTableHolds) {
  const JSON j = Info(Fixtures() + "summary/labels.apk");
  // A version name through two references; the landscape label never
  // chosen; a locale's own label for fr, fr-CA and de, none for ja.
  EXPECT_EQ(j["versionName"], "3.1.4-beta");
  EXPECT_EQ(j["label"], "Fixture Labels");
  EXPECT_EQ(j["labels"], (JSON{{"de", "Beschriftungen"}, {"fr", "Étiquettes"}, {"fr-CA", "Étiquettes (Canada)"}}));
  EXPECT_EQ(j["icons"]["480"], "res/drawable-xxhdpi-v4/icon.png");
  EXPECT_EQ(j["nativeAbis"], (JSON{"arm64-v8a", "x86_64"}));
  EXPECT_EQ(j["dexCount"], 2);
  EXPECT_EQ(j["permissions"], (JSON::array({{{"name", "org.example.labels.PRIVATE"}, {"protectionLevel", "signature"}}})));
  EXPECT_EQ(j["signing"]["schemes"], (JSON{"v1", "v2"}));
  // The split holds only the French strings; it names no label itself.
  const JSON fr = Info(Fixtures() + "summary/split-fr.apk");
  EXPECT_EQ(fr["split"], "config.fr");
  EXPECT_EQ(fr["locales"], (JSON{"fr"}));
  EXPECT_TRUE(fr["label"].is_null());
}

TEST(ToolInfo, TextManyInputsDigestsAndFailures) {
  const std::string labels = Fixtures() + "summary/labels.apk";
  ToolRun text = Tool({"info", labels});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\n  package: name='org.example.labels' versionCode='314' versionName='3.1.4-beta'\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n  application-label-fr:'Étiquettes'\n"), std::string::npos) << text.out;

  // --digests: the file's MD5, SHA-1 and SHA-256, as the coreutils give them.
  ToolRun sums = Shell("md5sum " + Quote(labels) + " && sha1sum " + Quote(labels) + " && sha256sum " + Quote(labels));
  const std::vector<std::string> lines = Lines(sums.out);
  ASSERT_EQ(lines.size(), 3u) << sums.out;
  ToolRun digests = Tool({"info", "--json", "--digests", labels});
  const JSON d = JSON::parse(digests.out)["digests"];
  EXPECT_EQ(d["md5"], lines[0].substr(0, 32));
  EXPECT_EQ(d["sha1"], lines[1].substr(0, 40));
  EXPECT_EQ(d["sha256"], lines[2].substr(0, 64));
  // A file of several blocks (MD5 then runs beside the read): the digests
  // come with the failure of a file that is no package, too.
  TempDir dir;
  std::vector<uint8_t> big(3 * 1024 * 1024 + 12345);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteFile(dir / "big.bin", big);
  ToolRun bigSums = Shell("md5sum " + Quote(dir / "big.bin") + " && sha256sum " + Quote(dir / "big.bin"));
  const JSON bigInfo = JSON::parse(Tool({"info", "--json", "--digests", dir / "big.bin"}).out);
  EXPECT_EQ(bigInfo["ok"], false);
  EXPECT_EQ(bigInfo["fileSize"], big.size());
  EXPECT_EQ(bigInfo["digests"]["md5"], Lines(bigSums.out)[0].substr(0, 32));
  EXPECT_EQ(bigInfo["digests"]["sha256"], Lines(bigSums.out)[1].substr(0, 64));

  // Many inputs in order; a file that is no package fails on its own line
  // and the run fails; a missing one says so on standard error.
  ToolRun many = Tool({"info", "--json", "-j", "3", Real("README.md"), labels, Real("missing.apk")});
  EXPECT_EQ(many.status, 1);
  const std::vector<std::string> out = Lines(many.out);
  ASSERT_EQ(out.size(), 3u) << many.out;
  EXPECT_EQ(JSON::parse(out[0])["ok"], false);
  EXPECT_EQ(JSON::parse(out[0])["error"].get<std::string>().rfind("not a zip archive", 0), 0u);
  EXPECT_EQ(JSON::parse(out[1])["package"], "org.example.labels");
  EXPECT_EQ(JSON::parse(out[2])["error"], "cannot open");
  EXPECT_EQ(JSON::parse(out[2])["errorDetail"], "No such file or directory");
  EXPECT_NE(many.err.find("missing.apk: cannot open: No such file or directory"), std::string::npos) << many.err;

  ToolRun none = Tool({"info"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("info: no PATH given"), std::string::npos) << none.err;
}

TEST(ToolScanIdentity, EveryLineCarriesThePackageFailedScansIncluded) {
  // unsigned.apk fails the scan (no signature file) and still names its
  // package; a file that is no archive has none; the identity is info's.
  ToolRun run = Tool({"scan", "--json", Real("unsigned.apk"), Real("README.md"), Fixtures() + "summary/labels.apk"});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  const JSON failed = JSON::parse(lines[0]);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["apk"], (JSON{{"package", "com.example.unsigned"}, {"versionCode", 1}, {"versionName", "1.0"},
                                 {"minSdkVersion", 21}, {"targetSdkVersion", 30}}));
  EXPECT_TRUE(JSON::parse(lines[1])["apk"].is_null());
  const JSON labels = JSON::parse(lines[2]);
  const JSON info = Info(Fixtures() + "summary/labels.apk");
  for (const char* key : {"package", "versionCode", "versionName", "minSdkVersion", "targetSdkVersion"})
    EXPECT_EQ(labels["apk"][key], info[key]) << key;

  // --no-anomalies: the same records, no report.
  const std::string utf8 = Real("npm/unlock-utf8.apk");
  const JSON with = JSON::parse(Tool({"scan", "--json", utf8}).out);
  const JSON without = JSON::parse(Tool({"scan", "--json", "--no-anomalies", utf8}).out);
  EXPECT_FALSE(with["anomalies"].empty());
  EXPECT_TRUE(without["anomalies"].empty());
  EXPECT_EQ(with["records"], without["records"]);
  EXPECT_EQ(Tool({"scan", "--anomalies", "--no-anomalies", utf8}).status, 2);
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
