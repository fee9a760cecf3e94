/*
 * Checks DER reading from single headers up to whole structures, on small inputs built in place.
 * The same header bytes are read under three sets of rules, and the fault each set gives is
 * compared. A reader then steps through a SEQUENCE, where a refused read must leave the position
 * alone. Last, a CMS SignedData and an X.509 certificate are built with parts varied from row to
 * row, and the elements found are compared with the bytes put in.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "cert/DER.h"
#include "cert/SignedData.h"
#include "support/DERWriter.h"

namespace apkinfo {

namespace {

using Bytes = std::vector<uint8_t>;

// The span borrows the vector's storage, so the vector must stay alive and unresized while a
// reader uses it.
Span SpanOf(const Bytes& b) { return Span{b.data(), b.size()}; }

// The three readers' rules, as their callers set them.
constexpr DERHeaderRules kWalk{DERHighTag::kReject, 4, 4};
// The first number caps the length octets as written, the second those left after leading zeros.
// With 8 and 8, "04 85 01 02 03 04 05" reads as 0x0102030405, which the other two rules refuse.
constexpr DERHeaderRules kMinimal{DERHighTag::kRead, 8, 8};
// Seven bits state the octet count, so 127 lets through whatever count is written and only the cap
// of four significant octets bites: 85 00 01 02 03 04 passes, 85 01 02 03 04 05 does not.
constexpr DERHeaderRules kTree{DERHighTag::kAsTag31, 127, 4};

// One length serves every set of rules that reads the header. In rows where all three fault,
// length and minimalLength are filler and are not compared.
struct HeaderCase {
  const char* what;
  const char* hex;
  DERHeaderFault walk, minimal, tree;  // the fault under each set of rules
  uint64_t length;                     // when it reads
  bool minimalLength;
};

}  // namespace

TEST(DERHeader, EachReaderTakesWhatItsRulesSay) {
  using F = DERHeaderFault;
  // Contents need not be present: "30 05" reads without a fault although none of its five bytes
  // follow. Only the header's own octets are checked here.
  const HeaderCase cases[] = {
      {"short form", "30 05", F::kNone, F::kNone, F::kNone, 5, true},
      {"long form, shortest", "04 81 80", F::kNone, F::kNone, F::kNone, 128, true},
      {"long form below 128", "04 81 05", F::kNone, F::kNone, F::kNone, 5, false},
      {"a leading zero octet", "04 82 00 90", F::kNone, F::kNone, F::kNone, 0x90, false},
      {"five octets, four significant", "04 85 00 01 02 03 04", F::kLengthTooLarge, F::kNone, F::kNone, 0x01020304,
       false},
      {"five significant octets", "04 85 01 02 03 04 05", F::kLengthTooLarge, F::kNone, F::kLengthTooLarge, 0x0102030405,
       true},
      // Too large before it is known that the fifth octet is missing.
      {"four significant, the fifth cut off", "04 85 01 02 03 04", F::kLengthTooLarge, F::kEndsInLength,
       F::kLengthTooLarge, 0, true},
      {"nine octets", "04 89 01 02 03 04 05 06 07 08 09", F::kLengthTooLarge, F::kLengthTooLarge, F::kLengthTooLarge, 0,
       true},
      {"indefinite", "30 80", F::kIndefinite, F::kIndefinite, F::kIndefinite, 0, true},
      {"length octets cut short", "04 83 01 00", F::kEndsInLength, F::kEndsInLength, F::kEndsInLength, 0, true},
      {"no length", "04", F::kEndsBeforeLength, F::kEndsBeforeLength, F::kEndsBeforeLength, 0, true},
      {"nothing", "", F::kEndsBeforeIdentifier, F::kEndsBeforeIdentifier, F::kEndsBeforeIdentifier, 0, true},
      // A high tag number: its octets read as DER says, or the identifier
      // alone as tag 31 with the next octet as the length (the tree).
      {"high tag number", "1F 21 03", F::kHighTag, F::kNone, F::kNone, 3, true},
      {"high tag, leading zero digit", "1F 80 01 00", F::kHighTag, F::kTagLeadingZero, F::kIndefinite, 0, true},
      {"high tag cut short", "1F 81", F::kHighTag, F::kEndsInTag, F::kEndsInLength, 0, true},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = der::Hex(c.hex);
    // The index r ties this array to the expected faults, the trace names and the r == 2 exception
    // below, so their order must change together.
    const DERHeaderRules rules[] = {kWalk, kMinimal, kTree};
    const DERHeaderFault expected[] = {c.walk, c.minimal, c.tree};
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(r == 0 ? "walk" : r == 1 ? "minimal" : "tree");
      ByteReader in(bytes.data(), bytes.size());
      DERHeader h;
      const DERHeaderFault fault = ReadDERHeader(in, rules[r], &h);
      EXPECT_EQ(fault, expected[r]);
      if (fault != DERHeaderFault::kNone) {
        EXPECT_EQ(in.Offset(), 0u) << "a fault gives every byte back";
        continue;
      }
      EXPECT_EQ(in.Offset(), h.contentOffset);
      // The tree reads "1F 21 03" as tag 31 with a length of 0x21.
      if (!(r == 2 && bytes.size() > 1 && bytes[0] == 0x1f)) {
        // For "1F 21 03" the table's length of 3 belongs to the minimal rules, which take 0x21 as
        // the tag number and 03 as the length.
        EXPECT_EQ(h.length, c.length);
        // 81 80 is minimal because 128 does not fit the short form. 81 05 is not, since 05 alone
        // would do, nor is 82 00 90, since 81 90 would do.
        EXPECT_EQ(h.MinimalLength(), c.minimalLength);
      }
    }
  }
}

TEST(DERReader, ReadsWholeElementsOrNothing) {
  // SEQUENCE { INTEGER 1, [0] { NULL }, OCTET STRING declaring more than is left }
  const Bytes seq = der::Seq({der::Integer(1), der::Ctx(0, {der::Null()}), der::Hex("04 05 AA")});
  DERReader top(SpanOf(seq)), fields;
  ASSERT_TRUE(top.ReadTag(kDERSequence, &fields));
  EXPECT_TRUE(top.AtEnd());
  DERElement e;
  // Both refusals must leave the reader on the INTEGER, or the read that follows them would fail.
  EXPECT_FALSE(fields.ReadTag(kDEROctetString, &e)) << "another identifier: nothing read";
  EXPECT_FALSE(fields.ReadOptionalTag(DERContextConstructed(0), &e)) << "the optional field is not next";
  ASSERT_TRUE(fields.ReadTag(kDERInteger, &e));
  EXPECT_EQ(e.contents.size, 1u);
  EXPECT_EQ(e.whole.size, 3u);
  ASSERT_TRUE(fields.ReadOptionalTag(DERContextConstructed(0), &e));
  EXPECT_EQ(e.contents.size, 2u);
  const Span before = fields.Rest();
  EXPECT_FALSE(fields.ReadElement(&e)) << "contents past the end";
  // Skip counts elements, not bytes: three bytes are left, yet skipping one fails because that
  // element runs past the end.
  EXPECT_FALSE(fields.Skip(1));
  // Comparing the pointers, not the bytes, shows that the position itself stayed put.
  EXPECT_EQ(fields.Rest().data, before.data) << "nothing moved";
  uint8_t id = 0;
  ASSERT_TRUE(fields.PeekIdentifier(&id));
  EXPECT_EQ(id, kDEROctetString);
}

TEST(DERReader, OneMinimalElementIsTheOutlineOfACertificate) {
  EXPECT_TRUE(IsOneMinimalDERElement(SpanOf(der::Seq({der::Integer(7)})), kDERSequence));
  EXPECT_FALSE(IsOneMinimalDERElement(SpanOf(der::Cat({der::Seq({}), der::Hex("00")})), kDERSequence))
      << "a byte after it";
  EXPECT_FALSE(IsOneMinimalDERElement(SpanOf(der::Element(0x30, der::Integer(7), der::LongForm(2))), kDERSequence))
      << "a length not in its shortest form";
  EXPECT_FALSE(IsOneMinimalDERElement(SpanOf(der::Set({})), kDERSequence)) << "another identifier";
}

TEST(SignedData, TheWalkFindsCertificatesAndSignerInfos) {
  const Bytes cert = der::Seq({der::Integer(42)});
  const Bytes signerInfo = der::Seq({der::Integer(1)});
  const auto contentInfo = [&](std::initializer_list<Bytes> afterContent) {
    // Version, digest algorithms and encapsulated content come first, in that order. What each row
    // appends after them is what the walk may or may not find: certificates in [0], CRLs in [1],
    // signer infos in a SET.
    Bytes signedData = der::Cat({der::Integer(1), der::Set({}), der::Seq({der::OID("1.2.840.113549.1.7.1")})});
    for (const Bytes& b : afterContent) signedData.insert(signedData.end(), b.begin(), b.end());
    return der::Seq({der::OID("1.2.840.113549.1.7.2"), der::Ctx(0, {der::Element(0x30, signedData)})});
  };
  struct Case {
    const char* what;
    Bytes input;
    bool reads, hasCertificates, hasSignerInfos;
  } cases[] = {
      {"certificates, crls and signer infos",
       contentInfo({der::Ctx(0, {cert}), der::Ctx(1, {}), der::Set({signerInfo})}), true, true, true},
      {"no certificates", contentInfo({der::Set({signerInfo})}), true, false, true},
      {"no signer infos", contentInfo({der::Ctx(0, {cert})}), true, true, false},
      {"signer infos not a SET", contentInfo({der::Seq({signerInfo})}), true, false, false},
      {"no encapsulated content", der::Seq({der::OID("1.2.840.113549.1.7.2"), der::Ctx(0, {der::Seq({der::Integer(1)})})}),
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedDataFields fields;
    ASSERT_EQ(ReadSignedData(SpanOf(c.input), &fields), c.reads);
    if (!c.reads) continue;
    EXPECT_EQ(fields.contentType.identifier, kDERObjectIdentifier);
    EXPECT_EQ(fields.hasCertificates, c.hasCertificates);
    // The contents of [0] equal the certificate's bytes because each row that has the field puts
    // exactly one certificate in it.
    if (c.hasCertificates) EXPECT_TRUE(SameBytes(fields.certificates.contents, SpanOf(cert)));
    DERReader infos;
    // Signer infos are judged here, not by ReadSignedData: with a SEQUENCE in place of the SET the
    // first call still succeeds and only this one returns false.
    ASSERT_EQ(ReadSignerInfos(fields, &infos), c.hasSignerInfos);
    DERElement first;
    if (c.hasSignerInfos) {
      ASSERT_TRUE(infos.ReadElement(&first));
      EXPECT_TRUE(SameBytes(first.whole, SpanOf(signerInfo)));
    }
  }
}

TEST(CertificateFields, TheWalkFindsSerialAndIssuerWithOrWithoutAVersion) {
  const Bytes serial = der::Integer(42);
  const Bytes algorithm = der::Seq({der::OID("1.2.840.113549.1.1.11")});
  // The attribute has a type but no value, and the validity below is an empty SEQUENCE. That is
  // enough, as both are compared only as whole elements.
  const Bytes issuer = der::Seq({der::Set({der::Seq({der::OID("2.5.4.3")})})});
  const Bytes validity = der::Seq({});
  const auto certificate = [&](std::initializer_list<Bytes> tbs) {
    return der::Seq({der::Seq(tbs), algorithm, der::Element(0x03, der::Hex("00"))});
  };
  struct Case {
    const char* what;
    Bytes input;
    bool reads, trailing;
  } cases[] = {
      {"a version", certificate({der::Ctx(0, {der::Integer(2)}), serial, algorithm, issuer, validity}), true, false},
      {"no version", certificate({serial, algorithm, issuer, validity}), true, false},
      {"a byte after it", der::Cat({certificate({serial, algorithm, issuer, validity}), der::Hex("00")}), true, true},
      {"the serial not an INTEGER", certificate({der::Seq({}), algorithm, issuer, validity}), false, false},
      {"no issuer", certificate({serial, algorithm}), false, false},
      {"not a certificate", der::Set({}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertificateFields fields;
    ASSERT_EQ(ReadCertificateFields(SpanOf(c.input), &fields), c.reads);
    if (!c.reads) continue;
    // A byte after the certificate is reported through this flag and does not fail the read,
    // whereas IsOneMinimalDERElement refuses such input.
    EXPECT_EQ(fields.trailing, c.trailing);
    EXPECT_TRUE(SameBytes(fields.serial.whole, SpanOf(serial)));
    EXPECT_TRUE(SameBytes(fields.signature.whole, SpanOf(algorithm)));
    EXPECT_TRUE(SameBytes(fields.issuer.whole, SpanOf(issuer)));
    DERElement next;
    ASSERT_TRUE(fields.rest.ReadElement(&next)) << "the rest begins at the validity";
    EXPECT_TRUE(SameBytes(next.whole, SpanOf(validity)));
  }
}

}  // namespace apkinfo
