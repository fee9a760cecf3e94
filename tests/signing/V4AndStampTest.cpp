// The v4 signature and the source stamp, on the split fixtures made by
// apksigner (tests/fixtures/splits, make.sh there): every APK's verdict, v2,
// v3, v4 and stamp rows and the stamp signer's certificate as
// `apksigner verify -v --print-certs` says them (expected/<apk>.verify.txt,
// splits judged at their base's minimum SDK); then the .idsig reader on
// damaged copies of a real one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/ByteSource.h"
#include "signing/APKSigning.h"
#include "signing/V4Signature.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

struct Apksigner {
  bool verifies = false;
  std::map<std::string, bool> rows;  // "v1", "v2", "v3", "v4", "stamp"
  std::string signerSHA256, stampSHA256;
};

Apksigner ReadExpected(const std::string& name) {
  std::ifstream in(testpaths::Fixture("splits/expected/" + name));
  EXPECT_TRUE(in.good()) << name;
  Apksigner a;
  const std::map<std::string, std::string> rows = {
      {"Verified using v1 scheme (JAR signing): ", "v1"},
      {"Verified using v2 scheme (APK Signature Scheme v2): ", "v2"},
      {"Verified using v3 scheme (APK Signature Scheme v3): ", "v3"},
      {"Verified using v4 scheme (APK Signature Scheme v4): ", "v4"},
      {"Verified for SourceStamp: ", "stamp"}};
  for (std::string line; std::getline(in, line);) {
    if (line == "Verifies") a.verifies = true;
    for (const auto& r : rows)
      if (line.rfind(r.first, 0) == 0) a.rows[r.second] = line.substr(r.first.size()) == "true";
    const std::string signer = "Signer #1 certificate SHA-256 digest: ";
    const std::string stamp = "Source Stamp Signer certificate SHA-256 digest: ";
    if (line.rfind(signer, 0) == 0) a.signerSHA256 = line.substr(signer.size());
    if (line.rfind(stamp, 0) == 0) a.stampSHA256 = line.substr(stamp.size());
  }
  return a;
}

SigningReport Verify(const std::string& apk, int minSDK) {
  SigningOptions options;
  options.verify = true;
  options.minSDK = minSDK;
  return ReadAPKSigningFile(testpaths::Fixture("splits/apk/" + apk), options);
}

bool Verified(SchemeStatus s) { return s == SchemeStatus::kVerified; }

TEST(V4AndStamp, EveryFixtureAsApksignerSaysIt) {
  struct Case {
    const char* apk;
    int minSDK;  // as given to apksigner: the base's for a split
  };
  const Case cases[] = {
      {"base", 0},          {"split_config.fr", 24}, {"split_config.de", 24}, {"nostamp", 0},
      {"big", 0},           {"base-required", 0},    {"de-otherkey", 24},     {"de-version4", 24},
      {"v4-root", 0},       // the root hash changed: v4 fails, the verdict holds
      {"v4-other", 0},      // another APK's .idsig
      {"stamp-foreign", 0}, // another APK's stamp: the stamp fails, the verdict holds
      {"stamp-lineage", 0}, {"stamp-lineage-broken", 0}, {"stamp-lineage-other", 0},  // the stamp's lineage
      {"stamp-jar", 0},     {"stamp-jar-broken", 0},  // v1 too: at SDK 24 the stamp's v1 signature is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apk);
    const Apksigner want = ReadExpected(std::string(c.apk) + ".verify.txt");
    const SigningReport r = Verify(std::string(c.apk) + ".apk", c.minSDK);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.verdict == "verified", want.verifies) << r.verdict << ": " << r.verdictReason;
    EXPECT_EQ(Verified(r.v2Result.status), want.rows.at("v2"));
    EXPECT_EQ(Verified(r.v3Result.status), want.rows.at("v3"));
    EXPECT_EQ(Verified(r.v4Result.status), want.rows.count("v4") != 0 && want.rows.at("v4"))
        << r.v4Result.reason;
    EXPECT_EQ(r.v4Result.status == SchemeStatus::kFailed, want.rows.count("v4") != 0 && !want.rows.at("v4") &&
                                                              !r.v4File.empty());
    const bool stampVerified = r.stamp.check.status == SchemeStatus::kVerified;
    EXPECT_EQ(stampVerified, want.rows.count("stamp") != 0 && want.rows.at("stamp")) << r.stamp.check.reason;
    if (!want.stampSHA256.empty()) {
      EXPECT_EQ(r.stamp.certificate.sha256, want.stampSHA256);
      EXPECT_EQ(r.stamp.entrySHA256, want.stampSHA256);
    } else {
      EXPECT_EQ(r.stamp.blockVersion, 0);
    }
    const std::vector<const CertificateSummary*> signers = AndroidSigners(r);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0]->sha256, want.signerSHA256);
  }
}

// Failed rows say why in the words of the fault.
TEST(V4AndStamp, FailuresNameTheirCause) {
  EXPECT_NE(Verify("v4-root.apk", 0).v4Result.reason.find("root hash"), std::string::npos);
  EXPECT_NE(Verify("v4-other.apk", 0).v4Result.reason.find("another APK"), std::string::npos);
  EXPECT_NE(Verify("stamp-foreign.apk", 0).stamp.check.reason.find("another APK"), std::string::npos);
}

// The stamp key's lineage (stamps.py: rsakey -> second, the stamp
// signer), its chain broken, and one ending in another certificate: each
// stamp's row as apksigner's, the lineage read, the failure named as
// apksigner's warning names it.
TEST(V4AndStamp, StampLineage) {
  struct Case {
    const char* apk;
    const char* reason;    // ours; empty: verified
    const char* warning;   // in apksigner's answer
    const char* newest;    // the lineage's last subject
  };
  const Case cases[] = {
      {"stamp-lineage", "", "", "CN=Fixture Second,O=apkinfo fixtures,C=DE"},
      {"stamp-lineage-broken", "stamp lineage certificate 2 is not signed by the one before it",
       "proof-of-rotation record with signature(s) that did not verify", "CN=Fixture Second,O=apkinfo fixtures,C=DE"},
      {"stamp-lineage-other", "the stamp lineage does not end with the stamp certificate",
       "differs from the associated certificate found in the signer's SigningCertificateLineage",
       "CN=Fixture CA,O=apkinfo fixtures,C=DE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apk);
    std::ifstream in(testpaths::Fixture("splits/expected/" + std::string(c.apk) + ".verify.txt"));
    const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(answer.find(std::string("Verified for SourceStamp: ") + (*c.reason ? "false" : "true")),
              std::string::npos);
    if (*c.warning) {
      EXPECT_NE(answer.find(c.warning), std::string::npos);
    }
    const SigningReport r = Verify(std::string(c.apk) + ".apk", 0);
    EXPECT_EQ(r.verdict, "verified");
    EXPECT_TRUE(r.stamp.read.ok()) << r.stamp.read.message();
    EXPECT_EQ(r.stamp.check.status, *c.reason == 0 ? SchemeStatus::kVerified : SchemeStatus::kFailed)
        << r.stamp.check.reason;
    EXPECT_NE(r.stamp.check.reason.find(c.reason), std::string::npos) << r.stamp.check.reason;
    ASSERT_EQ(r.stamp.lineage.size(), 2u);
    EXPECT_EQ(r.stamp.lineage[0].certificate.subject, "CN=Fixture RSA,O=apkinfo fixtures,C=DE");
    EXPECT_EQ(r.stamp.lineage[1].certificate.subject, c.newest);
    EXPECT_EQ(r.stamp.attributes, std::vector<uint32_t>{kStampLineageAttributeId});
  }
}

// A stamp over v1's digest (the SHA-256 of META-INF/MANIFEST.MF) beside
// v2's and v3's: its signature over it is checked only where Android reads
// v1, as apksigner checks it only where it verifies v1. stamp-jar-broken's
// signature over v1's digest is broken: the stamp holds at SDK 24 and fails
// at SDK 18 (apksigner --min-sdk-version 18, <apk>.sdk18.txt).
TEST(V4AndStamp, StampOverTheV1Digest) {
  struct Case {
    const char* apk;
    int minSDK;
    const char* answer;  // apksigner's
  };
  const Case cases[] = {{"stamp-jar", 0, "stamp-jar.verify.txt"},
                        {"stamp-jar", 18, "stamp-jar.sdk18.txt"},
                        {"stamp-jar-broken", 0, "stamp-jar-broken.verify.txt"},
                        {"stamp-jar-broken", 18, "stamp-jar-broken.sdk18.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const Apksigner want = ReadExpected(c.answer);
    const SigningReport r = Verify(std::string(c.apk) + ".apk", c.minSDK);
    EXPECT_EQ(r.verdict == "verified", want.verifies) << r.verdictReason;
    EXPECT_EQ(Verified(r.v1Result.status), want.rows.at("v1"));
    EXPECT_EQ(r.stamp.signedSchemes, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(r.stamp.check.status, want.rows.at("stamp") ? SchemeStatus::kVerified : SchemeStatus::kFailed)
        << r.stamp.check.reason;
  }
  EXPECT_NE(Verify("stamp-jar-broken.apk", 18).stamp.check.reason.find("over the v1 digests does not verify"),
            std::string::npos);
}

// The first version's block: its certificate read and held against the
// stamp-cert-sha256 entry; its signatures not checked (what they sign is not
// pinned down, and apksigner 31 reads no such block: "No SourceStamp
// signature" for both).
TEST(V4AndStamp, FirstVersionStamp) {
  for (const char* apk : {"stamp-v1", "stamp-v1-othercert"}) {
    std::ifstream in(testpaths::Fixture("splits/expected/" + std::string(apk) + ".verify.txt"));
    const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(answer.find("WARNING: No SourceStamp signature"), std::string::npos) << apk;
    EXPECT_NE(answer.find("Verifies\n"), std::string::npos) << apk;
    EXPECT_NE(Verify(std::string(apk) + ".apk", 0).stamp.check.status, SchemeStatus::kVerified) << apk;
  }
  SigningReport r = Verify("stamp-v1.apk", 0);
  EXPECT_EQ(r.stamp.blockVersion, 1);
  EXPECT_EQ(r.stamp.certificate.sha256, r.stamp.entrySHA256);
  EXPECT_EQ(r.stamp.certificate.subject, "CN=Fixture Second,O=apkinfo fixtures,C=DE");
  EXPECT_EQ(r.stamp.check.status, SchemeStatus::kNotChecked);
  EXPECT_EQ(r.stamp.check.reason, "a stamp of the first version: its signatures are not checked");
  r = Verify("stamp-v1-othercert.apk", 0);
  EXPECT_EQ(r.stamp.blockVersion, 1);
  EXPECT_EQ(r.stamp.certificate.subject, "CN=Fixture RSA,O=apkinfo fixtures,C=DE");
  EXPECT_EQ(r.stamp.check.status, SchemeStatus::kFailed);
  EXPECT_EQ(r.stamp.check.reason, "the stamp-cert-sha256 entry is not the SHA-256 of the stamp certificate");
  EXPECT_EQ(r.verdict, "verified");
}

// A split alone is judged at SDK 1 (it has no uses-sdk), where a v2-only
// APK has no signature Android reads, as apksigner says without
// --min-sdk-version; at its base's minimum SDK it verifies.
TEST(V4AndStamp, SplitAloneIsJudgedAtSDKOne) {
  std::ifstream in(testpaths::Fixture("splits/expected/split_config.fr.alone.txt"));
  const std::string alone((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(alone.find("DOES NOT VERIFY"), std::string::npos);
  const SigningReport r = Verify("split_config.fr.apk", 0);
  EXPECT_EQ(r.minSDK, 1);
  EXPECT_EQ(r.verdict, "failed");
  EXPECT_EQ(Verify("split_config.fr.apk", 24).verdict, "verified");
}

// An explicit .idsig: another APK's fails v4, a missing one fails it with
// the reason, and without verification nothing is checked.
TEST(V4AndStamp, NamedIdsig) {
  SigningOptions options;
  options.verify = true;
  options.v4SignaturePath = testpaths::Fixture("splits/apk/split_config.de.apk.idsig");
  SigningReport r = ReadAPKSigningFile(testpaths::Fixture("splits/apk/base.apk"), options);
  EXPECT_EQ(r.v4Result.status, SchemeStatus::kFailed);
  EXPECT_EQ(r.verdict, "verified");
  options.v4SignaturePath = testpaths::Fixture("splits/apk/no-such.idsig");
  r = ReadAPKSigningFile(testpaths::Fixture("splits/apk/base.apk"), options);
  EXPECT_EQ(r.v4Result.status, SchemeStatus::kFailed);
  EXPECT_NE(r.v4Result.reason.find("cannot open"), std::string::npos);
  options.verify = false;
  options.v4SignaturePath.clear();
  r = ReadAPKSigningFile(testpaths::Fixture("splits/apk/base.apk"), options);
  EXPECT_EQ(r.v4Result.status, SchemeStatus::kAbsent);
  EXPECT_EQ(r.stamp.check.status, SchemeStatus::kNotChecked);
  EXPECT_EQ(r.stamp.blockVersion, 2);
}

std::vector<uint8_t> Idsig(const std::string& apk) {
  const std::vector<unsigned char> b = testpaths::ReadFile(testpaths::Fixture("splits/apk/" + apk + ".idsig"));
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The fs-verity root of an APK of one and of two tree levels is the one its
// .idsig holds.
TEST(V4AndStamp, MerkleRootOfOneAndTwoLevels) {
  for (const char* apk : {"base.apk", "big.apk"}) {
    SCOPED_TRACE(apk);
    const std::vector<uint8_t> idsig = Idsig(apk);
    V4Signature v4;
    ASSERT_TRUE(ParseV4Signature(idsig.data(), idsig.size(), idsig.size(), &v4).ok());
    EXPECT_TRUE(v4.hasMerkleTree);
    const std::vector<unsigned char> bytes = testpaths::ReadFile(testpaths::Fixture("splits/apk/" + std::string(apk)));
    MemorySource source(bytes.data(), bytes.size());
    std::vector<uint8_t> root;
    const Status hashed = ComputeVerityRootHash(source, v4.salt, &root);
    ASSERT_TRUE(hashed.ok()) << hashed.message();
    EXPECT_EQ(root, v4.rootHash);
  }
}

// Every cut of the signed parts fails with a reason; the fields a verifier
// refuses are named.
TEST(V4AndStamp, IdsigReaderRefusesDamage) {
  const std::vector<uint8_t> good = Idsig("base.apk");
  V4Signature v4;
  ASSERT_TRUE(ParseV4Signature(good.data(), good.size(), good.size(), &v4).ok());
  const size_t signedParts = good.size() - 4 - v4.merkleTreeSize;
  for (size_t n = 0; n < signedParts; ++n) {
    const Status cut = ParseV4Signature(good.data(), n, n, &v4);
    EXPECT_EQ(cut.code(), Status::Code::kMalformed) << n;
    EXPECT_FALSE(cut.message().empty()) << n;
  }
  // The tree cut short: its length runs past the file.
  const Status shortTree = ParseV4Signature(good.data(), good.size() - 1, good.size() - 1, &v4);
  EXPECT_NE(shortTree.message().find("Merkle tree"), std::string::npos) << shortTree.message();
  // A negative length.
  std::vector<uint8_t> bad = good;
  bad[7] = 0x80;  // hashing_info's size: 0x80xxxxxx
  EXPECT_FALSE(ParseV4Signature(bad.data(), bad.size(), bad.size(), &v4).ok());

  struct Field {
    size_t offset;
    uint8_t value;
    const char* reason;
  };
  const Field fields[] = {
      {0, 3, "version 3"},                 // the file's version
      {8, 2, "hash algorithm 2"},          // hashing_info.hash_algorithm
      {12, 13, "block size 2^13"},         // hashing_info.log2_blocksize
  };
  const std::vector<unsigned char> apk = testpaths::ReadFile(testpaths::Fixture("splits/apk/base.apk"));
  for (const Field& f : fields) {
    bad = good;
    bad[f.offset] = f.value;
    ASSERT_TRUE(ParseV4Signature(bad.data(), bad.size(), bad.size(), &v4).ok());
    MemorySource source(apk.data(), apk.size());
    const Status verified = VerifyV4Signature(source, v4, nullptr);
    EXPECT_EQ(verified.code(), Status::Code::kRejected);
    EXPECT_NE(verified.message().find(f.reason), std::string::npos) << verified.message();
  }
}

}  // namespace

}  // namespace apkinfo
