// What the signing views tell of one X.509 certificate, from its DER bytes
// through libcrypto: names as RFC 4514 text, serial, validity, the public key's
// algorithm and size (or curve), and the MD5, SHA-1 and SHA-256 of the encoding.
#ifndef APKINFO_SIGNING_CERTIFICATE_H
#define APKINFO_SIGNING_CERTIFICATE_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/types.h>

#include <map>
#include <string>
#include <vector>

#include "common/Status.h"

namespace apkinfo {

struct CertificateSummary {
  std::vector<uint8_t> der;  // the certificate as stored
  // Ok when the certificate decodes and every field below is set; otherwise
  // only der and the digests are, and the message says why.
  Status decoded = Status::NotFound("no certificate");
  std::string subject;       // RFC 4514, most specific first
  std::string issuer;
  std::string serial;        // lower-case hexadecimal, '-' first when negative
  std::string notBefore;     // "2026-12-25T18:00:00Z"
  std::string notAfter;
  std::string keyAlgorithm;  // "RSA", "DSA", "EC", or the key's OID text
  int keyBits = 0;
  std::string curve;         // EC only: "P-256", or the group's name
  std::string md5, sha1, sha256;  // of der, lower-case hexadecimal
  std::vector<uint8_t> publicKey;  // the SubjectPublicKeyInfo as encoded in the certificate
  std::string publicKeySHA256;
  Status minimalDER;  // Ok when der is minimal DER; otherwise what breaks the rule and where
};

// Summarises the n bytes at der (copied). parsed, when given, is the same
// certificate already decoded by libcrypto, which is then not decoded again.
CertificateSummary SummarizeCertificate(const uint8_t* der, size_t n, const X509* parsed = nullptr);

// The summaries of one package's certificates, each made once: the same
// certificate usually signs under every scheme, and decoding one is the
// dearest step of reading the signers.
class CertificateCache {
 public:
  const CertificateSummary& Get(const uint8_t* der, size_t n, const X509* parsed = nullptr);

 private:
  std::map<std::string, CertificateSummary> summaries_;
};

// Lower-case hexadecimal of n bytes.
std::string HexOf(const uint8_t* p, size_t n);

// Ok when the n bytes at p are one element of minimal, definite-length DER
// and nothing after it; otherwise Malformed saying what breaks the rule and
// where.
Status CheckMinimalDER(const uint8_t* p, size_t n);

}  // namespace apkinfo

#endif
