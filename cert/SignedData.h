// The walk into a PKCS#7 ContentInfo holding SignedData, as the signing
// views read it from the stored bytes with the DER parser: the fields up to
// the certificates, and from there the SignerInfos; and an X.509
// certificate's fields up to its issuer. (The certificate digest of the
// records walks cert/ASN1's tree instead, by that tree's rules.)
#ifndef APKINFO_CERT_SIGNEDDATA_H
#define APKINFO_CERT_SIGNEDDATA_H

#include "cert/DER.h"

namespace apkinfo {

struct SignedDataFields {
  DERElement contentType;  // the ContentInfo's first element (an OBJECT IDENTIFIER in any real file)
  DERElement version, digestAlgorithms, encapsulatedContent;
  bool hasCertificates = false;
  DERElement certificates;  // [0], when present
  DERReader rest;   // what follows the certificates: [1] crls, then the SignerInfos
};

// Reads ContentInfo { type, [0] { SEQUENCE { version, digestAlgorithms,
// encapsulatedContent, [0] certificates OPTIONAL, ... } } }. False when the
// structure up to the encapsulated content does not read.
bool ReadSignedData(Span contentInfo, SignedDataFields* out);

// The SignerInfos SET of fields: the first element after the certificates
// that is neither [0] nor [1]. False when there is none or it is no SET.
bool ReadSignerInfos(const SignedDataFields& fields, DERReader* signerInfos);

// The fields of an X.509 Certificate up to its issuer, as stored.
struct CertificateFields {
  DERElement serial, signature, issuer;  // the TBSCertificate's serialNumber, signature and issuer
  DERReader rest;                        // the TBSCertificate from its validity on
  bool trailing = false;                 // bytes follow the Certificate
};

// Reads Certificate { TBSCertificate { [0] version OPTIONAL, serialNumber
// INTEGER, signature, issuer, ... }, ... }. False when these do not read.
bool ReadCertificateFields(Span certificate, CertificateFields* out);

}  // namespace apkinfo

#endif
