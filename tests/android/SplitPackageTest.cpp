// Split packages read by the Android view: the containers of
// tests/fixtures/splits (made by aapt, zipalign and apksigner, packed by
// pack.py) with every field as `aapt dump badging` gives it for each inner
// APK (expected/<apk>.badging.txt); the sets Android refuses, each named by
// the APK it concerns; the metadata that disagrees; hostile containers made
// here.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "android/SplitPackage.h"
#include "support/AXMLWriter.h"
#include "support/Paths.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  const std::vector<unsigned char> b = testpaths::ReadFile(testpaths::Fixture("splits/" + name));
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The quoted fields of badging's "package:" line.
std::map<std::string, std::string> Badging(const std::string& apk) {
  std::ifstream in(testpaths::Fixture("splits/expected/" + apk + ".badging.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("package: ", 0), 0u) << apk;
  std::map<std::string, std::string> out;
  for (size_t at = line.find('='); at != std::string::npos; at = line.find('=', at + 1)) {
    const size_t keyStart = line.rfind(' ', at) + 1;
    const size_t end = line.find('\'', at + 2);
    out[line.substr(keyStart, at - keyStart)] = line.substr(at + 2, end - at - 2);
  }
  std::string sdk;
  while (std::getline(in, line))
    if (line.rfind("sdkVersion:'", 0) == 0) out["sdkVersion"] = line.substr(12, line.size() - 13);
  return out;
}

struct Opened {
  std::vector<uint8_t> bytes;
  std::unique_ptr<MemorySource> source;
  SplitContainer container;
  bool ok = false;
  std::string why;
};

std::unique_ptr<Opened> Open(std::vector<uint8_t> bytes, const SplitLimits& limits = {}) {
  std::unique_ptr<Opened> o(new Opened);
  o->bytes = std::move(bytes);
  o->source.reset(new MemorySource(o->bytes.data(), o->bytes.size()));
  const Status opened = o->container.Open(o->source.get(), limits);
  o->ok = opened.ok();
  o->why = opened.message();
  return o;
}

TEST(SplitPackage, EveryContainerAsAaptSaysIt) {
  struct Case {
    const char* file;
    const char* format;
    const char* metadata;
    bool stored;
    const char* names[3];  // base, config.fr, config.de
  };
  const Case cases[] = {
      {"app.apks", "apks", "toc.pb", true, {"splits/base-master.apk", "splits/base-fr.apk", "splits/base-de.apk"}},
      {"app.xapk", "xapk", "manifest.json", false, {"com.example.splits.apk", "config.fr.apk", "config.de.apk"}},
      {"app.apkm", "apkm", "info.json", true, {"base.apk", "split_config.fr.apk", "split_config.de.apk"}},
      {"app.zip", "zip", "", true, {"base.apk", "split_config.fr.apk", "split_config.de.apk"}},
  };
  const char* fixtures[3] = {"base", "split_config.fr", "split_config.de"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::unique_ptr<Opened> o = Open(Fixture(c.file));
    ASSERT_TRUE(o->ok) << o->why;
    const SplitPackage& p = o->container.Package();
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.metadata.file, c.metadata);
    EXPECT_TRUE(p.problems.empty()) << p.problems[0].code << " " << p.problems[0].detail;
    EXPECT_TRUE(p.notes.empty()) << p.notes[0].code << " " << p.notes[0].detail;
    ASSERT_EQ(p.apks.size(), 3u);
    EXPECT_EQ(p.base, 0);
    for (int i = 0; i < 3; ++i) {
      const InnerAPK& a = p.apks[i];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(a.name, c.names[i]);
      EXPECT_EQ(a.stored, c.stored);
      ASSERT_TRUE(a.read.ok()) << a.read.message();
      std::map<std::string, std::string> want = Badging(fixtures[i]);
      EXPECT_EQ(a.package, want["name"]);
      EXPECT_EQ(a.versionCode, want["versionCode"]);
      EXPECT_EQ(a.versionName, want["versionName"]);
      EXPECT_EQ(a.split, want["split"]);
      EXPECT_EQ(a.hasMinSDK, want.count("sdkVersion") != 0);
      if (a.hasMinSDK) EXPECT_EQ(std::to_string(a.minSDK), want["sdkVersion"]);
      EXPECT_EQ(a.kind, i == 0 ? SplitKind::kBase : SplitKind::kLanguage);
      EXPECT_EQ(a.serves, i == 0 ? "" : i == 1 ? "fr" : "de");
      EXPECT_EQ(a.certificates.size(), 1u);
      EXPECT_EQ(o->container.APKSource(i)->Size(), a.size);
    }
  }
}

// Each set Android refuses is refused, named by the APK it concerns.
TEST(SplitPackage, InconsistentSetsNameTheSplit) {
  struct Case {
    const char* file;
    const char* code;
    const char* apk;
  };
  const Case cases[] = {
      {"otherkey.apks", "split.signers-differ", "splits/base-de.apk"},     // config.de by eckey
      {"otherversion.apks", "split.version-differs", "splits/base-de.apk"},  // config.de of versionCode 4
      {"nobase.zip", "split.no-base", ""},                                   // two splits alone
      {"twosame.zip", "split.duplicate-split", "split_config.fr-copy.apk"},  // config.fr twice
      {"required.zip", "split.required-missing", "base.apk"},                // isSplitRequired, no split
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::unique_ptr<Opened> o = Open(Fixture(c.file));
    ASSERT_TRUE(o->ok) << o->why;
    const SplitPackage& p = o->container.Package();
    ASSERT_EQ(p.problems.size(), 1u) << p.problems[0].code;
    EXPECT_EQ(p.problems[0].code, c.code) << p.problems[0].detail;
    EXPECT_EQ(p.problems[0].apk, c.apk);
  }
}

// The metadata says another versionCode and names a split that is not there:
// the APKs win, and each disagreement is a note.
TEST(SplitPackage, MetadataDisagreeingIsNoted) {
  const std::unique_ptr<Opened> o = Open(Fixture("mislabeled.xapk"));
  ASSERT_TRUE(o->ok);
  const SplitPackage& p = o->container.Package();
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.notes.size(), 2u);
  EXPECT_NE(p.notes[0].detail.find("versionCode 2, the base APK has 3"), std::string::npos) << p.notes[0].detail;
  EXPECT_NE(p.notes[1].detail.find("config.es.apk, which the container does not hold"), std::string::npos)
      << p.notes[1].detail;
  EXPECT_EQ(p.metadata.versionCode, "2");
}

// An APK is no container, nor is a zip without APKs.
TEST(SplitPackage, NotContainers) {
  EXPECT_FALSE(Open(Fixture("apk/base.apk"))->ok);
  ziptest::ZipWriter w;
  w.Add("readme.txt", ziptest::Bytes("no APK here"));
  EXPECT_FALSE(Open(w.Build())->ok);
}

// Hostile containers, each read within its bounds with a reason.
TEST(SplitPackage, HostileContainers) {
  const std::vector<uint8_t> fr = Fixture("apk/split_config.fr.apk");
  {  // Thousands of inner APKs: the first thousand read, the rest a problem.
    ziptest::ZipWriter w;
    for (int i = 0; i < 1500; ++i) w.Add("s" + std::to_string(i) + ".apk", fr, 0);
    const std::unique_ptr<Opened> o = Open(w.Build());
    ASSERT_TRUE(o->ok);
    const SplitPackage& p = o->container.Package();
    EXPECT_EQ(p.apks.size(), 1000u);
    bool tooMany = false;
    for (const auto& f : p.problems) tooMany |= f.code == "split.too-many-apks" && f.apk == "s1000.apk";
    EXPECT_TRUE(tooMany);
  }
  {  // A deflated inner APK that inflates past the budget: refused before inflating.
    ziptest::ZipWriter w;
    w.Add("base.apk", Fixture("apk/base.apk"), 0);
    w.Add("bomb.apk", std::vector<uint8_t>(8u << 20, 0));
    const std::unique_ptr<Opened> o = Open(w.Build());
    ASSERT_TRUE(o->ok);
    const SplitPackage& p = o->container.Package();
    ASSERT_EQ(p.apks.size(), 2u);
    EXPECT_EQ(p.apks[1].read.code(), Status::Code::kTooLarge);
    EXPECT_NE(p.apks[1].read.message().find("past what is left"), std::string::npos) << p.apks[1].read.message();
    EXPECT_EQ(o->container.APKSource(1), nullptr);
  }
  {  // Nested three deep: the inner container is named, never opened.
    std::vector<uint8_t> inner = Fixture("app.zip");
    for (int depth = 0; depth < 2; ++depth) {
      ziptest::ZipWriter w;
      w.Add("nested.apk", inner, 0);
      inner = w.Build();
    }
    ziptest::ZipWriter w;
    w.Add("base.apk", Fixture("apk/base.apk"), 0);
    w.Add("nested.apk", inner, 0);
    w.Add("more.apks", Fixture("app.apks"), 0);
    const std::unique_ptr<Opened> o = Open(w.Build());
    ASSERT_TRUE(o->ok);
    const SplitPackage& p = o->container.Package();
    ASSERT_EQ(p.apks.size(), 2u);
    EXPECT_TRUE(p.apks[1].isContainer);
    EXPECT_EQ(p.apks[1].read.message(), "a container inside the container: not opened");
    EXPECT_EQ(p.notOpened, (std::vector<std::string>{"nested.apk", "more.apks"}));
  }
  {  // Names that climb out of a folder are read (nothing is written) and noted.
    ziptest::ZipWriter w;
    w.Add("../../base.apk", Fixture("apk/base.apk"), 0);
    w.Add("/abs/fr.apk", fr, 0);
    const std::unique_ptr<Opened> o = Open(w.Build());
    ASSERT_TRUE(o->ok);
    const SplitPackage& p = o->container.Package();
    EXPECT_TRUE(p.problems.empty());
    ASSERT_EQ(p.notes.size(), 2u);
    EXPECT_EQ(p.notes[0].code, "split.unsafe-name");
    EXPECT_EQ(p.notes[1].apk, "/abs/fr.apk");
  }
}

// An install set reads as the container holding the same APKs.
TEST(SplitPackage, InstallSetAsContainer) {
  std::vector<std::vector<uint8_t>> files = {Fixture("apk/base.apk"), Fixture("apk/split_config.fr.apk"),
                                             Fixture("apk/de-otherkey.apk")};
  std::vector<std::unique_ptr<MemorySource>> sources;
  std::vector<std::pair<std::string, ByteSource*>> set;
  for (size_t i = 0; i < files.size(); ++i) {
    sources.emplace_back(new MemorySource(files[i].data(), files[i].size()));
    set.emplace_back("f" + std::to_string(i) + ".apk", sources.back().get());
  }
  const SplitPackage p = ReadInstallSet(set, {});
  EXPECT_EQ(p.format, "set");
  EXPECT_EQ(p.base, 0);
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].code, "split.signers-differ");
  EXPECT_EQ(p.problems[0].apk, "f2.apk");
}

namespace splitset {

const char kAndroid[] = "http://schemas.android.com/apk/res/android";

// An unsigned APK of package com.x.y, versionCode 5, with the manifest's
// root attributes given as (namespace, name, value); "true" makes a boolean;
// more entries (name, bytes) after the manifest.
std::vector<uint8_t> APK(const std::vector<std::array<std::string, 3>>& attributes, const std::string& package = "com.x.y",
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries = {}) {
  axmltest::AXMLWriter w;
  w.StartNamespace("android", kAndroid);
  std::vector<axmltest::Attr> attrs = {w.StringAttr("", "package", package), w.IntAttr(kAndroid, "versionCode", 5)};
  for (const auto& a : attributes)
    attrs.push_back(a[2] == "true" ? w.TypedAttr(a[0], a[1], 0x12, 0xffffffff) : w.StringAttr(a[0], a[1], a[2]));
  w.StartElement("manifest", attrs);
  w.EndElement("manifest");
  w.EndNamespace("android", kAndroid);
  ziptest::ZipWriter z;
  z.Add("AndroidManifest.xml", w.Build());
  for (const auto& e : entries) z.Add(e.first, e.second);
  return z.Build();
}

SplitPackage Set(const std::vector<std::vector<uint8_t>>& apks) {
  std::vector<std::unique_ptr<MemorySource>> sources;
  std::vector<std::pair<std::string, ByteSource*>> set;
  for (size_t i = 0; i < apks.size(); ++i) {
    sources.emplace_back(new MemorySource(apks[i].data(), apks[i].size()));
    set.emplace_back("a" + std::to_string(i) + ".apk", sources.back().get());
  }
  return ReadInstallSet(set, {});
}

}  // namespace splitset

// Feature splits, their configuration splits and split types, built here
// (Debian's aapt writes none of them): what each split serves, and the
// checks naming the split they concern.
TEST(SplitPackage, FeaturesConfigurationsAndSplitTypes) {
  using splitset::APK;
  using splitset::kAndroid;
  const std::vector<uint8_t> base = APK({});
  const std::vector<uint8_t> feature = APK({{{"", "split", "dyn"}}, {{kAndroid, "isFeatureSplit", "true"}}});
  const std::vector<uint8_t> featureFr = APK({{{"", "split", "dyn.config.fr"}}, {{"", "configForSplit", "dyn"}}});
  {
    const SplitPackage p = splitset::Set({base, feature, featureFr, APK({{{"", "split", "config.xxhdpi"}}}),
                                          APK({{{"", "split", "config.arm64_v8a"}}}),
                                          APK({{{"", "split", "config.foo_bar"}}})});
    EXPECT_TRUE(p.problems.empty()) << p.problems[0].code << ": " << p.problems[0].detail;
    ASSERT_EQ(p.apks.size(), 6u);
    EXPECT_TRUE(p.apks[1].isFeatureSplit);
    EXPECT_EQ(p.apks[2].configForSplit, "dyn");
    const std::pair<SplitKind, const char*> want[] = {{SplitKind::kBase, ""},         {SplitKind::kFeature, "dyn"},
                                                      {SplitKind::kLanguage, "fr"},   {SplitKind::kDensity, "xxhdpi"},
                                                      {SplitKind::kABI, "arm64_v8a"}, {SplitKind::kConfig, "foo_bar"}};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(p.apks[i].kind, want[i].first) << i;
      EXPECT_EQ(p.apks[i].serves, want[i].second) << i;
    }
  }
  struct Case {
    std::vector<std::vector<uint8_t>> apks;
    const char* code;  // the one problem; null: none
    const char* apk;
  };
  const Case cases[] = {
      // A configuration split for a feature split the set does not hold.
      {{base, featureFr}, "split.feature-missing", "a1.apk"},
      // The base requires an ABI split and there is no split at all...
      {{APK({{{kAndroid, "requiredSplitTypes", "android.config.abi"}}})}, "split.required-missing", "a0.apk"},
      // ... or only one of the two types it requires is provided...
      {{APK({{{kAndroid, "requiredSplitTypes", "android.config.abi, android.config.density"}}}),
        APK({{{"", "split", "config.x86"}}, {{kAndroid, "splitTypes", "android.config.abi"}}})},
       "split.required-missing", "a0.apk"},
      // ... and with both types provided the set installs.
      {{APK({{{kAndroid, "requiredSplitTypes", "android.config.abi"}}}),
        APK({{{"", "split", "config.x86"}}, {{kAndroid, "splitTypes", "android.config.abi"}}})},
       nullptr, nullptr},
      // A split of another package.
      {{base, APK({{{"", "split", "config.fr"}}}, "com.other")}, "split.package-differs", "a1.apk"},
  };
  for (const Case& c : cases) {
    const SplitPackage p = splitset::Set(c.apks);
    if (c.code == nullptr) {
      EXPECT_TRUE(p.problems.empty()) << p.problems[0].code << ": " << p.problems[0].detail;
      continue;
    }
    ASSERT_EQ(p.problems.size(), 1u) << c.code << "; first: " << p.problems[0].code << " " << p.problems[0].detail;
    EXPECT_EQ(p.problems[0].code, c.code) << p.problems[0].detail;
    EXPECT_EQ(p.problems[0].apk, c.apk);
  }
}

// Sets signed with v1 alone: with no signing block signer in the pair, the
// first certificate of each signature file is what must agree. The
// signature files are PKCS#7 files of tests/fixtures/cert (whose first
// certificates expected.txt names); the same certificate under another
// file name is the same signer.
TEST(SplitPackage, V1OnlySignersCompared) {
  using splitset::APK;
  auto cert = [](const char* name) {
    const std::vector<unsigned char> b = testpaths::ReadFile(testpaths::Fixture(std::string("cert/") + name));
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  const std::vector<uint8_t> keyA = cert("jarsigner.RSA"), keyB = cert("rsa-cms.p7s"), dsa = cert("jarsigner.DSA");
  ASSERT_FALSE(keyA.empty());
  ASSERT_FALSE(keyB.empty());
  const std::vector<std::array<std::string, 3>> fr = {{{"", "split", "config.fr"}}};
  const std::vector<uint8_t> base = APK({}, "com.x.y", {{"META-INF/CERT.RSA", keyA}});
  struct Case {
    std::vector<uint8_t> split;
    const char* detail;  // the one problem's, on a1.apk; null: none
  };
  const Case cases[] = {
      {APK(fr, "com.x.y", {{"META-INF/CERT.RSA", keyA}}), nullptr},
      {APK(fr, "com.x.y", {{"META-INF/OTHER.RSA", keyA}}), nullptr},
      {APK(fr, "com.x.y", {{"META-INF/CERT.RSA", keyB}}),
       "split config.fr is signed by another key than the base (v1 signature files)"},
      {APK(fr, "com.x.y", {{"META-INF/CERT.DSA", dsa}}),
       "split config.fr is signed by another key than the base (v1 signature files)"},
      // A second signer the base does not have.
      {APK(fr, "com.x.y", {{"META-INF/CERT.RSA", keyA}, {"META-INF/SECOND.RSA", keyB}}),
       "split config.fr is signed by another key than the base (v1 signature files)"},
      // Not directly in META-INF/: no signature file.
      {APK(fr, "com.x.y", {{"META-INF/sub/CERT.RSA", keyA}}), "split config.fr has no v1 signer, unlike the base"},
  };
  for (const Case& c : cases) {
    const SplitPackage p = splitset::Set({base, c.split});
    ASSERT_EQ(p.apks.size(), 2u);
    EXPECT_EQ(p.apks[0].v1Certificates.size(), 1u);
    if (c.detail == nullptr) {
      EXPECT_TRUE(p.problems.empty()) << p.problems[0].code << ": " << p.problems[0].detail;
      continue;
    }
    ASSERT_EQ(p.problems.size(), 1u) << c.detail;
    EXPECT_EQ(p.problems[0].code, "split.signers-differ");
    EXPECT_EQ(p.problems[0].apk, "a1.apk");
    EXPECT_EQ(p.problems[0].detail, c.detail);
  }
  // The base unsigned and the split signed.
  const SplitPackage p = splitset::Set({APK({}), APK(fr, "com.x.y", {{"META-INF/CERT.RSA", keyA}})});
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].detail, "split config.fr has a v1 signer, the base none");
}

}  // namespace

}  // namespace apkinfo
