#include "cert/SignedData.h"

namespace apkinfo {

bool ReadSignedData(Span contentInfo, SignedDataFields* out) {
  DERReader top(contentInfo), info, wrapper, signedData;
  if (!top.ReadTag(kDERSequence, &info) || !info.ReadElement(&out->contentType) ||
      !info.ReadTag(DERContextConstructed(0), &wrapper) || !wrapper.ReadTag(kDERSequence, &signedData) ||
      !signedData.ReadElement(&out->version) || !signedData.ReadElement(&out->digestAlgorithms) ||
      !signedData.ReadElement(&out->encapsulatedContent))
    return false;
  out->hasCertificates = signedData.ReadOptionalTag(DERContextConstructed(0), &out->certificates);
  out->rest = signedData;
  return true;
}

bool ReadSignerInfos(const SignedDataFields& fields, DERReader* signerInfos) {
  DERReader rest = fields.rest;
  DERElement e;
  do {
    if (!rest.ReadElement(&e)) return false;
  } while (e.identifier == DERContextConstructed(0) || e.identifier == DERContextConstructed(1));
  if (e.identifier != kDERSet) return false;
  *signerInfos = DERReader(e.contents);
  return true;
}

bool ReadCertificateFields(Span certificate, CertificateFields* out) {
  DERReader top(certificate), c;
  DERElement version;
  if (!top.ReadTag(kDERSequence, &c) || !c.ReadTag(kDERSequence, &out->rest)) return false;
  out->trailing = !top.AtEnd();
  out->rest.ReadOptionalTag(DERContextConstructed(0), &version);
  return out->rest.ReadTag(kDERInteger, &out->serial) && out->rest.ReadElement(&out->signature) &&
         out->rest.ReadElement(&out->issuer);
}

}  // namespace apkinfo
