// The committed fixtures: what each real APK reports (the clean ones made by
// aapt with jarsigner or apksigner report nothing; the others report the one
// trait they were made to have), and that a sink changes no result of any
// reader over every file under tests/fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "AnomalyKit.h"
#include "axml/BinaryXMLDecoder.h"
#include "axml/ManifestFields.h"
#include "cert/CertDigest.h"
#include "common/ByteBuffer.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"

namespace apkinfo {

namespace {

using namespace anomalykit;
namespace fs = std::filesystem;

struct RealAPK {
  std::set<std::string> codes;
  const char* why;
};

// Every APK under tests/fixtures, relative to it.
const std::map<std::string, RealAPK>& RealAPKs() {
  static const std::map<std::string, RealAPK> apks = {
      {"real/sample.apk", {{}, "jarsigner: data descriptors on every item, a stored asset"}},
      {"real/dsa.apk", {{}, "jarsigner, DSA"}},
      {"real/two-signers.apk", {{}, "jarsigner twice"}},
      {"real/v1v2.apk", {{}, "apksigner and zipalign: the signing block is not reported beside a v1 record"}},
      {"real/apksigner-two-signers.apk", {{}, "apksigner, two signers"}},
      {"real/nonascii.apk", {{}, "aapt's rename of the package"}},
      {"real/unsigned.apk", {{}, "no signature file at all: the scan's status says so"}},
      {"real/chain.apk",
       {{"cert.multiple-certificates", "cert.signer-not-first-certificate"},
        "the CA's certificate sorts first in the DER SET of certificates: the digest is the CA's"}},
      {"real/hexversion.apk",
       {{"axml.version-code-not-decimal", "apk.android-reading-differs"},
        "android:versionCode=\"0x2a\", which Android reads as 42"}},
      {"real/noversion.apk", {{"axml.version-code-missing"}, "no android:versionCode"}},
      {"real/ec.apk", {{"apk.unread-signature-file"}, "META-INF/ECKEY.EC only"}},
      {"real/npm/unlock.apk", {{}, "Appium's unlock helper from npm: aapt, jarsigner"}},
      {"real/npm/unicode-ime.apk", {{}, "Appium's input method from npm: aapt, jarsigner"}},
      {"real/npm/unlock-utf8.apk",
       {{"axml.utf8-pool", "axml.string-offset-out-of-range", "axml.version-code-missing", "axml.package-missing",
         "apk.android-reading-used"},
        "a UTF-8 manifest pool: the scan's text has no field, Android's reading gives the records"}},
      {"real/npm/unicode-ime-timestamp.apk",
       {{"zip.bad-extended-timestamp", "apk.android-reading-used"},
        "a lone UT block of flags 1 on every item: the first is damaged to the scan, not to Android"}},
      {"summary/labels.apk", {{}, "aapt, resources in the table, apksigner v1 + v2"}},
      {"summary/adaptive.apk", {{}, "aapt2: UTF-8 pools, a sparse resource table"}},
      {"summary/split-base.apk", {{}, "aapt --split: the base"}},
      {"summary/split-fr.apk", {{}, "aapt --split: the French split, no uses-sdk"}},
      {"anomaly/v2only.apk", {{"apk.signing-block-used"}, "apksigner, v2 alone: the v2 signer's record"}},
      {"anomaly/v2v3.apk", {{"apk.signing-block-used"}, "apksigner, v2 and v3, no v1: the v2 signer's record"}},
      {"real/block/v2only.apk", {{"apk.signing-block-used"}, "apksigner, v2 alone"}},
      {"real/block/v3only.apk", {{"apk.signing-block-used"}, "apksigner, v3 alone"}},
      {"real/block/v3-rotated.apk", {{"apk.signing-block-used"}, "apksigner, v3 alone with a rotated key"}},
      {"real/block/rotated-v2.apk", {{"apk.signing-block-used"}, "apksigner, v2 and v3 with a rotated key"}},
      {"real/block/two-v2.apk", {{"apk.signing-block-used"}, "apksigner, two v2 signers"}},
      {"real/block/v1v2.apk", {{}, "apksigner, v1 and v2: the .RSA's record, the block not reported"}},
      // The signing fixtures: signing anomalies are not the scan's, and
      // tampering after signing changes nothing the scan looks at.
      {"signing/v1v2v3.apk", {{}, "apksigner, v1 + v2 + v3"}},
      {"signing/v2only.apk", {{"apk.signing-block-used"}, "apksigner, v2 alone"}},
      {"signing/dsa.apk", {{}, "apksigner, DSA"}},
      {"signing/ec.apk",
       {{"apk.unread-signature-file", "apk.signing-block-used"}, "apksigner, EC: only META-INF/*.EC, the v2 signer's record"}},
      {"signing/two-signers.apk", {{"apk.unread-signature-file"}, "apksigner, RSA and EC: the .EC is not read"}},
      {"signing/rotated.apk", {{}, "apksigner with a rotated key"}},
      {"signing/jarsigner.apk", {{}, "jarsigner"}},
      {"signing/entry-byte.apk", {{}, "one byte of a stored entry changed"}},
      {"signing/cd-byte.apk", {{}, "one byte of an entry's time in the central directory changed"}},
      {"signing/block-byte.apk", {{}, "one byte of the signing block changed"}},
      {"signing/stripped.apk", {{}, "the signing block removed"}},
      {"signing/sf-section.apk", {{}, "one character of the .SF changed"}},
      {"signing/no-sf.apk", {{}, "the .SF removed: the scan never reads it"}},
      {"signing/manifest-section-added.apk", {{}, "a section added to MANIFEST.MF"}},
      {"signing/entry-added.apk", {{}, "an entry added after signing"}},
      {"signing/v3-stripped.apk", {{}, "the v3 pair renamed: the scan reads v1 only"}},
      {"signing/sf-whole-only.apk", {{}, "a .SF of the whole-manifest digest alone: the scan checks no digest"}},
      {"signing/manifest-duplicate-section.apk", {{}, "an entry named twice in MANIFEST.MF"}},
      {"signing/v1-eleven-signers.apk", {{}, "eleven v1 signers of one key"}},
      {"signing/two-signerinfos-second-bad.apk",
       {{"cert.multiple-certificates"}, "two SignerInfos, the second's signature broken: both certificates stored"}},
      // The split fixtures: v2 + v3 without v1, a source stamp in some.
      {"splits/apk/base.apk", {{"apk.signing-block-used"}, "a base, v2 + v3, a stamp"}},
      {"splits/apk/base-required.apk", {{"apk.signing-block-used"}, "a base that requires its splits"}},
      {"splits/apk/big.apk", {{"apk.signing-block-used"}, "a base of 600 KiB, v4"}},
      {"splits/apk/nostamp.apk", {{"apk.signing-block-used"}, "a base without a stamp"}},
      {"splits/apk/split_config.fr.apk", {{"apk.signing-block-used"}, "a language split"}},
      {"splits/apk/split_config.de.apk", {{"apk.signing-block-used"}, "a language split"}},
      {"splits/apk/de-otherkey.apk", {{"apk.signing-block-used"}, "a split signed by another key"}},
      {"splits/apk/de-version4.apk", {{"apk.signing-block-used"}, "a split of another versionCode"}},
      {"splits/apk/v4-root.apk", {{"apk.signing-block-used"}, "base.apk beside a changed .idsig"}},
      {"splits/apk/v4-other.apk", {{"apk.signing-block-used"}, "base.apk beside another APK's .idsig"}},
      {"splits/apk/stamp-foreign.apk",
       {{"apk.signing-block-used"}, "base.apk with another APK's stamp: only the block changed"}},
      {"splits/apk/stamp-lineage.apk", {{"apk.signing-block-used"}, "base.apk with a stamp lineage: only the block changed"}},
      {"splits/apk/stamp-lineage-broken.apk", {{"apk.signing-block-used"}, "a stamp lineage whose chain is broken"}},
      {"splits/apk/stamp-lineage-other.apk",
       {{"apk.signing-block-used"}, "a stamp lineage ending in another certificate"}},
      {"splits/apk/stamp-v1.apk", {{"apk.signing-block-used"}, "a stamp block of the first version"}},
      {"splits/apk/stamp-jar.apk", {{}, "v1 + v2 + v3 and a stamp: the scan reads v1"}},
      {"splits/apk/stamp-jar-broken.apk", {{}, "the same, the stamp's signature over v1's digest broken"}},
      {"splits/apk/stamp-v1-othercert.apk",
       {{"apk.signing-block-used"}, "a first-version stamp of a certificate the entry does not name"}},
  };
  return apks;
}

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  const fs::path root = testpaths::Fixture("");
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

ByteVec Read(const std::string& relative) {
  std::vector<unsigned char> bytes = testpaths::ReadFile(testpaths::Fixture(relative));
  return ByteVec(bytes.begin(), bytes.end());
}

TEST(Fixtures, RealAPKsReportTheirOwnTraitsOnly) {
  for (const std::string& file : FixtureFiles()) {
    if (fs::path(file).extension() != ".apk") continue;
    auto known = RealAPKs().find(file);
    if (known == RealAPKs().end()) {
      ADD_FAILURE() << file << " is not in the table: say what it reports";
      continue;
    }
    const Scanned s = ScanEveryWay(Read(file), file);
    EXPECT_EQ(Codes(s.anomalies), known->second.codes) << file << " (" << known->second.why << ") reported:\n"
                                                        << Listing(s.anomalies);
  }
  for (const realfixtures::ExpectedAPK& apk : realfixtures::LoadExpectedAPKs())
    EXPECT_EQ(RealAPKs().count("real/" + apk.apk), 1u) << apk.apk;
}

// The v2-only APKs are what Android verifies and the scan's reading does
// not: their records are the block's signers, each named by the report.
TEST(Fixtures, SignatureSchemeOnlyAPKsNameTheirSigners) {
  for (const char* apk : {"anomaly/v2only.apk", "anomaly/v2v3.apk"}) {
    const Scanned s = ScanEveryWay(Read(apk), apk);
    EXPECT_EQ(s.status, ScanStatus::kOk) << apk;
    ASSERT_EQ(s.records.size(), 1u) << apk;
    ASSERT_EQ(s.anomalies.size(), 1u) << apk;
    EXPECT_NE(s.anomalies[0].where.find(", v2 signer 1"), std::string::npos) << s.anomalies[0].where;
    EXPECT_NE(s.anomalies[0].detail.find(s.records[0].certDigest), std::string::npos) << s.anomalies[0].detail;
  }
}

// Every file as an archive, as a manifest and as a signature file: the
// results with a sink are those without one.
TEST(Fixtures, SinkChangesNoResultOfAnyReader) {
  size_t files = 0;
  for (const std::string& file : FixtureFiles()) {
    const ByteVec bytes = Read(file);
    ++files;
    ScanEveryWay(bytes, file);

    APKInfo quiet{"k", "p", "v", "d"}, told = quiet;
    Diagnostics diag;
    EXPECT_EQ(ReadManifestFields(bytes.data(), bytes.size(), &quiet),
              ReadManifestFields(bytes.data(), bytes.size(), &told, &diag))
        << file;
    EXPECT_EQ(quiet.packageName, told.packageName) << file;
    EXPECT_EQ(quiet.versionCode, told.versionCode) << file;

    ByteBuffer quietText, toldText;
    BinaryXMLDecoder a, b;
    EXPECT_EQ(a.Decode(bytes.data(), bytes.size(), &quietText), b.Decode(bytes.data(), bytes.size(), &toldText, &diag))
        << file;
    EXPECT_EQ(std::string(quietText.data(), quietText.data() + quietText.size()),
              std::string(toldText.data(), toldText.data() + toldText.size()))
        << file;

    std::string quietDigest = "unset", toldDigest = "unset";
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(ComputeCertDigest(bytes.data(), n, quietDigest), ComputeCertDigest(bytes.data(), n, toldDigest, &diag))
        << file;
    EXPECT_EQ(quietDigest, toldDigest) << file;
  }
  EXPECT_GT(files, 40u) << "the fixture folder was not found whole";
}

}  // namespace

}  // namespace apkinfo
