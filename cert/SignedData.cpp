#include "cert/SignedData.h"

bool ReadSignedData(Span contentInfo, SignedDataFields* out) {
  DerReader top(contentInfo), info, wrapper, signedData;
  if (!top.ReadTag(kDerSequence, &info) || !info.ReadElement(&out->contentType) ||
      !info.ReadTag(DerContextConstructed(0), &wrapper) || !wrapper.ReadTag(kDerSequence, &signedData) ||
      !signedData.ReadElement(&out->version) || !signedData.ReadElement(&out->digestAlgorithms) ||
      !signedData.ReadElement(&out->encapsulatedContent))
    return false;
  out->hasCertificates = signedData.ReadOptionalTag(DerContextConstructed(0), &out->certificates);
  out->rest = signedData;
  return true;
}

bool ReadSignerInfos(const SignedDataFields& fields, DerReader* signerInfos) {
  DerReader rest = fields.rest;
  DerElement e;
  do {
    if (!rest.ReadElement(&e)) return false;
  } while (e.identifier == DerContextConstructed(0) || e.identifier == DerContextConstructed(1));
  if (e.identifier != kDerSet) return false;
  *signerInfos = DerReader(e.contents);
  return true;
}
