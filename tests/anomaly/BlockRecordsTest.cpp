// Records from the APK Signing Block: packages signed only with v2 or v3 get
// one record per block signer, the certificate apksigner names (for a
// rotated key the lineage's first), from memory and from a file, with and
// without a sink; hostile or cut blocks give no record and the scan's old
// failure; a v1 signature file keeps its record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AnomalyKit.h"
#include "parser/AndroidReading.h"
#include "support/HostileBlocks.h"
#include "support/MD5Text.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"
#include "support/SigningBlockWriter.h"

namespace apkinfo {

namespace {

using namespace anomalykit;
using ziptest::ZipWriter;
namespace st = signtest;

constexpr uint32_t kV2 = kV2SchemeId;
constexpr uint32_t kV3 = kV3SchemeId;
constexpr uint32_t kV31 = kV31SchemeId;

std::string MD5(const ByteVec& b) { return md5text::MD5Hex(b.data(), b.size()); }

// The crafted sound APK without its signature file, the block in front of
// its central directory.
ByteVec WithoutV1(const ByteVec& block, const ByteVec& manifest = Manifest()) {
  ZipWriter w = APK(manifest);
  w.entries.pop_back();  // META-INF/CERT.RSA
  w.beforeDirectory = block;
  return w.Build();
}

std::vector<std::string> Digests(const Scanned& s) {
  std::vector<std::string> out;
  for (const APKInfo& r : s.records) out.push_back(r.certDigest);
  return out;
}

size_t CountOf(const Scanned& s, const std::string& code) {
  size_t n = 0;
  for (const Anomaly& a : s.anomalies) n += a.code == code;
  return n;
}

// "Signer #N ... MD5 digest: X" lines of an apksigner printout, in order.
std::vector<std::string> ApksignerMD5s(const std::string& file, const std::string& lead) {
  std::ifstream in(realfixtures::RealFixture(file));
  EXPECT_TRUE(in) << file;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const std::string want = "Signer #" + std::to_string(out.size() + 1) + " " + lead + " MD5 digest: ";
    if (line.rfind(want, 0) == 0) out.push_back(line.substr(want.size()));
  }
  return out;
}

// The block-signed packages that apksigner made: each record as
// block/expected.tsv lists it, and that list as apksigner printed it.
TEST(BlockRecords, RealPackagesGiveTheSignersApksignerPrints) {
  const std::vector<realfixtures::ExpectedAPK> apks = realfixtures::LoadExpectedAPKs("block/expected.tsv");
  ASSERT_EQ(apks.size(), 6u);
  for (const realfixtures::ExpectedAPK& apk : apks) {
    SCOPED_TRACE(apk.apk);
    const std::vector<unsigned char> file = testpaths::ReadFile(realfixtures::RealFixture(apk.apk));
    const Scanned s = ScanEveryWay(ByteVec(file.begin(), file.end()), apk.apk);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.records.size(), apk.records.size());
    const std::string stem = apk.apk.substr(0, apk.apk.size() - 4);
    const std::vector<std::string> printed = ApksignerMD5s(stem + ".verify.txt", "certificate");
    const bool v1 = apk.records[0].item.rfind("META-INF/", 0) == 0;
    EXPECT_EQ(CountOf(s, "apk.signing-block-used"), v1 ? 0u : s.records.size()) << Listing(s.anomalies);
    for (size_t i = 0; i < s.records.size(); ++i) {
      const realfixtures::ExpectedRow& row = apk.records[i];
      EXPECT_EQ(s.records[i].packageName, row.packageName);
      EXPECT_EQ(s.records[i].versionCode, row.versionCode);
      EXPECT_EQ(s.records[i].certDigest, row.certDigest);
      EXPECT_EQ(s.records[i].key, MakeRecord(row.packageName, row.versionCode, row.certDigest).key);
      if (!v1) EXPECT_NE(s.anomalies[i].where.find(", " + row.item), std::string::npos) << s.anomalies[i].where;
    }
    if (apk.apk == "block/v3-rotated.apk") {
      // apksigner names the new key; the record is the key before rotation.
      const std::vector<std::string> lineage = ApksignerMD5s(stem + ".lineage.txt", "in lineage certificate");
      ASSERT_EQ(lineage.size(), 2u);
      EXPECT_EQ(s.records[0].certDigest, lineage[0]);
      ASSERT_EQ(printed.size(), 1u);
      EXPECT_EQ(printed[0], lineage[1]);
      EXPECT_NE(s.records[0].certDigest, printed[0]);
    } else {
      ASSERT_EQ(printed.size(), s.records.size());
      for (size_t i = 0; i < s.records.size(); ++i) EXPECT_EQ(s.records[i].certDigest, printed[i]);
    }
  }
}

// The hostile blocks of the signing tests in front of a package without a
// signature file: a block whose signer reads gives its record, any other
// none, and the scan fails as it did before blocks gave records.
TEST(BlockRecords, HostileBlocksGiveNoRecordAndTheOldFailure) {
  const std::string leaf = MD5(st::LeafCertificate());
  for (const st::HostileBlockCase& c : st::HostileBlockCases()) {
    SCOPED_TRACE(c.what);
    const Scanned s = ScanEveryWay(WithoutV1(c.block), c.what);
    if (c.givesRecord) {
      EXPECT_TRUE(s.ok);
      EXPECT_EQ(Digests(s), std::vector<std::string>{leaf});
    } else {
      EXPECT_FALSE(s.ok);
      EXPECT_EQ(s.status, ScanStatus::kNoSignature);
      EXPECT_TRUE(s.records.empty());
      EXPECT_EQ(CountOf(s, "apk.signing-block-without-v1"), 1u) << Listing(s.anomalies);
    }
  }
}

// Every cut of a signer's value, in a block that still holds together:
// never a record, never a read outside the value.
TEST(BlockRecords, CutValuesGiveNoRecord) {
  const ByteVec value = st::OneV2Signer(st::LeafCertificate());
  for (size_t n = 0; n < value.size(); n += 7) {
    const ByteVec apk = WithoutV1(st::Block({st::Pair(kV2, ByteVec(value.begin(), value.begin() + n))}));
    std::vector<APKInfo> records;
    ScanStatus status = ScanStatus::kOk;
    EXPECT_FALSE(ScanBuffer(apk.data(), static_cast<uint32_t>(apk.size()), records, {}, &status)) << n;
    EXPECT_EQ(status, ScanStatus::kNoSignature) << n;
    EXPECT_TRUE(records.empty()) << n;
  }
}

ByteVec Cert(const std::string& subject, int64_t serial) {
  const der::Bytes c = Certificate(subject, serial);
  return ByteVec(c.begin(), c.end());
}

ByteVec V3Value(const std::vector<ByteVec>& certificates, const std::vector<ByteVec>& attributes = {}) {
  return st::V2Value({st::V3Signer(st::V3SignedData({st::Digest(0x0103, ByteVec(32, 1))}, certificates, attributes),
                                   {st::Signature(0x0103, ByteVec(256, 2))}, ByteVec(40, 3))});
}

// Which signers make the records, and which certificate each takes.
TEST(BlockRecords, SchemeAndCertificateChosenAsAndroidKeepsTheKey) {
  const ByteVec a = Cert("Key A", 1), b = Cert("Key B", 2), c = Cert("Key C", 3);
  const ByteVec broken = st::V2Value({st::U32(400)});  // a signer whose signed data runs past it
  const ByteVec rotated = V3Value({b}, {st::Attribute(kProofOfRotationId, st::Lineage({a, b}))});
  struct Case {
    const char* what;
    ByteVec block;
    std::vector<ByteVec> certificates;  // the records' in order; none: the scan fails
    const char* where;                  // the first record's signer
  };
  const std::vector<Case> cases = {
      {"v2 before v3", st::Block({st::Pair(kV2, st::OneV2Signer(a)), st::Pair(kV3, V3Value({b}))}), {a}, "v2 signer 1"},
      {"v2 after v3 in the block: v2 still", st::Block({st::Pair(kV3, V3Value({b})), st::Pair(kV2, st::OneV2Signer(a))}),
       {a}, "v2 signer 1"},
      {"v2's signers in block order",
       st::Block({st::Pair(kV2, st::V2Value({st::V2Signer(st::SignedData({}, {b}, {}), {st::Signature(1, {9})}, {7}),
                                             st::V2Signer(st::SignedData({}, {a, c}, {}), {st::Signature(1, {9})}, {7})}))}),
       {b, a}, "v2 signer 1"},
      {"a v2 signer that does not read is passed over",
       st::Block({st::Pair(kV2, st::V2Value({st::U32(400), st::V2Signer(st::SignedData({}, {c}, {}),
                                                                          {st::Signature(1, {9})}, {7})}))}),
       {c}, "v2 signer 2"},
      {"no v2 signer reads: v3's", st::Block({st::Pair(kV2, broken), st::Pair(kV3, V3Value({b}))}), {b},
       "v3 signer 1"},
      {"a rotated v3 signer: the lineage's first", st::Block({st::Pair(kV3, rotated)}), {a}, "v3 signer 1"},
      // A lineage that does not read is a signer Android refuses.
      {"a v3 lineage cut short",
       st::Block({st::Pair(kV3, V3Value({b}, {st::Attribute(kProofOfRotationId,
                                                            st::Cat({st::U32(1), st::U32(50)}))}))}),
       {}, ""},
      {"v3.1 beside v3 whose signer does not read", st::Block({st::Pair(kV3, broken), st::Pair(kV31, V3Value({c}))}),
       {c}, "v3.1 signer 1"},
      {"v3.1 alone: Android ignores it", st::Block({st::Pair(kV31, V3Value({c}))}), {}, ""},
      {"a certificate with bytes after it", st::Block({st::Pair(kV2, st::OneV2Signer(st::Cat({a, {0}})))}), {}, ""},
      {"an empty certificate", st::Block({st::Pair(kV2, st::OneV2Signer({}))}), {}, ""},
      {"more signers than the scan reads",
       st::Block({st::Pair(kV2, st::V2Value(std::vector<ByteVec>(
                                    kMaxBlockSigners + 1,
                                    st::V2Signer(st::SignedData({}, {a}, {}), {st::Signature(1, {9})}, {7}))))}),
       {}, ""},
      {"as many signers as the scan reads",
       st::Block({st::Pair(kV2, st::V2Value(std::vector<ByteVec>(
                                    kMaxBlockSigners,
                                    st::V2Signer(st::SignedData({}, {a}, {}), {st::Signature(1, {9})}, {7}))))}),
       std::vector<ByteVec>(kMaxBlockSigners, a), "v2 signer 1"},
      {"only pairs of other schemes", st::Block({st::Pair(kVerityPaddingId, ByteVec(100))}), {}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Scanned s = ScanEveryWay(WithoutV1(k.block), k.what);
    std::vector<std::string> want;
    for (const ByteVec& cert : k.certificates) want.push_back(MD5(cert));
    EXPECT_EQ(Digests(s), want);
    if (want.empty()) {
      EXPECT_EQ(s.status, ScanStatus::kNoSignature);
      continue;
    }
    ASSERT_TRUE(s.ok);
    ASSERT_FALSE(s.anomalies.empty());
    EXPECT_EQ(s.anomalies[0].code, "apk.signing-block-used") << Listing(s.anomalies);
    EXPECT_NE(s.anomalies[0].where.find(k.where), std::string::npos) << s.anomalies[0].where;
    for (const APKInfo& r : s.records) {
      EXPECT_EQ(r.packageName, "a.b");
      EXPECT_EQ(r.key, md5text::RecordKey("a.b", r.versionCode, r.certDigest));
    }
  }
}

// A block larger than the scan reads is not read (nothing of its size is
// allocated): no record, the old failure.
TEST(BlockRecords, BlockAboveTheBoundIsNotRead) {
  const ByteVec padding(static_cast<size_t>(kMaxScannedSigningBlock), 0);
  const ByteVec block = st::Block({st::Pair(kV2, st::OneV2Signer(st::LeafCertificate())),
                                   st::Pair(kVerityPaddingId, padding)});
  const ByteVec apk = WithoutV1(block);
  std::vector<APKInfo> records;
  ScanStatus status = ScanStatus::kOk;
  EXPECT_FALSE(ScanBuffer(apk.data(), static_cast<uint32_t>(apk.size()), records, {}, &status));
  EXPECT_EQ(status, ScanStatus::kNoSignature);
  // Just below the bound it reads.
  const ByteVec smaller = WithoutV1(st::Block({st::Pair(kV2, st::OneV2Signer(st::LeafCertificate())),
                                               st::Pair(kVerityPaddingId, ByteVec(padding.size() / 2))}));
  EXPECT_TRUE(ScanBuffer(smaller.data(), static_cast<uint32_t>(smaller.size()), records, {}, &status));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].certDigest, MD5(st::LeafCertificate()));
}

// The package's fields are the scan's own reading of the manifest; where
// that finds none (a UTF-8 pool), Android's, and the report says so.
TEST(BlockRecords, FieldsFromAndroidsReadingWhereTheScansFindNone) {
  axmltest::AXMLWriter w;
  w.UseUTF8();
  w.Intern("versionCode");
  w.ResourceMap({axmltest::kVersionCodeId});
  const std::string uri = "http://schemas.android.com/apk/res/android";
  w.StartNamespace("android", uri);
  w.StartElement("manifest", {w.IntAttr(uri, "versionCode", 9), w.StringAttr("", "package", "com.utf8")});
  w.EndElement("manifest");
  w.EndNamespace("android", uri);
  const ByteVec apk = WithoutV1(st::Block({st::Pair(kV2, st::OneV2Signer(st::LeafCertificate()))}), w.Build());
  const Scanned s = ScanEveryWay(apk, "UTF-8 manifest, v2 block");
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_EQ(s.records[0].packageName, "com.utf8");
  EXPECT_EQ(s.records[0].versionCode, "9");
  EXPECT_EQ(CountOf(s, "apk.android-reading-used"), 1u) << Listing(s.anomalies);
  EXPECT_EQ(CountOf(s, "apk.signing-block-used"), 1u) << Listing(s.anomalies);
}

// Where the two readings of the manifest differ (a hexadecimal version code,
// which the scan's text keeps as 0x0000002a and Android reads as 42), the
// record keeps the scan's own fields and the report names both.
TEST(BlockRecords, OwnFieldsKeptWhereTheReadingsDiffer) {
  const ByteVec manifest = Manifest([](axmltest::AXMLWriter& w, ManifestParts& parts) {
    for (axmltest::Attr& a : parts.root)
      if (a.name == w.Intern("versionCode")) a = w.TypedAttr(axmltest::kAndroidURI, "versionCode", 0x11, 0x2a);
  });
  const Scanned s = ScanEveryWay(WithoutV1(st::Block({st::Pair(kV2, st::OneV2Signer(st::LeafCertificate()))}),
                                           manifest),
                                 "hexadecimal version code, v2 block");
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_EQ(s.records[0].versionCode, "0x0000002a");
  EXPECT_EQ(CountOf(s, "apk.android-reading-differs"), 1u) << Listing(s.anomalies);
  EXPECT_EQ(CountOf(s, "apk.android-reading-used"), 0u) << Listing(s.anomalies);
  for (const Anomaly& a : s.anomalies)
    if (a.code == "apk.android-reading-differs") EXPECT_NE(a.detail.find("\"42\""), std::string::npos) << a.detail;
}

}  // namespace

}  // namespace apkinfo
