// The signing codes: a crafted package per code, read as `apkinfo signers`
// reads it, reports exactly its codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnomalyKit.h"
#include "signing/APKSigning.h"
#include "support/Paths.h"
#include "support/SigningBlockWriter.h"

namespace apkinfo {

namespace anomalykit {

namespace {

struct SigningRow {
  const char* what;
  ByteVec apk;
  std::set<std::string> codes;
};

ByteVec FileBytes(const std::string& fixture) {
  const std::vector<unsigned char> bytes = testpaths::ReadFile(testpaths::Fixture(fixture));
  return ByteVec(bytes.begin(), bytes.end());
}

// A v2 value whose one signer carries cert; its signature is not real.
ByteVec V2With(const ByteVec& cert) {
  using namespace signtest;
  return V2Value({V2Signer(SignedData({Digest(0x0103, ByteVec(32))}, {cert}, {}), {Signature(0x0103, ByteVec(256))},
                           ByteVec(40))});
}

// An APK with v1 files: META-INF/CERT.RSA holding block, and META-INF/CERT.SF
// holding sf; the signing block, when given, in front of the directory.
ByteVec V1APK(const ByteVec& block, const std::string& sf, const ByteVec& signingBlock = {}) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", Manifest());
  w.Add("META-INF/MANIFEST.MF", ziptest::Bytes("Manifest-Version: 1.0\r\n\r\n"));
  w.Add("META-INF/CERT.SF", ziptest::Bytes(sf));
  w.Add("META-INF/CERT.RSA", block);
  w.beforeDirectory = signingBlock;
  return w.Build();
}

std::vector<SigningRow> SigningRows() {
  using namespace signtest;
  const ByteVec leaf = FileBytes("cert/leaf.der");
  ByteVec loose = {0x30, 0x83, 0x00, leaf[2], leaf[3]};  // one length octet more than DER allows
  loose.insert(loose.end(), leaf.begin() + 4, leaf.end());
  const ByteVec rsa = FileBytes("real/sig/sample-RSAKEY.RSA");
  const std::string sf = "Signature-Version: 1.0\r\n\r\n";
  return {
      {"the two sizes of the block disagree", APKWithBlock(Block({Pair(0x7109871a, V2With(leaf))}, {uint64_t{9}, {}})),
       {"sign.block-unreadable"}},
      {"v2 stored twice", APKWithBlock(Block({Pair(0x7109871a, V2With(leaf)), Pair(0x7109871a, V2With(leaf))})),
       {"sign.block-id-repeated"}},
      {"a v2 certificate with a long-form length below 128", APKWithBlock(Block({Pair(0x7109871a, V2With(loose))})),
       {"sign.certificate-not-der"}},
      {"the chain's SignerInfo names its second certificate", V1APK(FileBytes("real/sig/chain-CHAINED.RSA"), sf),
       {"sign.v1-signer-not-first-certificate"}},
      {"X-Android-APK-Signed names v2 and there is no block",
       V1APK(rsa, "Signature-Version: 1.0\r\nX-Android-APK-Signed: 2\r\n\r\n"), {"sign.stripping-protection"}},
      {"v1 by Fixture RSA, v2 by another certificate", V1APK(rsa, sf, Block({Pair(0x7109871a, V2With(leaf))})),
       {"sign.signers-differ"}},
  };
}

}  // namespace

std::set<std::string> SigningRowCodes() {
  std::set<std::string> codes;
  for (const SigningRow& row : SigningRows()) codes.insert(row.codes.begin(), row.codes.end());
  return codes;
}

TEST(Crafted, SigningCodes) {
  for (const SigningRow& row : SigningRows()) {
    SCOPED_TRACE(row.what);
    MemorySource source(row.apk.data(), row.apk.size());
    Diagnostics diag;
    const SigningReport with = ReadAPKSigning(source, {}, &diag);
    ASSERT_TRUE(with.error.empty()) << with.error;
    EXPECT_EQ(Codes(diag.Items()), row.codes) << Listing(diag.Items());
    // The sink changes nothing of the report.
    const SigningReport without = ReadAPKSigning(source, {}, nullptr);
    EXPECT_EQ(with.verdict, without.verdict);
    EXPECT_EQ(with.verdictReason, without.verdictReason);
  }
}

}  // namespace anomalykit

}  // namespace apkinfo
