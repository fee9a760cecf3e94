// The hostile input classes at small sizes (bench/worst-case.sh runs them at
// full size): what the scan gives for each, with and without a sink, and that
// what it keeps follows the distinct facts, not the repetitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert/ASN1.h"
#include "common/Diagnostics.h"
#include "parser/Scan.h"
#include "support/HostileInputs.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"

namespace apkinfo {

namespace {

using hostile::Bytes;

struct Reported {
  bool ok = false;
  ScanStatus status = ScanStatus::kOk;
  std::vector<APKInfo> records;
  std::vector<uint32_t> repeats;
  Diagnostics diag;
};

// The scan as apkinfo scan runs it, checked against the quiet scan.
void Scan(const Bytes& apk, Reported* r) {
  std::vector<APKInfo> quiet;
  ScanStatus quietStatus = ScanStatus::kOk;
  const bool quietOk = ScanBuffer(apk.data(), static_cast<uint32_t>(apk.size()), quiet, {}, &quietStatus);
  r->ok = ScanBuffer(apk.data(), static_cast<uint32_t>(apk.size()), r->records, {&r->diag, SIZE_MAX, &r->repeats},
                     &r->status);
  EXPECT_EQ(r->ok, quietOk);
  EXPECT_EQ(r->status, quietStatus);
  size_t total = 0;
  for (uint32_t n : r->repeats) total += n;
  EXPECT_EQ(total, quiet.size()) << "the counted records are the quiet scan's";
  for (size_t code = 0; code < r->diag.Items().size(); ++code) {
    size_t same = 0;
    for (const Anomaly& a : r->diag.Items()) same += a.code == r->diag.Items()[code].code;
    EXPECT_LE(same, Diagnostics::kPerCode + 1) << r->diag.Items()[code].code;
  }
}

// "N more like this not listed" for code, or 0.
size_t MoreOf(const Diagnostics& d, const std::string& code) {
  for (const Anomaly& a : d.Items())
    if (a.code == code && a.where == "archive") return std::stoul(a.detail);
  return 0;
}

TEST(HostileClasses, IdentifiersPastTheEndInEveryKeptNode) {
  Reported r;
  Scan(hostile::SharedSignatureAPK(hostile::SmallManifest(), hostile::OIDsPastEndFile(), 40), &r);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, ScanStatus::kNoDigest);
  // 256 identifiers in the one file read; the 39 other entries reuse it.
  EXPECT_EQ(MoreOf(r.diag, "cert.content-past-end"), 256 - Diagnostics::kPerCode);
  EXPECT_EQ(MoreOf(r.diag, "zip.shared-local-header"), 39 - Diagnostics::kPerCode);

  const Bytes file = hostile::OIDsPastEndFile();
  ASSERT_EQ(file.size(), 65536u);
  ASSERT_TRUE(ASN1Tree().Load(file.data(), static_cast<uint32_t>(file.size())));
}

TEST(HostileClasses, ASequenceOfIdentifiersPastTheEnd) {
  const Bytes file = hostile::OIDSequenceFile(2000);
  ASN1Tree tree;
  Diagnostics diag;
  ASSERT_TRUE(tree.Load(file.data(), static_cast<uint32_t>(file.size()), &diag));
  ASSERT_EQ(tree.root->ChildCount(), 2000u);
  for (size_t i = 0; i < tree.root->ChildCount(); ++i) {
    const ASN1OIDNode* oid = dynamic_cast<const ASN1OIDNode*>(tree.root->Child(i));
    ASSERT_NE(oid, nullptr);
    EXPECT_TRUE(oid->Text().empty()) << "identifier " << i << " decoded bytes past its length";
    EXPECT_EQ(oid->contentOffset, oid->endOffset);
  }
  EXPECT_EQ(diag.Omitted("cert.content-past-end"), 2000 - Diagnostics::kPerCode);

  Reported r;
  Scan(hostile::SharedSignatureAPK(hostile::SmallManifest(), file, 1), &r);
  EXPECT_EQ(r.status, ScanStatus::kNoDigest);
}

TEST(HostileClasses, AFloodOfOneMalformationSharedByManyEntries) {
  Reported r;
  Scan(hostile::SharedSignatureAPK(hostile::SmallManifest(), hostile::HighTagFloodFile(3000), 50), &r);
  EXPECT_TRUE(r.ok);
  // Counted once: the shared file is digested once, not 50 times.
  EXPECT_EQ(MoreOf(r.diag, "cert.high-tag-number"), 3000 - Diagnostics::kPerCode);
  EXPECT_LT(r.diag.Items().size(), 200u);
}

TEST(HostileClasses, OneCertificateAndALongPackageNamedByManyEntries) {
  const std::vector<unsigned char> sig = testpaths::ReadFile(realfixtures::RealFixture("sig/sample-RSAKEY.RSA"));
  Reported r;
  Scan(hostile::SharedSignatureAPK(hostile::LongPackageManifest(5000), Bytes(sig.begin(), sig.end()), 200), &r);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.repeats, std::vector<uint32_t>{200});
  EXPECT_EQ(r.records[0].packageName.size(), 5000u);
  EXPECT_EQ(r.records[0].certDigest, "7f2790749477824df161683d43ce4b74");
}

// 1,000 entries named the manifest over one 1 MiB stream, differing only in
// their CRC-32 (the first and last true): the record is the one-entry APK's,
// and the stream is decoded once (a regression costs seconds here).
TEST(HostileClasses, ManifestEntriesDifferingOnlyInCRC) {
  const std::vector<unsigned char> sig = testpaths::ReadFile(realfixtures::RealFixture("sig/sample-RSAKEY.RSA"));
  const Bytes signature(sig.begin(), sig.end());
  Reported one, many;
  Scan(hostile::CRCVariantsAPK(1, signature), &one);
  Scan(hostile::CRCVariantsAPK(1000, signature), &many);
  ASSERT_TRUE(one.ok);
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(many.status, one.status);
  ASSERT_EQ(one.records.size(), 1u);
  ASSERT_EQ(many.records.size(), 1u);
  EXPECT_EQ(many.records[0].packageName, "com.example.hostile");
  EXPECT_EQ(many.records[0].key, one.records[0].key);
  EXPECT_EQ(many.records[0].versionCode, one.records[0].versionCode);
  EXPECT_EQ(many.records[0].certDigest, "7f2790749477824df161683d43ce4b74");
  EXPECT_EQ(MoreOf(many.diag, "zip.duplicate-name"), 999 - Diagnostics::kPerCode);
}

TEST(HostileClasses, EndTagsNamingOneLongText) {
  Reported r;
  Scan(hostile::SharedSignatureAPK(hostile::EndTagManifest(300), hostile::OIDSequenceFile(1), 1), &r);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, ScanStatus::kNoDigest) << "the fields were found";
  const Bytes full = hostile::EndTagManifest(43515);
  EXPECT_LE(full.size(), 0x100000u) << "the full size fits the manifest bound";
  EXPECT_GT(full.size(), 0x100000u - 0x2000u);
}

}  // namespace

}  // namespace apkinfo
