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
#include "signing/SchemeCrypto.h"

namespace signing {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::string DigestHex(const EVP_MD* md, const uint8_t* p, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (md == nullptr || !EVP_Digest(p, n, out, &len, md, nullptr)) return std::string();
  return HexOf(out, len);
}

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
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

// One element at p[0, n): its end in *end. depth bounds the recursion.
std::string CheckElement(const uint8_t* base, size_t at, size_t limit, int depth, size_t* end) {
  auto where = [&](size_t off) { return " at offset " + HexText(off); };
  if (depth > 64) return "nesting beyond 64 levels" + where(at);
  size_t pos = at;
  if (limit - pos < 2) return "the encoding ends inside an element" + where(at);
  const uint8_t identifier = base[pos++];
  if ((identifier & 0x1f) == 0x1f) {
    // High tag number: base-128 digits, the first not 0x80.
    if (base[pos] == 0x80) return "a tag number with a leading zero digit" + where(at);
    while (pos < limit && (base[pos] & 0x80)) ++pos;
    if (pos >= limit) return "the encoding ends inside a tag" + where(at);
    ++pos;
  }
  if (pos >= limit) return "the encoding ends inside an element" + where(at);
  const uint8_t first = base[pos++];
  uint64_t length = first;
  if (first == 0x80) return "an indefinite length" + where(at);
  if (first > 0x80) {
    const size_t octets = first & 0x7f;
    if (octets > 8 || octets > limit - pos) return "a length that does not fit" + where(at);
    if (base[pos] == 0) return "a length with a leading zero octet" + where(at);
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | base[pos++];
    if (length < 0x80) return "a long-form length below 128" + where(at);
  }
  if (length > limit - pos) return "contents that run past their parent" + where(at);
  const size_t contentEnd = pos + static_cast<size_t>(length);
  if (identifier & 0x20) {
    while (pos < contentEnd) {
      size_t childEnd = 0;
      std::string problem = CheckElement(base, pos, contentEnd, depth + 1, &childEnd);
      if (!problem.empty()) return problem;
      pos = childEnd;
    }
  }
  *end = contentEnd;
  return std::string();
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

std::string CheckMinimalDer(const uint8_t* p, size_t n) {
  size_t end = 0;
  std::string problem = CheckElement(p, 0, n, 0, &end);
  if (problem.empty() && end != n) problem = std::to_string(n - end) + " bytes after the certificate";
  return problem;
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
  s.derProblem = CheckMinimalDer(der, n);
  std::unique_ptr<X509, X509Free> decoded;
  X509* x = const_cast<X509*>(parsed);
  if (x == nullptr) {
    const unsigned char* p = der;
    decoded.reset(d2i_X509(nullptr, &p, static_cast<long>(n)));
    x = decoded.get();
  }
  if (x == nullptr) {
    s.problem = "not an X.509 certificate";
    return s;
  }
  s.parsed = true;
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
    s.publicKeySha256 = DigestHex(FetchedDigest("SHA256"), encoded, static_cast<size_t>(encodedLength));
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

}  // namespace signing
