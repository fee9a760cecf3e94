// Android's rules for the block schemes beyond their structure, on packages
// signed here with keys made for the test (libcrypto): the v3 signer's
// rotation minimum SDK and the v3.1 block it promises, at most ten signers,
// a certificate whose RSA modulus is stored as a negative INTEGER, and the
// SDK levels each signature algorithm is accepted at.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "signing/APKSigning.h"
#include "support/AXMLWriter.h"
#include "support/SigningBlockWriter.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

using namespace signtest;

constexpr uint32_t kV2 = 0x7109871a, kV3 = 0xf05368c0, kV31 = 0x1b93ad61;
constexpr uint32_t kRotationMinSDK = 0x559f8b02;  // a v3 signer's attribute: v3.1 from this SDK
constexpr uint32_t kECDSASHA256 = 0x0201, kRSASHA256 = 0x0103, kVerityECDSASHA256 = 0x0423;
constexpr uint32_t kAnySDK = 0x7fffffff;

struct TestKey {
  std::shared_ptr<EVP_PKEY> pkey;
  ByteVec certificate;  // DER, self-signed
  ByteVec publicKey;    // SubjectPublicKeyInfo, DER
  uint32_t algorithm = kECDSASHA256;
};

ByteVec DER(int n, const std::function<int(unsigned char**)>& write) {
  ByteVec out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  write(&p);
  return out;
}

TestKey MakeKey(const char* cn, bool rsa = false) {
  TestKey k;
  k.pkey.reset(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), EVP_PKEY_free);
  k.algorithm = rsa ? kRSASHA256 : kECDSASHA256;
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 24 * 3600);
  X509_set_pubkey(x.get(), k.pkey.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_sign(x.get(), k.pkey.get(), EVP_sha256());
  k.certificate = DER(i2d_X509(x.get(), nullptr), [&](unsigned char** p) { return i2d_X509(x.get(), p); });
  k.publicKey = DER(i2d_PUBKEY(k.pkey.get(), nullptr), [&](unsigned char** p) { return i2d_PUBKEY(k.pkey.get(), p); });
  return k;
}

ByteVec Sign(const TestKey& key, const ByteVec& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.pkey.get());
  EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size());
  ByteVec out(n);
  EVP_DigestSign(ctx.get(), out.data(), &n, data.data(), data.size());
  out.resize(n);
  return out;
}

ByteVec SHA256(const ByteVec& data) {
  ByteVec out(32);
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
  return out;
}

// The SHA-256 content digest over 1 MiB chunks of each part (all smaller here).
ByteVec ContentDigest(const std::vector<ByteVec>& parts) {
  ByteVec top = Cat({{0x5a}, U32(static_cast<uint32_t>(parts.size()))});
  for (const ByteVec& part : parts) top = Cat({top, SHA256(Cat({{0xa5}, U32(static_cast<uint32_t>(part.size())), part}))});
  return SHA256(top);
}

// A package whose manifest says minSDK, its block made by makeBlock from the
// package's SHA-256 content digest.
ByteVec SignedAPK(int minSDK, const std::function<ByteVec(const ByteVec&)>& makeBlock) {
  axmltest::AXMLWriter xml;
  xml.StartNamespace("android", axmltest::kAndroidURI);
  xml.StartElement("manifest", {xml.StringAttr("", "package", "com.example.rules"),
                                xml.IntAttr(axmltest::kAndroidURI, "versionCode", 1)});
  xml.StartElement("uses-sdk", {xml.IntAttr(axmltest::kAndroidURI, "minSdkVersion", minSDK)});
  xml.EndElement("uses-sdk");
  xml.EndElement("manifest");
  xml.EndNamespace("android", axmltest::kAndroidURI);
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", xml.Build());
  w.Add("assets/a.txt", "some text, some text, some text");
  const ByteVec zip = w.Build();
  const size_t end = zip.size() - 22;  // no comment
  const uint32_t cdSize = zip[end + 12] | zip[end + 13] << 8 | zip[end + 14] << 16 | uint32_t{zip[end + 15]} << 24;
  const size_t cdOffset = end - cdSize;
  const ByteVec entries(zip.begin(), zip.begin() + static_cast<long>(cdOffset));
  const ByteVec directory(zip.begin() + static_cast<long>(cdOffset), zip.begin() + static_cast<long>(end));
  ByteVec eocd(zip.begin() + static_cast<long>(end), zip.end());
  const ByteVec block = makeBlock(ContentDigest({entries, directory, eocd}));
  const ByteVec offset = U32(static_cast<uint32_t>(cdOffset + block.size()));
  std::copy(offset.begin(), offset.end(), eocd.begin() + 16);
  return Cat({entries, block, directory, eocd});
}

// One v2 signer of key over digest.
ByteVec V2SignerOf(const TestKey& key, const ByteVec& digest, uint32_t algorithm = 0) {
  const uint32_t alg = algorithm != 0 ? algorithm : key.algorithm;
  const ByteVec signedData = SignedData({Digest(alg, digest)}, {key.certificate}, {});
  return V2Signer(signedData, {Signature(alg, Sign(key, signedData))}, key.publicKey);
}

// One v3 (or v3.1) signer of key over digest for SDKs [minSDK, maxSDK].
ByteVec V3SignerOf(const TestKey& key, const ByteVec& digest, uint32_t minSDK, uint32_t maxSDK,
                   const std::vector<ByteVec>& attributes = {}, const ByteVec& certificate = {}) {
  const ByteVec signedData = V3SignedData({Digest(key.algorithm, digest)},
                                          {certificate.empty() ? key.certificate : certificate}, attributes, minSDK,
                                          maxSDK);
  return V3Signer(signedData, {Signature(key.algorithm, Sign(key, signedData))}, key.publicKey, minSDK, maxSDK);
}

SigningReport Verify(const ByteVec& apk) {
  MemorySource source(apk.data(), apk.size());
  SigningOptions options;
  options.verify = true;
  return ReadAPKSigning(source, options);
}

// Expects the verdict verified, or failed with reason containing words.
void ExpectVerdict(const SigningReport& r, const char* words) {
  ASSERT_TRUE(r.error.empty()) << r.error;
  if (words == nullptr) {
    EXPECT_EQ(r.verdict, "verified") << r.verdictReason;
  } else {
    EXPECT_EQ(r.verdict, "failed");
    EXPECT_NE(r.verdictReason.find(words), std::string::npos) << r.verdictReason;
  }
}

// A v3 signer whose rotation-min-SDK attribute promises a v3.1 block from
// that SDK: the v3.1 block must be there, its signer from exactly that SDK;
// and a v3.1 block needs that promise.
TEST(BlockRules, RotationMinSDKNeedsItsV31Block) {
  const TestKey old = MakeKey("rules old"), rotated = MakeKey("rules rotated");
  struct Case {
    const char* what;
    bool attribute;
    int v31From;  // 0: no v3.1 block
    const char* reason;
  } cases[] = {
      {"v3 alone", false, 0, nullptr},
      {"v3 promising v3.1 from 33, which is there", true, 33, nullptr},
      {"v3 promising v3.1 from 33, no v3.1 block", true, 0, "v3.1"},
      {"v3 promising v3.1 from 33, v3.1 from 34", true, 34, "rotation"},
      {"v3.1 from 33 beside a v3 signer promising nothing", false, 33, "rotation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVec apk = SignedAPK(28, [&](const ByteVec& digest) {
      std::vector<ByteVec> attributes;
      if (c.attribute) attributes.push_back(Attribute(kRotationMinSDK, U32(33)));
      std::vector<ByteVec> pairs = {
          Pair(kV3, V2Value({V3SignerOf(old, digest, 28, c.v31From != 0 ? c.v31From - 1 : kAnySDK, attributes)}))};
      if (c.v31From != 0) pairs.push_back(Pair(kV31, V2Value({V3SignerOf(rotated, digest, c.v31From, kAnySDK)})));
      return Block(pairs);
    });
    ExpectVerdict(Verify(apk), c.reason);
  }
}

// Android takes at most ten signers.
TEST(BlockRules, TenSignersAtMost) {
  std::vector<TestKey> keys;
  for (int i = 0; i < 11; ++i) keys.push_back(MakeKey(("rules signer " + std::to_string(i)).c_str()));
  for (size_t n : {size_t{1}, size_t{10}, size_t{11}}) {
    SCOPED_TRACE(n);
    const ByteVec apk = SignedAPK(24, [&](const ByteVec& digest) {
      std::vector<ByteVec> signers;
      for (size_t i = 0; i < n; ++i) signers.push_back(V2SignerOf(keys[i], digest));
      return Block({Pair(kV2, V2Value(signers))});
    });
    const SigningReport r = Verify(apk);
    ExpectVerdict(r, n <= 10 ? nullptr : "signers");
    if (n <= 10) EXPECT_EQ(AndroidSigners(r).size(), n);
  }
}

// The certificate's RSA modulus stored as a negative INTEGER (its leading
// 00 dropped): the key is the signer record's, by value.
TEST(BlockRules, NegativeModulusInTheCertificate) {
  const TestKey key = MakeKey("rules negmod", true);
  // The modulus INTEGER of the certificate: 02 82 01 01 00 <256 bytes>;
  // dropping its 00 shrinks each enclosing length by one.
  ByteVec cert = key.certificate;
  const ByteVec modulus = {0x02, 0x82, 0x01, 0x01, 0x00};
  auto at = std::search(cert.begin(), cert.end(), modulus.begin(), modulus.end());
  ASSERT_NE(at, cert.end());
  const size_t pos = static_cast<size_t>(at - cert.begin());
  ASSERT_GE(cert[pos + 5], 0x80);
  cert.erase(cert.begin() + static_cast<long>(pos + 4));
  cert[pos + 3] = 0x00;
  // Certificate, TBSCertificate, SubjectPublicKeyInfo, BIT STRING, RSAPublicKey:
  // every 82-length element that holds the modulus.
  for (size_t i = 0; i + 4 <= pos; ++i) {
    if (cert[i + 1] != 0x82 || (cert[i] != 0x30 && cert[i] != 0x03)) continue;
    const size_t length = size_t{cert[i + 2]} << 8 | cert[i + 3];
    if (i + 4 + length <= pos) continue;
    const size_t shorter = length - 1;
    cert[i + 2] = static_cast<uint8_t>(shorter >> 8);
    cert[i + 3] = static_cast<uint8_t>(shorter);
  }
  const TestKey other = MakeKey("rules other");
  for (bool sameKey : {true, false}) {
    SCOPED_TRACE(sameKey ? "the signer's key" : "another key");
    const ByteVec apk = SignedAPK(28, [&](const ByteVec& digest) {
      const TestKey& signer = sameKey ? key : other;
      const ByteVec signedData = V3SignedData({Digest(signer.algorithm, digest)}, {cert}, {}, 28, kAnySDK);
      return Block({Pair(kV3, V2Value({V3Signer(signedData, {Signature(signer.algorithm, Sign(signer, signedData))},
                                                signer.publicKey, 28, kAnySDK)}))});
    });
    ExpectVerdict(Verify(apk), sameKey ? nullptr : "public key");
  }
}

// A signature algorithm counts only from the SDK Android accepts it at:
// the verity ones from 28, so a v2 signer of those alone is refused at 24;
// at 28 its verity digest, which this reading does not compute, would
// decide, and it is never "verified" on a digest not checked.
TEST(BlockRules, AlgorithmsByTheSDKTheyAreAcceptedAt) {
  const TestKey key = MakeKey("rules verity");
  for (int minSDK : {24, 28}) {
    SCOPED_TRACE(minSDK);
    const ByteVec apk = SignedAPK(minSDK, [&](const ByteVec& digest) {
      return Block({Pair(kV2, V2Value({V2SignerOf(key, digest, kVerityECDSASHA256)}))});
    });
    const SigningReport r = Verify(apk);
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.minSDK, minSDK);
    EXPECT_EQ(r.verdict, "failed") << r.verdictReason;
  }
}

}  // namespace

}  // namespace apkinfo
