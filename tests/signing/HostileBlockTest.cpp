// Hostile APK Signing Blocks: each gives its reason, never a read outside
// the block, and the anomaly it is.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/Diagnostics.h"
#include "signing/APKSigning.h"
#include "signing/SigningJSON.h"
#include "support/HostileBlocks.h"
#include "support/HostileInputs.h"
#include "support/Paths.h"
#include "support/SigningBlockWriter.h"
#include "support/V1Signer.h"

namespace apkinfo {

namespace {

using namespace signtest;

constexpr uint32_t kV2 = 0x7109871a;

// The report of apk read from memory with verification.
SigningReport Verified(const ByteVec& apk, Diagnostics* diag = nullptr) {
  MemorySource source(apk.data(), apk.size());
  SigningOptions options;
  options.verify = true;
  return ReadAPKSigning(source, options, diag);
}

std::string ProblemOf(const SigningReport& r) {
  if (r.blockStatus() == BlockStatus::kUnreadable) return r.blockRead.message();
  if (!r.v2.valueRead.ok()) return r.v2.valueRead.message();
  if (!r.v3.valueRead.ok()) return r.v3.valueRead.message();
  for (const auto* s : {&r.v2, &r.v3})
    for (const BlockSigner& b : s->signers)
      if (!b.recordRead.ok()) return b.recordRead.message();
  return std::string();
}

TEST(HostileBlocks, EachGivesItsReason) {
  for (const HostileBlockCase& c : HostileBlockCases()) {
    SCOPED_TRACE(c.what);
    const ByteVec apk = APKWithBlock(c.block);
    MemorySource source(apk.data(), apk.size());
    Diagnostics diag;
    SigningOptions options;
    options.verify = true;
    const SigningReport r = ReadAPKSigning(source, options, &diag);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.blockStatus(), c.status) << r.blockRead.message();
    const std::string problem = ProblemOf(r);
    if (*c.reason == 0) EXPECT_EQ(problem, "");
    else EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    std::set<std::string> codes;
    for (const Anomaly& a : diag.Items()) codes.insert(a.code);
    EXPECT_EQ(codes, c.codes);
    // Nothing here verifies: the signatures are made up or missing.
    EXPECT_NE(r.verdict, "verified");
  }
}

// A signer with many copies of one signature under a key whose exponent
// has 3,067 bits: only the strongest copy is looked at, and its key is
// refused by its size before any arithmetic (every copy was verified, 7 ms
// each).
TEST(HostileBlocks, ManyCopiesOfAnExpensiveSignatureCostOneLook) {
  const ByteVec certificate = testpaths::ReadFile(testpaths::Fixture("cert/leaf.der"));
  const ByteVec apk = hostile::ManySignaturesAPK(200, hostile::RSAKeyWithExponent(3067), certificate);
  MemorySource source(apk.data(), apk.size());
  SigningOptions options;
  options.verify = true;
  const SigningReport r = ReadAPKSigning(source, options, nullptr);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.v2Result.status, SchemeStatus::kFailed);
  EXPECT_NE(r.v2Result.reason.find("an RSA key of 2048 bits with a public exponent of 3067 bits, larger than Android "
                                   "verifies with (16,384 and 33)"),
            std::string::npos)
      << r.v2Result.reason;
}

// A block of 1,000 pairs in front of its v2 pair, half of them one ID
// repeated, and a signer of 200 signatures: the first 32 of each are listed
// and the rest counted, in the report, the anomalies and the JSON, while
// the v2 pair past them is still found and read.
TEST(HostileBlocks, ManyPairsAndSignaturesAreListedUpToACapAndCounted) {
  const ByteVec certificate = testpaths::ReadFile(testpaths::Fixture("cert/leaf.der"));
  const ByteVec key = hostile::RSAKeyWithExponent(17);
  struct Case {
    ByteVec apk;
    size_t pairs, signatures;
  };
  for (const Case& c : {Case{hostile::ManyPairsAPK(1000, key, certificate), 1001, 1},
                        Case{hostile::ManySignaturesAPK(200, key, certificate), 1, 200}}) {
    SCOPED_TRACE(c.pairs);
    Diagnostics diag;
    const SigningReport r = Verified(c.apk, &diag);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.blockStatus(), BlockStatus::kFound);
    EXPECT_EQ(r.block.pairCount, c.pairs);
    EXPECT_EQ(r.block.pairs.size(), std::min<size_t>(c.pairs, 32));
    ASSERT_EQ(r.v2.signers.size(), 1u);
    EXPECT_EQ(r.v2.signers[0].signatures.size(), c.signatures);
    // The signature is made up: it is checked, and fails.
    EXPECT_EQ(r.v2Result.status, SchemeStatus::kFailed);
    const nlohmann::ordered_json j = SigningJSON(r);
    const auto& block = j["signingBlock"];
    EXPECT_EQ(block["pairs"].size(), std::min<size_t>(c.pairs, 32));
    EXPECT_EQ(block.value("pairsNotListed", size_t{0}), c.pairs - std::min<size_t>(c.pairs, 32));
    const auto& signer = j["v2"][0];
    EXPECT_EQ(signer["signatures"].size(), std::min<size_t>(c.signatures, 32));
    EXPECT_EQ(signer.value("signaturesNotListed", size_t{0}), c.signatures - std::min<size_t>(c.signatures, 32));
    // ID 0x42 stored 500 times: 499 repeats, 32 listed.
    size_t repeats = 0;
    for (const Anomaly& a : diag.Items()) repeats += a.code == "sign.block-id-repeated";
    EXPECT_EQ(repeats, c.pairs > 1 ? 32u : 0u);
    EXPECT_EQ(diag.Omitted("sign.block-id-repeated"), c.pairs > 1 ? 499u - 32u : 0u);
  }
}

// A MANIFEST.MF or a .SF of more sections than the archive has entries
// cannot verify: the sections past that many are read for their form only
// and v1 fails saying so (a 32 MiB manifest of them held 158 MB), while the
// same package with as many sections as entries verifies.
TEST(HostileBlocks, TextsOfMoreSectionsThanEntriesAreRefusedUnkept) {
  const hostile::V1Signer signer;
  struct Case {
    size_t manifestBytes, sfSections;
    SchemeStatus status;
    const char* reason;
  };
  for (const Case& c : {Case{0, 1, SchemeStatus::kVerified, ""},
                        Case{4096, 1, SchemeStatus::kFailed,
                             "META-INF/MANIFEST.MF has 61 individual sections, more than the 5 entries of the APK"},
                        Case{0, 10, SchemeStatus::kFailed,
                             "META-INF/CERT.SF has 11 individual sections, more than the 5 entries of the APK"}}) {
    SCOPED_TRACE(c.manifestBytes + c.sfSections);
    const SigningReport r = Verified(hostile::ManySectionsV1APK(c.manifestBytes, c.sfSections, signer));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.v1Result.status, c.status) << r.v1Result.reason;
    EXPECT_NE(r.v1Result.reason.find(c.reason), std::string::npos) << r.v1Result.reason;
  }
}

// 60 signature blocks of 1 MiB on one stored stream: those that would take
// what v1 holds of the package past 48 MiB are not read, and say so, in
// the report with and without verification (each was held: 60 MiB here,
// 2 GB from a 0.2 MB file of 2,000).
TEST(HostileBlocks, SignatureBlocksAreHeldWithinOneBudget) {
  const ByteVec apk = hostile::ManySignatureBlocksAPK(60);
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify);
    MemorySource source(apk.data(), apk.size());
    SigningOptions options;
    options.verify = verify;
    const SigningReport r = ReadAPKSigning(source, options, nullptr);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.v1.size(), 60u);
    size_t held = 0, refused = 0;
    for (const JarSigner& s : r.v1) {
      held += s.blockBytes.size();
      if (s.read.code() == Status::Code::kTooLarge &&
          s.read.message().find("bytes, past the 50331648 bytes v1 reads of one package") != std::string::npos)
        ++refused;
    }
    EXPECT_LE(held, 48u << 20);
    EXPECT_EQ(refused, 60u - 48u);
    EXPECT_NE(r.v1Result.status, SchemeStatus::kVerified);
  }
}

// v1 entries sharing one local header over one stream of zeros: 100 over
// 1 MiB verify (the stream read once for them all), and 4 over 64 MiB, more
// content than the budget allows for a 66 KB file, are refused unread with
// the reason (200 over 1 GiB, 1 MB, cost 200 GiB of inflate and hash).
TEST(HostileBlocks, V1EntriesSharingOneStreamReadItOnceWithinABudget) {
  const hostile::V1Signer signer;
  struct Case {
    size_t entries;
    uint64_t zeros;
    SchemeStatus status;
    const char* reason;
  };
  for (const Case& c : {Case{100, 1 << 20, SchemeStatus::kVerified, ""},
                        Case{4, 64 << 20, SchemeStatus::kFailed,
                             "the signed entries hold 67109048 bytes, more than 128 times the file's "}}) {
    SCOPED_TRACE(c.entries);
    const SigningReport r = Verified(hostile::SharedZerosV1APK(c.entries, c.zeros, signer));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.v1Result.status, c.status) << r.v1Result.reason;
    EXPECT_NE(r.v1Result.reason.find(c.reason), std::string::npos) << r.v1Result.reason;
  }
}

// Every prefix of a real package's block region, cut where the central
// directory starts, reads without fault: the archive stays valid, the block
// does not.
TEST(HostileBlocks, TruncatedValuesNeverReadOutside) {
  const ByteVec value = OneV2Signer(LeafCertificate());
  for (size_t n = 0; n < value.size(); n += 7) {
    const ByteVec apk = APKWithBlock(Block({Pair(kV2, ByteVec(value.begin(), value.begin() + n))}));
    MemorySource source(apk.data(), apk.size());
    const SigningReport r = ReadAPKSigning(source, {}, nullptr);
    ASSERT_EQ(r.blockStatus(), BlockStatus::kFound) << n;
    EXPECT_FALSE(ProblemOf(r).empty()) << n;
  }
}

}  // namespace

}  // namespace apkinfo
