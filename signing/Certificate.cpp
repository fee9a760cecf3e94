#include "signing/Certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <time.h>

#include <memory>

#include "common/Diagnostics.h"
#include "cert/DER.h"
#include "cert/SignedData.h"
#include "signing/SchemeCrypto.h"
#include "signing/CryptoPtr.h"

namespace apkinfo {

namespace {

std::string DigestHex(const EVP_MD* md, const uint8_t* p, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (md == nullptr || !EVP_Digest(p, n, out, &len, md, nullptr)) return std::string();
  return HexOf(out, len);
}

std::string NameText(const X509_NAME* name) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return std::string();
  // RFC 2253 form (the order and escaping of RFC 4514), with text beyond
  // ASCII kept as UTF-8 rather than escaped byte by byte.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string TimeText(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || !ASN1_TIME_to_tm(t, &tm)) return std::string();
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string SerialText(const ASN1_INTEGER* serial) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  if (bn == nullptr) return std::string();
  char* hex = BN_bn2hex(bn);
  std::string text = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The minimal DER a certificate is checked against: any tag number, lengths
// of at most eight octets, each in its shortest form.
constexpr DERHeaderRules kMinimalDERRules{DERHighTag::kRead, 8, 8};

// One element at in's position, inside in; in moves past it. depth bounds
// the recursion. Empty when it is minimal DER, else what is not and where.
Status CheckElement(ByteReader& in, size_t base, int depth) {
  const size_t at = in.Offset();
  auto fail = [&](const char* what) { return Status::Malformed(what + (" at offset " + HexText(base + at))); };
  if (depth > 64) return fail("nesting beyond 64 levels");
  if (in.Remaining() < 2) return fail("the encoding ends inside an element");
  DERHeader h;
  switch (ReadDERHeader(in, kMinimalDERRules, &h)) {
    case DERHeaderFault::kNone: break;
    case DERHeaderFault::kTagLeadingZero: return fail("a tag number with a leading zero digit");
    case DERHeaderFault::kEndsInTag: return fail("the encoding ends inside a tag");
    case DERHeaderFault::kIndefinite: return fail("an indefinite length");
    case DERHeaderFault::kLengthTooLarge:
    case DERHeaderFault::kEndsInLength: return fail("a length that does not fit");
    default: return fail("the encoding ends inside an element");
  }
  if (h.leadingZero) return fail("a length with a leading zero octet");
  if (!h.MinimalLength()) return fail("a long-form length below 128");
  ByteReader contents;
  if (h.length > in.Remaining() || !in.ReadSubReader(static_cast<size_t>(h.length), &contents))
    return fail("contents that run past their parent");
  if (h.identifier & 0x20) {
    const size_t contentBase = base + h.contentOffset;
    while (!contents.AtEnd()) {
      if (Status checked = CheckElement(contents, contentBase, depth + 1); !checked.ok()) return checked;
    }
  }
  return Status::Ok();
}

// Bits of an unsigned big-endian INTEGER's contents (a leading zero octet
// that only keeps it positive not counted).
int IntegerBits(Span contents) {
  size_t i = 0;
  while (i < contents.size && contents.data[i] == 0) ++i;
  if (i == contents.size) return 0;
  int bits = static_cast<int>(contents.size - i - 1) * 8;
  for (uint8_t b = contents.data[i]; b != 0; b >>= 1) ++bits;
  return bits;
}

// The key's algorithm and size from a SubjectPublicKeyInfo as stored, for
// RSA, DSA and EC keys. False for any other key or a field that does not
// read: libcrypto's decoding then tells.
bool KeyFromStructure(Span spki, CertificateSummary* s) {
  DERReader top(spki), f, a;
  DERElement key, oid, params;
  if (!top.ReadTag(kDERSequence, &f) || !f.ReadTag(kDERSequence, &a) || !f.ReadTag(kDERBitString, &key) ||
      key.contents.size < 1 || key.contents.data[0] != 0)
    return false;
  if (!a.ReadTag(kDERObjectIdentifier, &oid)) return false;
  const bool hasParams = a.ReadElement(&params);
  const std::string algorithmOID = OIDText(oid.whole);
  const Span bits{key.contents.data + 1, key.contents.size - 1};
  if (algorithmOID == "1.2.840.113549.1.1.1") {  // rsaEncryption: RSAPublicKey {modulus, exponent}
    DERReader k(bits), m;
    DERElement modulus;
    if (!k.ReadTag(kDERSequence, &m) || !m.ReadTag(kDERInteger, &modulus)) return false;
    s->keyAlgorithm = "RSA";
    s->keyBits = IntegerBits(modulus.contents);
    return true;
  }
  if (algorithmOID == "1.2.840.10040.4.1") {  // DSA: parameters {p, q, g}
    DERElement p;
    if (!hasParams || params.identifier != kDERSequence) return false;
    DERReader ps(params.contents);
    if (!ps.ReadTag(kDERInteger, &p)) return false;
    s->keyAlgorithm = "DSA";
    s->keyBits = IntegerBits(p.contents);
    return true;
  }
  if (algorithmOID == "1.2.840.10045.2.1") {  // EC: a named curve, an uncompressed point
    if (!hasParams || params.identifier != kDERObjectIdentifier || bits.size < 3 || bits.data[0] != 0x04) return false;
    int nid = NID_undef;
    const std::string curveOID = OIDText(params.whole, &nid);
    const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
    s->keyAlgorithm = "EC";
    s->curve = nist != nullptr ? nist : nid != NID_undef ? OBJ_nid2sn(nid) : curveOID;
    // The field size: each coordinate of the point fills it.
    const size_t coordinate = (bits.size - 1) / 2;
    s->keyBits = nid == NID_secp521r1 ? 521 : static_cast<int>(coordinate * 8);
    return true;
  }
  return false;
}

// The summary from the certificate's structure as stored, decoding only its
// names, times and serial: decoding the whole certificate decodes its key
// through libcrypto's providers, the dearest step by far. False when the
// structure does not read this way.
bool SummaryFromStructure(const uint8_t* der, size_t n, CertificateSummary* s) {
  CertificateFields c;
  DERReader v;
  DERElement validity, subject, spki, notBefore, notAfter;
  if (!ReadCertificateFields(Span{der, n}, &c) || c.trailing || c.issuer.identifier != kDERSequence ||
      !c.rest.ReadTag(kDERSequence, &validity) || !c.rest.ReadTag(kDERSequence, &subject) ||
      !c.rest.ReadTag(kDERSequence, &spki))
    return false;
  v = DERReader(validity.contents);
  if (!v.ReadElement(&notBefore) || !v.ReadElement(&notAfter)) return false;
  CertificateSummary out;
  if (!KeyFromStructure(spki.whole, &out)) return false;
  const X509NamePtr issuerName = Decoded<X509NamePtr, d2i_X509_NAME>(c.issuer.whole);
  const X509NamePtr subjectName = Decoded<X509NamePtr, d2i_X509_NAME>(subject.whole);
  const ASN1IntegerPtr serialNumber = Decoded<ASN1IntegerPtr, d2i_ASN1_INTEGER>(c.serial.whole);
  const ASN1TimePtr before = Decoded<ASN1TimePtr, d2i_ASN1_TIME>(notBefore.whole);
  const ASN1TimePtr after = Decoded<ASN1TimePtr, d2i_ASN1_TIME>(notAfter.whole);
  if (!issuerName || !subjectName || !serialNumber || !before || !after) return false;
  out.issuer = NameText(issuerName.get());
  out.subject = NameText(subjectName.get());
  out.serial = SerialText(serialNumber.get());
  out.notBefore = TimeText(before.get());
  out.notAfter = TimeText(after.get());
  s->subject = out.subject;
  s->issuer = out.issuer;
  s->serial = out.serial;
  s->notBefore = out.notBefore;
  s->notAfter = out.notAfter;
  s->keyAlgorithm = out.keyAlgorithm;
  s->keyBits = out.keyBits;
  s->curve = out.curve;
  s->publicKey.assign(spki.whole.data, spki.whole.data + spki.whole.size);
  s->publicKeySHA256 = DigestHex(FetchedDigest("SHA256"), spki.whole.data, spki.whole.size);
  s->decoded = Status::Ok();
  return true;
}

}  // namespace

std::string HexOf(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[p[i] >> 4];
    text[2 * i + 1] = kDigits[p[i] & 15];
  }
  return text;
}

Status CheckMinimalDER(const uint8_t* p, size_t n) {
  ByteReader in(p, n);
  if (Status checked = CheckElement(in, 0, 0); !checked.ok()) return checked;
  if (!in.AtEnd()) return Status::Malformed(std::to_string(in.Remaining()) + " bytes after the certificate");
  return Status::Ok();
}

const CertificateSummary& CertificateCache::Get(const uint8_t* der, size_t n, const X509* parsed) {
  std::string key(reinterpret_cast<const char*>(der), n);
  auto it = summaries_.find(key);
  if (it == summaries_.end()) it = summaries_.emplace(std::move(key), SummarizeCertificate(der, n, parsed)).first;
  return it->second;
}

CertificateSummary SummarizeCertificate(const uint8_t* der, size_t n, const X509* parsed) {
  CertificateSummary s;
  s.der.assign(der, der + n);
  s.md5 = DigestHex(FetchedDigest("MD5"), der, n);
  s.sha1 = DigestHex(FetchedDigest("SHA1"), der, n);
  s.sha256 = DigestHex(FetchedDigest("SHA256"), der, n);
  s.minimalDER = CheckMinimalDER(der, n);
  // Minimal DER reads from its structure; anything else is libcrypto's to decode.
  if (parsed == nullptr && s.minimalDER.ok() && SummaryFromStructure(der, n, &s)) return s;
  X509Ptr decoded;
  X509* x = const_cast<X509*>(parsed);
  if (x == nullptr) {
    decoded = Decoded<X509Ptr, d2i_X509>(Span{der, n});
    x = decoded.get();
  }
  if (x == nullptr) {
    s.decoded = Status::Malformed("not an X.509 certificate");
    return s;
  }
  s.decoded = Status::Ok();
  s.subject = NameText(X509_get_subject_name(x));
  s.issuer = NameText(X509_get_issuer_name(x));
  s.serial = SerialText(X509_get0_serialNumber(x));
  s.notBefore = TimeText(X509_get0_notBefore(x));
  s.notAfter = TimeText(X509_get0_notAfter(x));
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(x);
  unsigned char* encoded = nullptr;
  int encodedLength = spki != nullptr ? i2d_X509_PUBKEY(spki, &encoded) : -1;
  if (encodedLength > 0) {
    s.publicKey.assign(encoded, encoded + encodedLength);
    s.publicKeySHA256 = DigestHex(FetchedDigest("SHA256"), encoded, static_cast<size_t>(encodedLength));
  }
  OPENSSL_free(encoded);
  EVP_PKEY* key = X509_get0_pubkey(x);
  if (key == nullptr) {
    ASN1_OBJECT* algorithm = nullptr;
    if (spki != nullptr && X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, spki) && algorithm) {
      char text[128];
      OBJ_obj2txt(text, sizeof text, algorithm, 1);
      s.keyAlgorithm = text;
    }
    return s;
  }
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS: s.keyAlgorithm = "RSA"; break;
    case EVP_PKEY_DSA: s.keyAlgorithm = "DSA"; break;
    case EVP_PKEY_EC: s.keyAlgorithm = "EC"; break;
    default: s.keyAlgorithm = OBJ_nid2sn(EVP_PKEY_get_base_id(key)); break;
  }
  s.keyBits = EVP_PKEY_get_bits(key);
  if (s.keyAlgorithm == "EC") {
    char group[80] = {};
    size_t groupLength = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength)) {
      const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group));
      s.curve = nist != nullptr ? nist : group;
    }
  }
  return s;
}

}  // namespace apkinfo

