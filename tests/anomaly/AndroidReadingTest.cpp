// Packages that the scan's own reading fails on or reads otherwise than
// Android does, each scanned from memory and from a file: the records it
// gives (the scan's own where that reading yields them, Android's where it
// fails) and the comparison anomaly.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <optional>

#include "AnomalyKit.h"
#include "android/APKArchive.h"
#include "parser/AndroidReading.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"

namespace apkinfo {

namespace {

using namespace anomalykit;
using axmltest::AXMLWriter;
using axmltest::kAndroidURI;
using ziptest::ByteVec;
using ziptest::ZipWriter;

enum class Android { kAgrees, kUsed, kDiffers };

struct Row {
  const char* what;
  std::function<ByteVec()> build;
  std::optional<std::string> package;  // none: the scan fails
  std::string version;
  Android android;
  std::string named = "";  // a value the android anomaly's detail names
  std::optional<ScanStatus> failure = std::nullopt;  // why the scan fails, where that matters
};

// The sound APK's first item edited.
ByteVec Edited(const std::function<void(ZipWriter&)>& edit) {
  ZipWriter w = APK();
  edit(w);
  return w.Build();
}

// A manifest of our own: the android namespace under prefix, <manifest>
// with attrs, one <application>; utf8 sets the pool's UTF-8 flag.
ByteVec Doc(const std::function<std::vector<axmltest::Attr>(AXMLWriter&)>& attrs, bool utf8 = false,
            bool map = true, const std::string& prefix = "android") {
  AXMLWriter w;
  if (utf8) w.UseUTF8();
  if (map) {
    w.Intern("versionCode");
    w.ResourceMap({axmltest::kVersionCodeId});
  }
  w.StartNamespace(prefix, kAndroidURI);
  w.StartElement("manifest", attrs(w));
  w.StartElement("application");
  w.EndElement("application");
  w.EndElement("manifest");
  w.EndNamespace(prefix, kAndroidURI);
  return w.Build();
}

std::vector<axmltest::Attr> Root(AXMLWriter& w, const std::string& package = "a.b", int32_t version = 7) {
  return {w.IntAttr(kAndroidURI, "versionCode", version), w.StringAttr("", "package", package)};
}

axmltest::Attr PackageEntry(AXMLWriter& w, const std::vector<uint8_t>& entry) {
  axmltest::Attr a = w.StringAttr("", "package", "unused");
  a.rawValue = a.data = w.AddRawString(entry);
  return a;
}

ByteVec WithDoc(const ByteVec& manifest) { return APK(manifest).Build(); }

// An archive comment of n bytes (none of them a signature).
ByteVec Commented(size_t n, std::optional<uint16_t> declared = std::nullopt) {
  ZipWriter w = APK();
  w.comment = ByteVec(n, 'c');
  if (declared) w.end.commentLength = *declared;
  return w.Build();
}

std::vector<Row> Rows() {
  return {
      // Manifests in UTF-8: the scan's reading takes them as UTF-16 and
      // finds no field.
      {"UTF-8 pool, ASCII", [] { return WithDoc(Doc([](AXMLWriter& w) { return Root(w, "com.ascii"); }, true)); },
       "com.ascii", "7", Android::kUsed, "manifest fields not found"},
      {"UTF-8 pool, two-, three- and four-byte characters",
       [] {
         return WithDoc(
             Doc([](AXMLWriter& w) { return Root(w, "com.ex\xc3\xa4mple.\xe5\xba\x94\xf0\x9f\x98\x80"); }, true));
       },
       "com.ex\xc3\xa4mple.\xe5\xba\x94\xf0\x9f\x98\x80", "7", Android::kUsed},
      {"UTF-8 pool, lengths of two bytes",
       [] { return WithDoc(Doc([](AXMLWriter& w) { return Root(w, "a." + std::string(200, 'x')); }, true)); },
       "a." + std::string(200, 'x'), "7", Android::kUsed},
      {"UTF-8 pool, an invalid byte in the package",
       [] {
         return WithDoc(Doc([](AXMLWriter& w) {
           return std::vector<axmltest::Attr>{w.IntAttr(kAndroidURI, "versionCode", 7),
                                              PackageEntry(w, axmltest::UTF8Entry(3, "a\xff" "b"))};
         }, true));
       },
       std::nullopt, "", Android::kAgrees},
      {"UTF-8 pool, a byte length past the pool",
       [] {
         return WithDoc(Doc([](AXMLWriter& w) {
           std::vector<uint8_t> entry = axmltest::UTF8Entry(3, "a.b");
           entry[1] = 0x70;
           return std::vector<axmltest::Attr>{PackageEntry(w, entry)};
         }, true));
       },
       std::nullopt, "", Android::kAgrees},
      // Extended timestamp blocks the scan's zip reader takes for damage.
      {"UT block of flags 1 with 5 bytes on the first item (the manifest)",
       [] { return Edited([](ZipWriter& w) { w.entries[0].extra = ziptest::ExtendedTimestamp(1, {1700000000}); }); },
       "a.b", "1", Android::kUsed, "damaged archive"},
      {"UT block of flags 3 with 9 bytes on the signature file",
       [] {
         return Edited([](ZipWriter& w) {
           w.entries[3].extra = ziptest::ExtendedTimestamp(3, {1700000000, 1700000000});
         });
       },
       "a.b", "1", Android::kUsed, "no signature file"},
      {"an extra block size byte of 0x80 on the manifest",
       [] { return Edited([](ZipWriter& w) { w.entries[0].extra = ziptest::ExtraBlock(0xcafe, ByteVec(0x80)); }); },
       "a.b", "1", Android::kUsed},
      {"an extra block size byte of 0xff on the signature file",
       [] { return Edited([](ZipWriter& w) { w.entries[3].extra = ziptest::ExtraBlock(0xcafe, ByteVec(0xff)); }); },
       "a.b", "1", Android::kUsed},
      // Comments: the scan's reader searches 65,535 bytes, Android's 65,557.
      {"a comment of 65,513 bytes", [] { return Commented(65513); }, "a.b", "1", Android::kAgrees},
      {"a comment of 65,514 bytes", [] { return Commented(65514); }, "a.b", "1", Android::kUsed,
       "not a zip archive"},
      {"a comment of 65,535 bytes", [] { return Commented(65535); }, "a.b", "1", Android::kUsed},
      {"an end record 65,558 bytes from the end", [] { return Commented(65536, 0xffff); }, std::nullopt, "",
       Android::kAgrees},
      // The size limits stay, in both readings.
      {"a manifest above 1 MiB",
       [] {
         ByteVec big = Manifest();
         big.resize(0x100001);
         return APK(big).Build();
       },
       std::nullopt, "", Android::kAgrees, "", ScanStatus::kManifestTooLarge},
      {"a damaged first item and a manifest above 1 MiB",
       [] {
         ByteVec big = Manifest();
         big.resize(0x100001);
         ZipWriter w = APK(big);
         w.entries[0].extra = ziptest::ExtendedTimestamp(1, {1700000000});
         return w.Build();
       },
       std::nullopt, "", Android::kAgrees, "", ScanStatus::kDamagedArchive},
      // A first item the scan's reader refuses, which hides the package
      // from it.
      {"a first item of method 12",
       [] {
         ZipWriter w = APK();
         w.entries.push_front(ziptest::ZipEntry());
         w.entries[0].name = "assets/packed.bin";
         w.entries[0].data = ziptest::Bytes("packed");
         w.entries[0].method = 12;
         return w.Build();
       },
       "a.b", "1", Android::kUsed, "damaged archive"},
      {"a first item whose local CRC-32 disagrees",
       [] { return Edited([](ZipWriter& w) { w.Add("assets/z", "z", 0); w.entries.push_front(w.entries.back());
                                              w.entries.pop_back(); w.entries[0].local.crc32 = 1; }); },
       "a.b", "1", Android::kUsed},
      {"a first item whose local name length disagrees",
       [] { return Edited([](ZipWriter& w) { w.Add("assets/z", "z", 0); w.entries.push_front(w.entries.back());
                                              w.entries.pop_back(); w.entries[0].local.nameLength = 3; }); },
       "a.b", "1", Android::kUsed},
      {"a first item without its local signature",
       [] { return Edited([](ZipWriter& w) { w.Add("assets/z", "z", 0); w.entries.push_front(w.entries.back());
                                              w.entries.pop_back(); w.entries[0].local.signature = 0; }); },
       "a.b", "1", Android::kUsed},
      // Methods: Android takes the central entry's.
      {"the manifest deflated, its local header saying stored",
       [] { return Edited([](ZipWriter& w) { w.entries[0].local.method = 0; }); }, "a.b", "1", Android::kUsed},
      {"the manifest stored, its local header saying deflated",
       [] {
         ZipWriter w = APK();
         w.entries[0].method = 0;
         w.entries[0].local.method = 8;
         return w.Build();
       },
       "a.b", "1", Android::kUsed},
      // Binary XML laid out by its sizes.
      {"a document header of 16 bytes",
       [] {
         AXMLWriter w;
         w.document().headerExtra.assign(8, 0);
         w.StartElement("manifest", Root(w));
         w.EndElement("manifest");
         return WithDoc(w.Build());
       },
       "a.b", "7", Android::kUsed},
      {"node headers of 24 bytes",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI).headerExtra.assign(8, 0xee);
         w.StartElement("manifest", Root(w)).headerExtra.assign(8, 0xee);
         w.EndElement("manifest").headerExtra.assign(8, 0xee);
         return WithDoc(w.Build());
       },
       "a.b", "7", Android::kUsed},
      {"a padded node before the root",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI).padding.assign(12, 0xee);
         w.StartElement("manifest", Root(w));
         w.EndElement("manifest");
         return WithDoc(w.Build());
       },
       "a.b", "7", Android::kUsed},
      {"a package in the two-unit length form (the scan's reading sees an empty package)",
       [] {
         return WithDoc(Doc([](AXMLWriter& w) {
           return std::vector<axmltest::Attr>{w.IntAttr(kAndroidURI, "versionCode", 7),
                                              PackageEntry(w, axmltest::UTF16LongEntry(u"long.form"))};
         }));
       },
       "", "7", Android::kDiffers, "\"long.form\""},
      // Read otherwise: the records stay the scan's own, and the anomaly
      // names Android's value.
      {"a namespace node whose size hides a decoy root",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI).size = 24 + 76 + 24;
         w.StartElement("manifest", Root(w, "decoy.pkg", 99));
         w.EndElement("manifest");
         w.StartElement("manifest", Root(w, "real.pkg", 5));
         w.EndElement("manifest");
         return WithDoc(w.Build());
       },
       "decoy.pkg", "99", Android::kDiffers, "\"real.pkg\""},
      {"a raw value that differs from the typed data",
       [] {
         return WithDoc(Doc([](AXMLWriter& w) {
           axmltest::Attr a = w.StringAttr("", "package", "from.raw");
           a.data = w.Intern("from.typed");
           return std::vector<axmltest::Attr>{w.IntAttr(kAndroidURI, "versionCode", 7), a};
         }));
       },
       "from.typed", "7", Android::kDiffers, "\"from.raw\""},
      // Android takes the last string pool before the root (the scan's own
      // reading fails on a second one), and a namespace index past the pool
      // as none.
      {"a decoy string pool in front of the real one",
       [] {
         ByteVec doc = axmltest::MinimalManifest("re.al", 5);
         const ByteVec decoy = axmltest::MinimalManifest("de.coy", 5);
         const size_t poolSize = decoy[12] | decoy[13] << 8 | decoy[14] << 16 | static_cast<size_t>(decoy[15]) << 24;
         doc.insert(doc.begin() + 8, decoy.begin() + 8, decoy.begin() + 8 + static_cast<std::ptrdiff_t>(poolSize));
         axmltest::SetLE32(doc, 4, static_cast<uint32_t>(doc.size()));
         return WithDoc(doc);
       },
       "re.al", "5", Android::kUsed, "package \"re.al\""},
      {"a package attribute whose namespace index is past the pool",
       [] {
         return WithDoc(Doc([](AXMLWriter& w) {
           std::vector<axmltest::Attr> attrs = Root(w, "a.b", 7);
           for (axmltest::Attr& a : attrs)
             if (a.name == w.Intern("package")) a.ns = 0x7fff;
           return attrs;
         }));
       },
       "a.b", "7", Android::kAgrees},
      {"the android namespace under prefix x",
       [] { return WithDoc(Doc([](AXMLWriter& w) { return Root(w, "a.b", 31); }, false, false, "x")); }, "a.b", "0",
       Android::kDiffers, "\"31\""},
      {"a lower-case twin manifest after the real one",
       [] {
         ZipWriter w = APK();
         w.Add("androidmanifest.xml", Doc([](AXMLWriter& w) { return Root(w, "twin.pkg", 2); }));
         return w.Build();
       },
       "twin.pkg", "2", Android::kDiffers, "\"a.b\""},
  };
}

TEST(AndroidReading, CraftedPackages) {
  std::vector<APKInfo> sound;
  const ByteVec soundAPK = APK().Build();
  ASSERT_TRUE(ScanBuffer(soundAPK.data(), static_cast<uint32_t>(soundAPK.size()), sound));
  ASSERT_EQ(sound.size(), 1u);
  const std::string digest = sound[0].certDigest;

  for (const Row& row : Rows()) {
    const Scanned s = ScanEveryWay(row.build(), row.what);
    std::vector<const Anomaly*> android;
    for (const Anomaly& a : s.anomalies)
      if (a.code.rfind("apk.android-", 0) == 0) android.push_back(&a);
    if (!row.package) {
      EXPECT_FALSE(s.ok) << row.what;
      if (row.failure) {
        EXPECT_EQ(s.status, *row.failure) << row.what << ": " << ScanStatusText(s.status);
      }
      EXPECT_TRUE(android.empty()) << row.what << "\n" << Listing(s.anomalies);
      continue;
    }
    ASSERT_TRUE(s.ok) << row.what << ": " << ScanStatusText(s.status) << "\n" << Listing(s.anomalies);
    ASSERT_EQ(s.records.size(), 1u) << row.what;
    const APKInfo want = MakeRecord(*row.package, row.version, digest);
    EXPECT_EQ(s.records[0].packageName, want.packageName) << row.what;
    EXPECT_EQ(s.records[0].versionCode, want.versionCode) << row.what;
    EXPECT_EQ(s.records[0].certDigest, want.certDigest) << row.what;
    EXPECT_EQ(s.records[0].key, want.key) << row.what;
    if (row.android == Android::kAgrees) {
      EXPECT_TRUE(android.empty()) << row.what << "\n" << Listing(s.anomalies);
      continue;
    }
    ASSERT_EQ(android.size(), 1u) << row.what << "\n" << Listing(s.anomalies);
    EXPECT_EQ(android[0]->code,
              row.android == Android::kUsed ? "apk.android-reading-used" : "apk.android-reading-differs")
        << row.what;
    EXPECT_NE(android[0]->detail.find(row.named), std::string::npos) << row.what << ": " << android[0]->detail;
  }
}

// The npm fixtures: each record as aapt and openssl gave it (npm/make.sh),
// from memory and from a file.
TEST(AndroidReading, RealPackagesFromNpm) {
  const std::vector<realfixtures::ExpectedAPK> apks = realfixtures::LoadExpectedAPKs("npm/expected.tsv");
  ASSERT_EQ(apks.size(), 4u);
  for (const realfixtures::ExpectedAPK& apk : apks) {
    const std::vector<unsigned char> file = testpaths::ReadFile(realfixtures::RealFixture(apk.apk));
    const Scanned s = ScanEveryWay(ByteVec(file.begin(), file.end()), apk.apk);
    ASSERT_TRUE(s.ok) << apk.apk;
    ASSERT_EQ(s.records.size(), apk.records.size()) << apk.apk;
    for (size_t i = 0; i < s.records.size(); ++i) {
      const realfixtures::ExpectedRow& row = apk.records[i];
      EXPECT_EQ(s.records[i].key, MakeRecord(row.packageName, row.versionCode, row.certDigest).key) << apk.apk;
      EXPECT_EQ(s.records[i].certDigest, row.certDigest) << apk.apk;
    }
  }
}

// Every committed input: fixtures, fuzz corpora and regression inputs. The
// crafted cases go through the same check in ScanEveryWay.
TEST(AndroidReading, OwnRecordsKeptOnEveryCommittedInput) {
  namespace fs = std::filesystem;
  size_t read = 0;
  for (const std::string& root : {testpaths::Fixture(""), testpaths::SourceDir() + "/fuzz/corpus",
                                  testpaths::SourceDir() + "/fuzz/regressions"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::vector<unsigned char> file = testpaths::ReadFile(e.path().string());
      const ByteVec bytes(file.begin(), file.end());
      anomalykit::Run scan;
      scan.records = {APKInfo{"k", "p", "v", "d"}};
      Diagnostics diag;
      scan.ok = ScanBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), scan.records, {&diag}, &scan.status);
      ExpectOwnReadingKept(bytes, scan, diag.Items(), e.path().string());
      ++read;
    }
  }
  EXPECT_GT(read, 100u);
}

// What the scan extracted whole is taken in place of extracting it again
// only while the data's position, method, sizes and CRC-32 all match the
// item Android's reading picked; any of them off and the item is read.
TEST(AndroidReading, KnownItemsTakenOnlyForTheSameData) {
  const ByteVec apk = WithDoc(Doc([](AXMLWriter& w) { return Root(w, "a.b", 7); }));
  const ByteVec other = Doc([](AXMLWriter& w) { return Root(w, "x.y", 7); });
  MemorySource source(apk.data(), apk.size());
  AndroidPackage fresh;
  ASSERT_TRUE(ReadAsAndroid(&source, &fresh));
  ASSERT_EQ(fresh.digests.size(), 1u);
  APKArchive archive;
  ASSERT_TRUE(archive.Open(&source).ok());
  auto described = [&archive](const std::string& name) {
    const size_t i = archive.NamedLastFirst(name).at(0);
    const APKEntry& e = archive.Entries()[i];
    uint64_t data = 0;
    EXPECT_TRUE(archive.Locate(i, UINT32_MAX, &data).ok()) << name;
    return ZipItemData{data, e.compressedSize, e.uncompressedSize, e.crc32, e.method};
  };
  const ZipItemData manifest = described("AndroidManifest.xml"), signature = described("META-INF/CERT.RSA");
  ASSERT_EQ(manifest.uncompressedSize, other.size());

  const struct {
    const char* what;
    std::function<void(ZipItemData&)> edit;
    bool taken;
  } rows[] = {
      {"the same data", [](ZipItemData&) {}, true},
      {"another position", [](ZipItemData& d) { d.dataOffset += 1; }, false},
      {"another method", [](ZipItemData& d) { d.method = d.method == 8 ? 0 : 8; }, false},
      {"another compressed size", [](ZipItemData& d) { d.compressedSize += 1; }, false},
      {"another size", [](ZipItemData& d) { d.uncompressedSize += 1; }, false},
      {"another CRC-32", [](ZipItemData& d) { d.crc32 ^= 1; }, false},
  };
  for (const auto& row : rows) {
    KnownItems known;
    known.hasManifest = true;
    known.manifest = manifest;
    row.edit(known.manifest);
    known.manifestBytes.reset(new uint8_t[other.size()]);
    std::copy(other.begin(), other.end(), known.manifestBytes.get());
    known.signatures.push_back({signature, true, "taken from the scan"});
    row.edit(known.signatures[0].where);
    AndroidPackage read;
    ASSERT_TRUE(ReadAsAndroid(&source, &read, &known)) << row.what << ": " << read.refused.message();
    EXPECT_EQ(read.packageName, row.taken ? "x.y" : fresh.packageName) << row.what;
    EXPECT_EQ(read.digests, row.taken ? std::vector<std::string>{"taken from the scan"} : fresh.digests)
        << row.what;
  }
}

// The comparison reports the same with and without taking what the scan
// extracted, on every crafted package, the npm fixtures and every committed
// input.
TEST(AndroidReading, SameReportsWhetherOrNotTheScansItemsAreTaken) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, ByteVec>> inputs;
  for (const Row& row : Rows()) inputs.emplace_back(row.what, row.build());
  for (const realfixtures::ExpectedAPK& apk : realfixtures::LoadExpectedAPKs("npm/expected.tsv")) {
    const std::vector<unsigned char> file = testpaths::ReadFile(realfixtures::RealFixture(apk.apk));
    inputs.emplace_back(apk.apk, ByteVec(file.begin(), file.end()));
  }
  for (const std::string& root : {testpaths::Fixture(""), testpaths::SourceDir() + "/fuzz/corpus",
                                  testpaths::SourceDir() + "/fuzz/regressions"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::vector<unsigned char> file = testpaths::ReadFile(e.path().string());
      inputs.emplace_back(e.path().string(), ByteVec(file.begin(), file.end()));
    }
  }
  for (const auto& input : inputs) {
    const ByteVec& bytes = input.second;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::vector<APKInfo> taken, reread;
    Diagnostics takenDiag, rereadDiag;
    ScanStatus takenStatus = ScanStatus::kOk, rereadStatus = ScanStatus::kOk;
    const bool takenOk = ScanBuffer(bytes.data(), size, taken, {&takenDiag}, &takenStatus);
    const bool rereadOk = ScanBuffer(bytes.data(), size, reread, Rereading(&rereadDiag), &rereadStatus);
    EXPECT_EQ(takenOk, rereadOk) << input.first;
    EXPECT_EQ(takenStatus, rereadStatus) << input.first;
    ASSERT_EQ(taken.size(), reread.size()) << input.first;
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].key, reread[i].key) << input.first;
    EXPECT_EQ(Listing(takenDiag.Items()), Listing(rereadDiag.Items())) << input.first;
  }
  EXPECT_GT(inputs.size(), 100u);
}

}  // namespace

}  // namespace apkinfo
