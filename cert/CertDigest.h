// The certificate digest of a PKCS#7 signature file: the MD5 of the complete
// encoding of the first certificate of its SignedData, as 32 lower-case hex
// characters (the certificate's MD5 fingerprint without separators).
//
// Codes reported besides those of the tree: cert.no-digest (the detail names
// the check that failed); for a digest produced, cert.multiple-certificates,
// cert.unexpected-certificates-field (a CRL set or an untagged SEQUENCE stands
// where the certificates belong), cert.signer-not-first-certificate (the first
// SignerInfo's issuer and serial, or key identifier, name another certificate)
// and cert.signer-unreadable (no SignerInfo or fields to compare).
#ifndef APKINFO_CERT_CERTDIGEST_H
#define APKINFO_CERT_CERTDIGEST_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

class ASN1Node;
class Diagnostics;

// Loads the count bytes at data (borrowed for the call) as a ContentInfo and
// on success assigns the 32 characters to certDigest. On failure certDigest
// keeps its value. With a sink, malformations, the reason a file yields no
// digest and doubts about which certificate was taken are reported to diag;
// the result never depends on it.
bool ComputeCertDigest(const uint8_t* data, uint32_t count, std::string& certDigest,
                       Diagnostics* diag = nullptr);

// Walks a loaded ContentInfo (signedData, [0] wrapper optional) to the first
// certificate. On success sets the certificate's first byte (inside the
// tree's buffer) and byte count; on failure leaves both untouched.
bool FindCertificate(const ASN1Node* root, const uint8_t** certBytes, uint32_t* certCount);

// The complete encoding of the first certificate of the ContentInfo in the
// count bytes at data, found by the walk ComputeCertDigest digests; false
// (out untouched) when the walk finds none.
bool FirstCertificateBytes(const uint8_t* data, uint32_t count, std::vector<uint8_t>* out);

// The first certificate of a SignedData node, or null when its version,
// digestAlgorithms, contentInfo or certificates field does not fit.
const ASN1Node* FindCertInSignedData(const ASN1Node* signedData);

}  // namespace apkinfo

#endif
