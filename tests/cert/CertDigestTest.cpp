/*
 * Checks which certificate ComputeCertDigest picks out of a signature file, what digest it gives
 * and what it reports. The Digest helper runs an input with and without a sink and hands back one
 * Outcome, which the tests compare with digests from expected.txt, looked up by file name, or from
 * the rows for the real APKs. The Variants fixture cuts chain-cms.p7s into its SignedData fields,
 * and its table joins them again with one detail changed per row. There the expected digest is
 * named by the file whose bytes should have been chosen. The last test asks FindCertificate for
 * those bytes directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "cert/ASN1.h"
#include "cert/CertDigest.h"
#include "common/Diagnostics.h"
#include "support/DERWriter.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"

namespace apkinfo {

namespace {

using der::Bytes;

const char kSignedData[] = "1.2.840.113549.1.7.2";
// Not a text an MD5 digest can take, so a write to the output on failure cannot go unnoticed.
const char kUntouched[] = "untouched";

Bytes Fixture(const std::string& name) {
  std::vector<unsigned char> b = testpaths::ReadFile(testpaths::Fixture("cert/" + name));
  return Bytes(b.begin(), b.end());
}

// expected.txt: NAME DIGEST, or NAME - when no digest is produced. The
// digests were taken with `openssl x509 -fingerprint -md5` by the script that
// made the files.
const std::map<std::string, std::string>& Expected() {
  // Built on the first call and shared by the tests after that, so the file is read once per run.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    // A file that cannot be opened gives an empty table, not an error; the count at the end of the
    // test over these files catches that. If a name appears twice, the later digest wins.
    std::ifstream in(testpaths::Fixture("cert/expected.txt"));
    std::string name, digest;
    while (in >> name >> digest) t[name] = digest;
    return t;
  }();
  return table;
}

std::string ExpectedOf(const std::string& name) {
  auto it = Expected().find(name);
  // Non-fatal, because the fatal form cannot be used in a function that returns a value. The
  // caller then compares against an empty string and fails as well.
  EXPECT_NE(it, Expected().end()) << name << " is not in expected.txt";
  return it == Expected().end() ? std::string() : it->second;
}

// Runs the digest with and without a sink; both must agree, and a failure
// must leave the output as it was.
struct Outcome {
  bool ok = false;
  std::string digest;
  Diagnostics diag;
};

Outcome Digest(const Bytes& input) {
  Outcome o;
  // Both outputs start from the same marker, so the comparison below also holds for inputs that
  // give no digest.
  std::string plain = kUntouched;
  const bool plainOk = ComputeCertDigest(input.data(), static_cast<uint32_t>(input.size()), plain);
  o.digest = kUntouched;
  o.ok = ComputeCertDigest(input.data(), static_cast<uint32_t>(input.size()), o.digest, &o.diag);
  EXPECT_EQ(plainOk, o.ok) << "a sink changes the result";
  EXPECT_EQ(plain, o.digest) << "a sink changes the digest";
  if (!o.ok) {
    EXPECT_EQ(o.digest, kUntouched) << "a failure wrote the output";
  }
  return o;
}

// Codes are joined in the order reported, repeats included, and no reports give an empty string.
// One comparison thus covers content, order and count.
std::string Codes(const Diagnostics& diag) {
  std::string out;
  for (const Anomaly& a : diag.Items()) out += (out.empty() ? "" : " ") + a.code;
  return out;
}

TEST(ComputeCertDigest, RealSignatureFilesMatchOpensslFingerprints) {
  int files = 0;
  for (const auto& entry : Expected()) {
    const std::string& name = entry.first;
    // These are bare certificates or CRLs without a ContentInfo around them. The size test comes
    // first because size() - 4 would wrap around for a shorter name and compare would throw.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".der") == 0) continue;  // parts for the variants
    SCOPED_TRACE(name);
    ++files;
    const Outcome o = Digest(Fixture(name));
    if (entry.second == "-") {
      EXPECT_FALSE(o.ok);
    } else {
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.digest, entry.second);
    }
  }
  // Without a lower bound, an empty or shortened table would let the loop pass with little or
  // nothing checked.
  EXPECT_GE(files, 11) << "expected.txt lost its signature files";
}

// The signature files of the real APKs (tests/fixtures/real), whose digests
// were taken independently when those APKs were made.
TEST(ComputeCertDigest, SignatureFilesOfTheRealAPKs) {
  int records = 0;
  for (const realfixtures::ExpectedRow& row : realfixtures::LoadExpectedRows()) {
    // Rows of other kinds are skipped, so the count after the loop makes sure that some file was
    // really digested.
    if (row.kind != realfixtures::RowKind::Record) continue;
    SCOPED_TRACE(row.file);
    ++records;
    std::vector<unsigned char> b = testpaths::ReadFile(realfixtures::RealFixture(row.file));
    const Outcome o = Digest(Bytes(b.begin(), b.end()));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.digest, row.certDigest);
  }
  EXPECT_GT(records, 0);
}

struct DiagCase {
  const char* file;
  const char* codes;   // every code reported, in order
  const char* detail;  // the detail of the last report, or null
};

TEST(ComputeCertDigest, RealFilesReportWhatTheyAre) {
  // In the two chain rows the report is only a remark: the digest is still made, from the first
  // certificate, although another one signed. Rows with cert.no-digest are those where nothing
  // comes out, and their last detail gives the reason.
  const DiagCase cases[] = {
      {"rsa-cms.p7s", "", nullptr},
      {"dsa-cms.p7s", "", nullptr},
      {"rsa-smime.p7s", "", nullptr},
      {"jarsigner.RSA", "", nullptr},
      {"jarsigner.DSA", "", nullptr},
      {"keyid-cms.p7s", "", nullptr},  // the signer is named by its key identifier
      // Both tools write the CA first (see make-fixtures.sh): the digest is the
      // CA's, and the signer info names the leaf, the second certificate.
      {"chain-cms.p7s", "cert.multiple-certificates cert.signer-not-first-certificate",
       "the first SignerInfo names another certificate; it is certificate 2 of 2"},
      {"jarsigner-chain.RSA", "cert.multiple-certificates cert.signer-not-first-certificate",
       "the first SignerInfo names another certificate; it is certificate 2 of 2"},
      {"certs-only.p7b", "cert.signer-unreadable", nullptr},
      {"crl-only.p7b", "cert.unexpected-certificates-field cert.signer-unreadable", nullptr},
      {"rsa-cms-stream.p7s", "cert.indefinite-length cert.no-digest", "the file does not load as an ASN.1 tree"},
      {"enveloped.p7m", "cert.no-digest", "the ContentInfo type is not signedData"},
  };
  for (const DiagCase& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome o = Digest(Fixture(c.file));
    // The whole list is compared, so one report too many, or a changed order, fails the row.
    EXPECT_EQ(Codes(o.diag), c.codes);
    // back() needs a non-empty list. Rows with a detail also expect codes, so an empty list has
    // already failed the line above.
    if (c.detail != nullptr && !o.diag.Items().empty()) {
      EXPECT_EQ(o.diag.Items().back().detail, c.detail);
    }
  }
}

// A file cut short anywhere fails, even when the certificates are complete
// and only the signerInfos are cut; the sink says that no digest came out.
TEST(ComputeCertDigest, TruncatedAtEveryLengthFails) {
  const Bytes whole = Fixture("chain-cms.p7s");
  ASN1Tree tree;
  ASSERT_TRUE(tree.Load(whole.data(), static_cast<uint32_t>(whole.size())));
  // The path runs from the ContentInfo to its second child, the [0] wrapper, and from there to the
  // SignedData inside it.
  const ASN1Node* signedData = tree.root->Child(1)->Child(0);
  // signerInfos is the last field whether or not optional fields stand before it, so it is counted
  // from the end.
  const ASN1Node* signerInfos = signedData->Child(signedData->ChildCount() - 1);
  ASSERT_GT(whole.size(), signerInfos->headerOffset + 100u) << "the cuts inside signerInfos are covered";
  // The full length is left out, since that input succeeds. At n = 0 the vector is empty and its
  // data() may be null, so the call has to cope with that pointer and a size of 0. Once the outer
  // header is complete, its SEQUENCE declares more bytes than are present, which fails the load
  // before any certificate is looked for.
  for (size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    std::string digest = kUntouched;
    Diagnostics diag;
    EXPECT_FALSE(ComputeCertDigest(cut.data(), static_cast<uint32_t>(n), digest, &diag)) << "cut at " << n;
    EXPECT_EQ(digest, kUntouched);
    EXPECT_TRUE(diag.Has("cert.no-digest")) << "cut at " << n;
  }
}

TEST(ComputeCertDigest, BytesAfterTheContentInfoDoNotChangeTheResult) {
  Bytes input = Fixture("rsa-cms.p7s");
  // The extra bytes contain 30 80, an indefinite length that would fail the load if it were
  // parsed. The single report of trailing bytes shows that reading stops at the end of the root.
  input.insert(input.end(), {0x00, 0x00, 0x30, 0x80, 0xFF});
  const Outcome o = Digest(input);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.digest, ExpectedOf("rsa-cms.p7s"));
  EXPECT_EQ(Codes(o.diag), "cert.trailing-bytes");
}

// The fields of a real SignedData (chain-cms.p7s: CA, then the leaf, which
// signed), from which the variants are rebuilt with the DER writer.
struct Parts {
  // Each field holds a complete element, header included, so it can be put into a new SEQUENCE as
  // it is.
  Bytes version, algorithms, encapsulated, certificates, signerInfos;
  // Read from their own files when a Parts is made, not cut out of the chain file, which lets the
  // tests compare the two sources.
  Bytes leaf = Fixture("leaf.der"), ca = Fixture("ca.der");
};

// Copies the element with its header, so the result does not depend on the tree or its input.
Bytes BytesOf(const ASN1Node* n) { return Bytes(n->Bytes(), n->Bytes() + n->ByteCount()); }

// Expects a complete SignedData element; the [0] wrapper and the type are added here.
Bytes ContentInfo(const Bytes& signedData) { return der::Seq({der::OID(kSignedData), der::Ctx(0, {signedData})}); }

class Variants : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = Fixture("chain-cms.p7s");
    ASN1Tree tree;
    // A fatal failure in SetUp keeps the test body from running, so no test works on half-filled
    // parts.
    ASSERT_TRUE(tree.Load(original_.data(), static_cast<uint32_t>(original_.size())));
    const ASN1Node* sd = tree.root->Child(1)->Child(0);
    // Five fields mean that the optional CRL set is absent; with it, index 4 would be the CRLs and
    // signerInfos would move to 5.
    ASSERT_EQ(sd->ChildCount(), 5u);
    p_.version = BytesOf(sd->Child(0));
    p_.algorithms = BytesOf(sd->Child(1));
    p_.encapsulated = BytesOf(sd->Child(2));
    p_.certificates = BytesOf(sd->Child(3));
    p_.signerInfos = BytesOf(sd->Child(4));
  }
  Bytes original_;
  Parts p_;
};

// Shows that splitting and rewriting lose nothing, so a different result in the table below comes
// from the change its row makes.
TEST_F(Variants, PartsRebuildTheOriginalFile) {
  EXPECT_EQ(p_.certificates, der::Ctx(0, {p_.ca, p_.leaf}));
  EXPECT_EQ(ContentInfo(der::Seq({p_.version, p_.algorithms, p_.encapsulated, p_.certificates, p_.signerInfos})),
            original_);
}

// A row can name a file because the digest covers the certificate's complete encoding, which is
// the same inside the message as in the separate file.
struct VariantCase {
  const char* what;
  Bytes input;
  const char* digestOf;  // the file in expected.txt whose digest results; null: no digest
  const char* code;      // must be reported; null: no extra expectation
};

TEST_F(Variants, Table) {
  const Parts& p = p_;
  // The reverse of the order in chain-cms.p7s. With the leaf in front, a digest of leaf.der shows
  // that the first certificate was taken.
  const Bytes certs = der::Ctx(0, {p.leaf, p.ca});
  const Bytes standard = der::Seq({p.version, p.algorithms, p.encapsulated, certs, p.signerInfos});
  Bytes algorithmsAsSequence = p.algorithms;
  // Turns the identifier from SET into SEQUENCE on a copy; length and contents stay as they are,
  // so nothing else in the row changes.
  algorithmsAsSequence[0] = 0x30;
  const Bytes crl = Fixture("crl.der");

  // The choice goes by position: the fourth field of the SignedData is used whatever its wrapper's
  // tag, and its first child is digested. A SEQUENCE in that place is itself taken as the
  // certificate, while a SET, as when signerInfos moves up to fourth, gives nothing. Long-form
  // lengths on the outer wrappers, such as 30 84 and four octets, leave the digest alone because
  // the certificate's own bytes do not change.
  const VariantCase cases[] = {
      {"leaf first, then the CA", ContentInfo(standard), "leaf.der", "cert.multiple-certificates"},
      {"no [0] wrapper around the SignedData", der::Seq({der::OID(kSignedData), standard}), "leaf.der", nullptr},
      {"content wrapper [3]: any context-specific tag number", der::Seq({der::OID(kSignedData), der::Ctx(3, {standard})}),
       "leaf.der", nullptr},
      {"ContentInfo as a SET: the root's identifier is not examined",
       der::Element(0x31, der::Cat({der::OID(kSignedData), der::Ctx(0, {standard})})), "leaf.der", nullptr},
      {"digestAlgorithms as a SEQUENCE",
       ContentInfo(der::Seq({p.version, algorithmsAsSequence, p.encapsulated, certs, p.signerInfos})), "leaf.der",
       nullptr},
      {"a [1] CRL set fourth: its first CRL is digested",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated, der::Ctx(1, {crl}), p.signerInfos})),
       "crl.der", "cert.unexpected-certificates-field"},
      {"certificates in a private-class wrapper",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated,
                             der::Element(0xE0, der::Cat({p.leaf, p.ca})), p.signerInfos})),
       "leaf.der", "cert.unexpected-certificates-field"},
      {"an untagged SEQUENCE fourth is taken as the certificate",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated, p.ca, p.signerInfos})), "ca.der",
       "cert.unexpected-certificates-field"},
      {"CA first: the first certificate is digested, not the signer's",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated, der::Ctx(0, {p.ca, p.leaf}), p.signerInfos})),
       "ca.der", "cert.signer-not-first-certificate"},
      {"version as an application-class INTEGER: tag numbers only",
       ContentInfo(der::Seq({der::Element(0x42, der::Hex("01")), p.algorithms, p.encapsulated, certs,
                             p.signerInfos})),
       "leaf.der", nullptr},
      {"wrappers with non-minimal long-form lengths",
       der::Element(0x30,
                    der::Cat({der::OID(kSignedData),
                              der::Element(0xA0, der::Element(0x30, der::Cat({p.version, p.algorithms, p.encapsulated,
                                                                              certs, p.signerInfos}),
                                                              der::LongForm(4)),
                                           der::LongForm(3))}),
                    der::LongForm(4)),
       "leaf.der", "cert.non-minimal-length"},
      // Rows that yield no digest.
      {"envelopedData type with a SignedData content",
       der::Seq({der::OID("1.2.840.113549.1.7.3"), der::Ctx(0, {standard})}), nullptr, "cert.no-digest"},
      {"signedData OID with one more arc", der::Seq({der::OID("1.2.840.113549.1.7.2.1"), der::Ctx(0, {standard})}),
       nullptr, "cert.no-digest"},
      {"signedData OID without its last arc", der::Seq({der::OID("1.2.840.113549.1.7"), der::Ctx(0, {standard})}),
       nullptr, "cert.no-digest"},
      {"a root with one child", der::Seq({der::OID(kSignedData)}), nullptr, "cert.no-digest"},
      {"type is an INTEGER, not an OID", der::Seq({der::Integer(1), der::Ctx(0, {standard})}), nullptr,
       "cert.no-digest"},
      {"type OID with bit 0x20 (0x26) is no OID node",
       der::Seq({der::Element(0x26, der::OID(kSignedData)), der::Ctx(0, {standard})}), nullptr, "cert.no-digest"},
      {"empty content wrapper", der::Seq({der::OID(kSignedData), der::Ctx(0, {})}), nullptr, "cert.no-digest"},
      {"content is a SET", der::Seq({der::OID(kSignedData), der::Ctx(0, {der::Set({p.version})})}), nullptr,
       "cert.no-digest"},
      {"SignedData with 3 elements", ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated})), nullptr,
       "cert.no-digest"},
      {"version is an OCTET STRING",
       ContentInfo(der::Seq({der::OctetString(der::Hex("01")), p.algorithms, p.encapsulated, certs, p.signerInfos})),
       nullptr, "cert.no-digest"},
      {"digestAlgorithms is an INTEGER",
       ContentInfo(der::Seq({p.version, der::Integer(0), p.encapsulated, certs, p.signerInfos})), nullptr,
       "cert.no-digest"},
      {"contentInfo is a SET",
       ContentInfo(der::Seq({p.version, p.algorithms, der::Set({der::OID("1.2.840.113549.1.7.1")}), certs,
                             p.signerInfos})),
       nullptr, "cert.no-digest"},
      {"empty certificates set",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated, der::Ctx(0, {}), p.signerInfos})), nullptr,
       "cert.no-digest"},
      {"first certificate is an INTEGER",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated, der::Ctx(0, {der::Integer(5), p.leaf}),
                             p.signerInfos})),
       nullptr, "cert.no-digest"},
      {"no certificates or CRLs: signerInfos stands fourth",
       ContentInfo(der::Seq({p.version, p.algorithms, p.encapsulated, p.signerInfos})), nullptr, "cert.no-digest"},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Digest(c.input);
    if (c.digestOf == nullptr) {
      EXPECT_FALSE(o.ok);
    } else {
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.digest, ExpectedOf(c.digestOf));
    }
    // Here null does not mean that nothing is reported: several rows carry two certificates
    // besides the detail they test, so only the presence of the named code is checked.
    if (c.code != nullptr) {
      EXPECT_TRUE(o.diag.Has(c.code)) << "reported: " << Codes(o.diag);
    }
  }
}

TEST_F(Variants, FindCertificateGivesTheCertificateBytes) {
  ASN1Tree tree;
  ASSERT_TRUE(tree.Load(original_.data(), static_cast<uint32_t>(original_.size())));
  const uint8_t* bytes = nullptr;
  uint32_t count = 0;
  // The outputs point into original_, not into the tree, which is why they can still be read after
  // the tree is loaded with other input below.
  ASSERT_TRUE(FindCertificate(tree.root.get(), &bytes, &count));
  EXPECT_EQ(Bytes(bytes, bytes + count), p_.ca);
  // Compares node addresses, so the result must be the very node in the tree: first child of the
  // fourth field.
  EXPECT_EQ(FindCertInSignedData(tree.root->Child(1)->Child(0)), tree.root->Child(1)->Child(0)->Child(3)->Child(0));

  const Bytes enveloped = der::Seq({der::OID("1.2.840.113549.1.7.3"), der::Ctx(0, {})});
  ASSERT_TRUE(tree.Load(enveloped.data(), static_cast<uint32_t>(enveloped.size())));
  // Refused because the type is envelopedData, and the wrapper is empty as well. bytes and count
  // keep the values from the earlier success, which the next line relies on.
  EXPECT_FALSE(FindCertificate(tree.root.get(), &bytes, &count));
  EXPECT_EQ(Bytes(bytes, bytes + count), p_.ca) << "a failure leaves the outputs";
  // A failed load leaves a null root, so passing one on must give false instead of being
  // dereferenced.
  EXPECT_FALSE(FindCertificate(nullptr, &bytes, &count));
}

}  // namespace

}  // namespace apkinfo
