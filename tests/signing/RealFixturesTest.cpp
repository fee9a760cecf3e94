// The signing fixtures made by apksigner and jarsigner (tests/fixtures/signing,
// made by make.sh there), each compared field by field with what
// `apksigner verify --print-certs -v` says of it (expected/<apk>.txt): the
// verdict, which schemes verify, and every signer's certificate.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "signing/APKSigning.h"
#include "signing/JarSignature.h"
#include "signing/SigningJSON.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

// What apksigner printed.
struct Apksigner {
  bool verifies = false;
  std::map<std::string, bool> schemes;  // "v1", "v2", "v3" -> "Verified using ...: true"
  struct Signer {
    std::string dn, sha256, sha1, md5, keyAlgorithm, publicKeySHA256;
    int keySize = 0;
  };
  std::vector<Signer> signers;
  std::vector<std::string> errors;
};

Apksigner ReadExpected(const std::string& name) {
  std::ifstream in(testpaths::Fixture("signing/expected/" + name + ".txt"));
  EXPECT_TRUE(in.good()) << name;
  Apksigner a;
  const std::map<std::string, std::string> schemeLines = {
      {"Verified using v1 scheme (JAR signing): ", "v1"},
      {"Verified using v2 scheme (APK Signature Scheme v2): ", "v2"},
      {"Verified using v3 scheme (APK Signature Scheme v3): ", "v3"}};
  for (std::string line; std::getline(in, line);) {
    if (line == "Verifies") a.verifies = true;
    if (line.rfind("ERROR: ", 0) == 0) a.errors.push_back(line.substr(7));
    for (const auto& s : schemeLines)
      if (line.rfind(s.first, 0) == 0) a.schemes[s.second] = line.substr(s.first.size()) == "true";
    if (line.rfind("Signer #", 0) != 0) continue;
    const size_t space = line.find(' ', 8);
    const size_t n = std::stoul(line.substr(8, space - 8));
    if (a.signers.size() < n) a.signers.resize(n);
    Apksigner::Signer& s = a.signers[n - 1];
    const std::string field = line.substr(space + 1);
    auto value = [&](const std::string& label) -> const char* {
      return field.rfind(label, 0) == 0 ? field.c_str() + label.size() : nullptr;
    };
    if (const char* v = value("certificate DN: ")) s.dn = v;
    if (const char* v = value("certificate SHA-256 digest: ")) s.sha256 = v;
    if (const char* v = value("certificate SHA-1 digest: ")) s.sha1 = v;
    if (const char* v = value("certificate MD5 digest: ")) s.md5 = v;
    if (const char* v = value("key algorithm: ")) s.keyAlgorithm = v;
    if (const char* v = value("key size (bits): ")) s.keySize = std::stoi(v);
    if (const char* v = value("public key SHA-256 digest: ")) s.publicKeySHA256 = v;
  }
  return a;
}

// Java writes RDNs separated by ", "; RFC 4514 by ",".
std::string Rfc4514(std::string dn) {
  for (size_t at = dn.find(", "); at != std::string::npos; at = dn.find(", ", at)) dn.erase(at + 1, 1);
  return dn;
}

const SchemeStatus& StatusOf(const SigningReport& r, const std::string& scheme) {
  return scheme == "v1" ? r.v1Result.status : scheme == "v2" ? r.v2Result.status : r.v3Result.status;
}

struct Case {
  const char* apk;
  // For an APK apksigner rejects: the scheme its first error names and a few
  // words of ours that say the same.
  const char* failedScheme;
  const char* reason;
};

const Case kCases[] = {
    {"v1v2v3", nullptr, nullptr},
    {"v2only", nullptr, nullptr},
    {"dsa", nullptr, nullptr},
    {"ec", nullptr, nullptr},
    {"two-signers", nullptr, nullptr},
    {"rotated", nullptr, nullptr},
    {"jarsigner", nullptr, nullptr},
    // Two SignerInfos, the second's signature broken: Android reads the first alone.
    {"two-signerinfos-second-bad", nullptr, nullptr},
    // One byte of an entry's data: the newest scheme's content digest.
    {"entry-byte", "v3", "SHA-256 content digest does not match"},
    // One byte of the central directory: the same digest covers it.
    {"cd-byte", "v3", "SHA-256 content digest does not match"},
    // One byte of the v2 signer's signed data: its signature.
    {"block-byte", "v2", "v2 signer 1: RSASSA-PKCS1-v1_5 with SHA2-256: the signature does not verify"},
    // The block removed: v1's X-Android-APK-Signed still names v2 and v3.
    {"stripped", "v1", "X-Android-APK-Signed names v2, and the APK has no v2 signature"},
    // One character of a .SF section: the PKCS#7 signature over the .SF.
    {"sf-section", "v1", "the signature over META-INF/RSAKEY.SF does not verify"},
    // The .SF removed.
    {"no-sf", "v1", "no META-INF/RSAKEY.SF"},
    // A section added to MANIFEST.MF: the .SF's whole-manifest digest fails,
    // its section digests hold, and the section names no entry.
    {"manifest-section-added", "v1",
     "entry 'assets/not-in-the-archive.txt', named in META-INF/MANIFEST.MF, is not in the APK"},
    // v3 gone from the block: the v2 signer's own stripping protection.
    {"v3-stripped", "v2", "its stripping-protection attribute names v3, and the APK has no v3 signature"},
    // An entry added: no digest covers it.
    {"entry-added", "v1", "entry 'assets/added.txt' is not in META-INF/MANIFEST.MF"},
    // A .SF of the whole-manifest digest alone: it signs no entry.
    {"sf-whole-only", "v1", "entry 'AndroidManifest.xml' is not signed by META-INF/RSAKEY.SF"},
    // MANIFEST.MF naming one entry twice.
    {"manifest-duplicate-section", "v1", "META-INF/MANIFEST.MF has two sections for entry 'assets/stored.txt'"},
};

std::string SchemeOfError(const std::string& error) {
  if (error.rfind("APK Signature Scheme v2", 0) == 0) return "v2";
  if (error.rfind("APK Signature Scheme v3", 0) == 0) return "v3";
  return "v1";  // "JAR signer ...", "No JAR signatures"
}

TEST(RealFixtures, AsApksignerSaysFieldByField) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.apk);
    const Apksigner expected = ReadExpected(c.apk);
    SigningOptions options;
    options.verify = true;
    const SigningReport r =
        ReadAPKSigningFile(testpaths::Fixture(std::string("signing/") + c.apk + ".apk"), options);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.verdict == "verified", expected.verifies) << r.verdict << ": " << r.verdictReason;
    if (!expected.verifies) {
      ASSERT_NE(c.failedScheme, nullptr);
      ASSERT_FALSE(expected.errors.empty());
      EXPECT_EQ(SchemeOfError(expected.errors.front()), c.failedScheme) << expected.errors.front();
      EXPECT_EQ(r.verdictReason.rfind(std::string(c.failedScheme) + ": ", 0), 0u) << r.verdictReason;
      EXPECT_NE(r.verdictReason.find(c.reason), std::string::npos) << r.verdictReason;
      EXPECT_EQ(StatusOf(r, c.failedScheme), SchemeStatus::kFailed);
      continue;
    }
    ASSERT_EQ(c.failedScheme, nullptr);
    for (const auto& scheme : expected.schemes)
      EXPECT_EQ(StatusOf(r, scheme.first) == SchemeStatus::kVerified, scheme.second) << scheme.first;
    // apksigner lists the signers of the newest scheme it verified.
    const auto signers = AndroidSigners(r);
    ASSERT_EQ(signers.size(), expected.signers.size());
    for (size_t i = 0; i < signers.size(); ++i) {
      ASSERT_NE(signers[i], nullptr);
      const auto& want = expected.signers[i];
      EXPECT_EQ(signers[i]->subject, Rfc4514(want.dn));
      EXPECT_EQ(signers[i]->sha256, want.sha256);
      EXPECT_EQ(signers[i]->sha1, want.sha1);
      EXPECT_EQ(signers[i]->md5, want.md5);
      EXPECT_EQ(signers[i]->keyAlgorithm, want.keyAlgorithm);
      EXPECT_EQ(signers[i]->keyBits, want.keySize);
      EXPECT_EQ(signers[i]->publicKeySHA256, want.publicKeySHA256);
    }
  }
}

// Verification split among threads says what it says on one: every scheme's
// status and reason, and the verdict.
TEST(RealFixtures, ThreadsChangeNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.apk);
    const std::string path = testpaths::Fixture(std::string("signing/") + c.apk + ".apk");
    SigningOptions one, four;
    one.verify = four.verify = true;
    one.threads = 1;
    four.threads = 4;
    const SigningReport a = ReadAPKSigningFile(path, one);
    const SigningReport b = ReadAPKSigningFile(path, four);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.verdictReason, b.verdictReason);
    for (const std::string scheme : {"v1", "v2", "v3"}) EXPECT_EQ(StatusOf(a, scheme), StatusOf(b, scheme));
    EXPECT_EQ(a.v1Result.reason, b.v1Result.reason);
    EXPECT_EQ(a.v2Result.reason, b.v2Result.reason);
  }
}

// Without verification the structure is the same and nothing is claimed.
TEST(RealFixtures, WithoutVerificationNothingIsClaimed) {
  for (const char* apk : {"v1v2v3", "rotated", "entry-byte"}) {
    SCOPED_TRACE(apk);
    const SigningReport r =
        ReadAPKSigningFile(testpaths::Fixture(std::string("signing/") + apk + ".apk"), {});
    EXPECT_EQ(r.verdict, "not verified");
    EXPECT_EQ(r.v1Result.status, SchemeStatus::kNotChecked);
    EXPECT_EQ(r.v3Result.status, SchemeStatus::kNotChecked);
    EXPECT_TRUE(r.v1Result.usedByAndroid && r.v2Result.usedByAndroid && r.v3Result.usedByAndroid);
    ASSERT_EQ(r.v1.size(), 1u);
    EXPECT_EQ(r.v1[0].signerIndex, 0);
    EXPECT_EQ(r.v1[0].apkSigned, "2, 3");
  }
}

// The rotated key: v1 and v2 by the old key, v3 by the new one with the
// lineage old -> new; the schemes still agree (no sign.signers-differ).
TEST(RealFixtures, RotationLineage) {
  SigningOptions options;
  options.verify = true;
  Diagnostics diag;
  const SigningReport r = ReadAPKSigningFile(testpaths::Fixture("signing/rotated.apk"), options, &diag);
  ASSERT_EQ(r.v3.signers.size(), 1u);
  const BlockSigner& v3 = r.v3.signers[0];
  ASSERT_EQ(v3.lineage.size(), 2u);
  EXPECT_EQ(v3.lineage[0].certificate.subject, "CN=Fixture RSA,O=apkinfo fixtures,C=DE");
  EXPECT_EQ(v3.lineage[1].certificate.sha256, v3.certificates.front().sha256);
  EXPECT_EQ(r.v2.signers[0].certificates.front().sha256, v3.lineage[0].certificate.sha256);
  EXPECT_TRUE(diag.Items().empty());
}

// The summary of one certificate, beside what openssl x509 prints of it.
TEST(RealFixtures, CertificateSummary) {
  const SigningReport r = ReadAPKSigningFile(testpaths::Fixture("signing/ec.apk"), {});
  ASSERT_EQ(r.v1.size(), 1u);
  const CertificateSummary* c = r.v1[0].Signer();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->issuer, "CN=Fixture EC,O=apkinfo fixtures,C=DE");
  EXPECT_EQ(c->serial, "55f7db6238417a28");
  EXPECT_EQ(c->notBefore, "2026-01-01T00:00:00Z");
  EXPECT_EQ(c->notAfter, "2053-05-19T00:00:00Z");
  EXPECT_EQ(c->keyAlgorithm, "EC");
  EXPECT_EQ(c->curve, "P-256");
  EXPECT_EQ(r.v1[0].digestAlgorithm, "SHA256");
  // apksigner's v1 signer stores the key's algorithm as the signature's.
  EXPECT_EQ(r.v1[0].signatureAlgorithm, "id-ecPublicKey");
  EXPECT_TRUE(c->minimalDER.ok()) << c->minimalDER.message();
}

}  // namespace

namespace {

// The v1 block read from its stored structure (as the report reads it) and
// read by libcrypto's PKCS#7 decoding name the same signer, certificates and
// algorithms, for every signature file the fixtures hold: RSA, DSA and EC,
// a chain whose signer is not first, a signer named by subject key
// identifier, BER streamed by openssl cms.
TEST(JarSignatureBlock, StructureAndLibcryptoAgree) {
  const std::vector<std::string> files = {
      "real/sig/sample-RSAKEY.RSA", "real/sig/dsa-DSAKEY.DSA", "real/sig/ec-ECKEY.EC",
      "real/sig/chain-CHAINED.RSA", "cert/keyid-cms.p7s",      "cert/rsa-cms-stream.p7s",
      "cert/dsa-cms.p7s",           "cert/chain-cms.p7s"};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::vector<unsigned char> bytes = testpaths::ReadFile(testpaths::Fixture(file));
    JarSigner structural, decoded;
    structural.blockBytes.assign(bytes.begin(), bytes.end());
    decoded.blockBytes = structural.blockBytes;
    CertificateCache cache;
    ReadJarSignatureBlock(&structural, &cache);
    ReadJarSignatureBlock(&decoded, nullptr);
    EXPECT_EQ(structural.read.message(), decoded.read.message());
    EXPECT_EQ(structural.signerIndex, decoded.signerIndex);
    EXPECT_EQ(structural.signerId, decoded.signerId);
    EXPECT_EQ(structural.digestAlgorithm, decoded.digestAlgorithm);
    EXPECT_EQ(structural.signatureAlgorithm, decoded.signatureAlgorithm);
    ASSERT_EQ(structural.certificates.size(), decoded.certificates.size());
    for (size_t i = 0; i < structural.certificates.size(); ++i)
      EXPECT_EQ(structural.certificates[i].sha256, decoded.certificates[i].sha256);
    // Indefinite lengths (BER) are not DER: neither reading finds the
    // certificates as stored.
    if (file != "cert/rsa-cms-stream.p7s") EXPECT_GE(decoded.signerIndex, 0);
    else EXPECT_EQ(decoded.read.message(), "no certificates");
  }
}

}  // namespace

namespace {

// A certificate summarised from its structure (names, times and serial
// decoded, the key read as stored) says what libcrypto's whole decoding
// says: RSA, DSA and EC keys, a CA and its leaf.
TEST(CertificateSummary, StructureAndLibcryptoAgree) {
  std::vector<std::vector<uint8_t>> certs;
  for (const char* file : {"cert/leaf.der", "cert/ca.der", "cert/dsa.der"}) {
    const std::vector<unsigned char> der = testpaths::ReadFile(testpaths::Fixture(file));
    certs.emplace_back(der.begin(), der.end());
  }
  for (const char* apk : {"dsa", "ec", "rotated"}) {
    const SigningReport r = ReadAPKSigningFile(testpaths::Fixture(std::string("signing/") + apk + ".apk"), {});
    for (const BlockSigner& s : r.v3.signers)
      for (const LineageNode& n : s.lineage) certs.push_back(n.certificate.der);
    for (const JarSigner& j : r.v1)
      for (const CertificateSummary& c : j.certificates) certs.push_back(c.der);
  }
  for (const std::vector<uint8_t>& der : certs) {
    const CertificateSummary structural = SummarizeCertificate(der.data(), der.size());
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    const CertificateSummary decoded = SummarizeCertificate(der.data(), der.size(), x);
    X509_free(x);
    SCOPED_TRACE(decoded.subject);
    EXPECT_TRUE(structural.decoded.ok() && decoded.decoded.ok()) << structural.decoded.message();
    EXPECT_EQ(structural.subject, decoded.subject);
    EXPECT_EQ(structural.issuer, decoded.issuer);
    EXPECT_EQ(structural.serial, decoded.serial);
    EXPECT_EQ(structural.notBefore, decoded.notBefore);
    EXPECT_EQ(structural.notAfter, decoded.notAfter);
    EXPECT_EQ(structural.keyAlgorithm, decoded.keyAlgorithm);
    EXPECT_EQ(structural.keyBits, decoded.keyBits);
    EXPECT_EQ(structural.curve, decoded.curve);
    EXPECT_EQ(structural.publicKey, decoded.publicKey);
    EXPECT_EQ(structural.publicKeySHA256, decoded.publicKeySHA256);
  }
}

// Bytes that are no certificate keep their digests and say why, in the
// summary and its JSON alike; a summary never made is not a decoded one.
TEST(CertificateSummary, UndecodableSaysWhyAndKeepsDigests) {
  const uint8_t notCertificate[] = {0x30, 0x03, 0x02, 0x01, 0x05};  // SEQUENCE { INTEGER 5 }
  const CertificateSummary c = SummarizeCertificate(notCertificate, sizeof notCertificate);
  EXPECT_EQ(c.decoded.code(), Status::Code::kMalformed);
  EXPECT_EQ(c.decoded.message(), "not an X.509 certificate");
  EXPECT_EQ(c.sha256.size(), 64u);
  EXPECT_TRUE(c.subject.empty());
  const nlohmann::ordered_json j = CertificateJSON(c);
  EXPECT_EQ(j.value("problem", ""), "not an X.509 certificate");
  EXPECT_FALSE(j.contains("subject"));
  EXPECT_EQ(j.value("sha256", ""), c.sha256);
  EXPECT_FALSE(CertificateSummary().decoded.ok());
}

// A SignerInfo names its certificate's issuer by RFC 5280's comparison, not
// byte for byte: the same CN as a UTF8String where the certificate has a
// PrintableString, or in other case, is the same name; other text is not.
TEST(JarSignatureBlock, IssuerComparedAsRfc5280Names) {
  const std::vector<unsigned char> original = testpaths::ReadFile(testpaths::Fixture("cert/jarsigner.RSA"));
  // The issuer's CN as stored: a PrintableString, in the certificate and
  // again, last, in the SignerInfo.
  const std::string cn = "jarsigner RSA";
  const std::vector<unsigned char> stored = {0x13, 0x0d};
  auto lastCn = [&](const std::vector<unsigned char>& b) {
    std::vector<unsigned char> needle(stored);
    needle.insert(needle.end(), cn.begin(), cn.end());
    auto at = std::find_end(b.begin(), b.end(), needle.begin(), needle.end());
    EXPECT_NE(at, b.end());
    return static_cast<size_t>(at - b.begin());
  };
  struct Case {
    unsigned char tag;
    const char* text;
    bool named;
  };
  const Case cases[] = {
      {0x0c, "jarsigner RSA", true},   // UTF8String
      {0x13, "JARSIGNER rsa", true},   // case does not count
      {0x0c, "Jarsigner Rsa", true},
      {0x13, "jarsigner RSB", false},  // another name
      {0x0c, "jarsigner-RSA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<unsigned char> bytes = original;
    const size_t at = lastCn(bytes);
    bytes[at] = c.tag;
    std::copy(c.text, c.text + cn.size(), bytes.begin() + static_cast<long>(at + 2));
    for (bool structural : {true, false}) {
      JarSigner signer;
      signer.blockBytes.assign(bytes.begin(), bytes.end());
      CertificateCache cache;
      ReadJarSignatureBlock(&signer, structural ? &cache : nullptr);
      EXPECT_EQ(signer.signerIndex, c.named ? 0 : -1) << (structural ? "structure" : "libcrypto");
      EXPECT_EQ(signer.read.ok(), c.named) << signer.read.message();
    }
  }
}

}  // namespace

}  // namespace apkinfo
