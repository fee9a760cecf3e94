#include "cert/CertDigest.h"

#include <string.h>

#include "cert/ASN1.h"
#include "common/AnomalyCodes.h"
#include "common/MD5.h"
#include "common/Diagnostics.h"
#include "common/Status.h"

namespace apkinfo {

namespace {

constexpr uint8_t kInteger = 2;
constexpr uint8_t kSequence = 16;
constexpr uint8_t kSet = 17;
constexpr uint8_t kContextSpecific = 0x80;
// How deep and how wide the certificate walk looks: root, [0], SignedData,
// certificates, certificate; children 0 to 3 and counts up to 4.
constexpr int32_t kWalkDepth = 4;
constexpr uint32_t kWalkChildren = 4;
// How deep the reports look (with a sink): down to a certificate's fields
// and the signer identifier's, and below a certificate's [3] extensions
// down to the children of an extension; nodes below are parsed, checked and
// reported on, but not kept.
constexpr int32_t kReportDepth = 6;
constexpr int32_t kExtensionDepth = 9;

// The walk to the certificate fails Malformed saying what was expected,
// *at set to the node where it was not found.
Status Fail(const char* failed, const ASN1Node* node, const ASN1Node** at) {
  *at = node;
  return Status::Malformed(failed);
}

// The first certificate of SignedData sd, in *cert.
Status WalkSignedData(const ASN1Node* sd, const ASN1Node** cert, const ASN1Node** at) {
  if (sd->ChildCount() < 4) return Fail("SignedData has fewer than 4 elements", sd, at);
  if (sd->Child(0)->tagNumber != kInteger) return Fail("the SignedData version is not an INTEGER", sd->Child(0), at);
  const uint8_t algorithms = sd->Child(1)->tagNumber;
  if (algorithms != kSet && algorithms != kSequence)
    return Fail("digestAlgorithms is neither a SET nor a SEQUENCE", sd->Child(1), at);
  if (sd->Child(2)->tagNumber != kSequence)
    return Fail("the encapsulated contentInfo is not a SEQUENCE", sd->Child(2), at);
  const ASN1Node* fourth = sd->Child(3);
  if ((fourth->tagClass & 0x80) != 0) {
    if (fourth->ChildCount() == 0) return Fail("the certificates field is empty", fourth, at);
    if (fourth->Child(0)->tagNumber != kSequence)
      return Fail("the first certificate is not a SEQUENCE", fourth->Child(0), at);
    *cert = fourth->Child(0);
    return Status::Ok();
  }
  if (fourth->tagNumber != kSequence)
    return Fail("the fourth SignedData element is neither tagged nor a SEQUENCE: no certificates", fourth, at);
  *cert = fourth;
  return Status::Ok();
}

// The SignedData of a ContentInfo and its first certificate.
Status WalkContentInfo(const ASN1Node* root, const ASN1Node** signedData, const ASN1Node** cert,
                       const ASN1Node** at) {
  if (root->ChildCount() < 2) return Fail("the ContentInfo has fewer than 2 elements", root, at);
  const ASN1OIDNode* type = dynamic_cast<const ASN1OIDNode*>(root->Child(0));
  if (type == nullptr) return Fail("the ContentInfo type is not an OBJECT IDENTIFIER", root->Child(0), at);
  if (!type->TextEquals(WTEXT("1.2.840.113549.1.7.2"))) return Fail("the ContentInfo type is not signedData", type, at);
  const ASN1Node* content = root->Child(1);
  if (content->tagClass == kContextSpecific) {
    if (content->ChildCount() == 0) return Fail("the content wrapper is empty", content, at);
    content = content->Child(0);
  }
  if (content->tagNumber != kSequence) return Fail("the content is not a SEQUENCE", content, at);
  *signedData = content;
  return WalkSignedData(content, cert, at);
}

std::string OffsetText(const ASN1Node* node) { return "offset " + HexText(node->headerOffset); }

bool SameBytes(const ASN1Node* a, const ASN1Node* b) {
  return a->ByteCount() == b->ByteCount() && memcmp(a->Bytes(), b->Bytes(), a->ByteCount()) == 0;
}

// The contents as recorded, never past endOffset.
std::string ContentsOf(const ASN1Node* node) {
  const uint8_t* p = node->stream->UnsafeData() + node->contentOffset;
  return std::string(reinterpret_cast<const char*>(p), node->endOffset - node->contentOffset);
}

// The keyIdentifier of the certificate's subjectKeyIdentifier extension;
// empty when there is none.
std::string SubjectKeyId(const ASN1Node* tbs) {
  for (size_t i = 0; i < tbs->ChildCount(); ++i) {
    const ASN1Node* field = tbs->Child(i);
    if (field->tagClass != kContextSpecific || field->tagNumber != 3 || field->ChildCount() == 0) continue;
    const ASN1Node* extensions = field->Child(0);
    for (size_t e = 0; e < extensions->ChildCount(); ++e) {
      const ASN1Node* ext = extensions->Child(e);
      if (ext->ChildCount() < 2) continue;
      const ASN1OIDNode* id = dynamic_cast<const ASN1OIDNode*>(ext->Child(0));
      if (id == nullptr || !id->TextEquals(WTEXT("2.5.29.14"))) continue;
      // extnValue wraps the KeyIdentifier OCTET STRING.
      const std::string value = ContentsOf(ext->Child(ext->ChildCount() - 1));
      ASN1Tree inner;
      if (!inner.Load(reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size())))
        return std::string();
      return ContentsOf(inner.root.get());
    }
  }
  return std::string();
}

// Whether the signer identifier (issuerAndSerialNumber or [0] key id) names
// this certificate. *readable is false when either side cannot be read.
bool SignerNames(const ASN1Node* sid, const ASN1Node* cert, bool* readable) {
  *readable = false;
  if (cert->ChildCount() == 0) return false;
  const ASN1Node* tbs = cert->Child(0);
  if (sid->tagClass == kContextSpecific && sid->tagNumber == 0) {
    const std::string keyId = SubjectKeyId(tbs);
    if (keyId.empty()) return false;
    *readable = true;
    return keyId == ContentsOf(sid);
  }
  if (sid->tagNumber != kSequence || sid->ChildCount() < 2) return false;
  const ASN1Node* first = tbs->Child(0);
  const size_t serialIndex = (first != nullptr && first->tagClass == kContextSpecific && first->tagNumber == 0) ? 1 : 0;
  if (tbs->ChildCount() < serialIndex + 3) return false;
  *readable = true;
  return SameBytes(sid->Child(0), tbs->Child(serialIndex + 2)) && SameBytes(sid->Child(1), tbs->Child(serialIndex));
}

// Doubts about the certificate taken; only with a sink.
void ReportCertificateDoubts(const ASN1Node* sd, const ASN1Node* cert, Diagnostics* diag) {
  const ASN1Node* fourth = sd->Child(3);
  const bool tagged = (fourth->tagClass & 0x80) != 0;
  if (tagged && (fourth->tagClass != kContextSpecific || fourth->tagNumber != 0)) {
    diag->Report(anomaly::kCertUnexpectedCertificatesField, OffsetText(fourth),
                 "the fourth SignedData element has class " + HexText(fourth->tagClass) + " tag " +
                     std::to_string(fourth->tagNumber) + ", not [0] certificates; its first element is digested");
  } else if (!tagged) {
    diag->Report(anomaly::kCertUnexpectedCertificatesField, OffsetText(fourth),
                 "an untagged SEQUENCE stands fourth and is digested as the certificate");
  }
  if (tagged && fourth->ChildCount() > 1)
    diag->Report(anomaly::kCertMultipleCertificates, OffsetText(fourth),
                 std::to_string(fourth->ChildCount()) + " certificates; the first is digested");

  // signerInfos is the last element, after the optional certificates and CRLs.
  const ASN1Node* signerInfos = sd->ChildCount() > 4 ? sd->Child(sd->ChildCount() - 1) : nullptr;
  const ASN1Node* signer = signerInfos != nullptr && signerInfos->tagNumber == kSet && signerInfos->ChildCount() > 0
                               ? signerInfos->Child(0)
                               : nullptr;
  if (signer == nullptr || signer->tagNumber != kSequence || signer->ChildCount() < 2) {
    diag->Report(anomaly::kCertSignerUnreadable, OffsetText(signerInfos != nullptr ? signerInfos : sd),
                 "no SignerInfo to compare with the certificate");
    return;
  }
  const ASN1Node* sid = signer->Child(1);
  bool readable = false;
  if (SignerNames(sid, cert, &readable)) return;
  if (!readable) {
    diag->Report(anomaly::kCertSignerUnreadable, OffsetText(sid),
                 "the signer identifier or the certificate's issuer and serial cannot be read");
    return;
  }
  std::string detail = "the first SignerInfo names another certificate";
  if (tagged) {
    for (size_t i = 1; i < fourth->ChildCount(); ++i) {
      bool r = false;
      if (SignerNames(sid, fourth->Child(i), &r)) {
        detail += "; it is certificate " + std::to_string(i + 1) + " of " + std::to_string(fourth->ChildCount());
        break;
      }
    }
  }
  diag->Report(anomaly::kCertSignerNotFirstCertificate, OffsetText(cert), detail);
}

}  // namespace

const ASN1Node* FindCertInSignedData(const ASN1Node* signedData) {
  const ASN1Node* cert = nullptr;
  const ASN1Node* at = nullptr;
  return WalkSignedData(signedData, &cert, &at).ok() ? cert : nullptr;
}

bool FindCertificate(const ASN1Node* root, const uint8_t** certBytes, uint32_t* certCount) {
  if (root == nullptr) return false;
  const ASN1Node* signedData = nullptr;
  const ASN1Node* cert = nullptr;
  const ASN1Node* at = nullptr;
  if (!WalkContentInfo(root, &signedData, &cert, &at).ok()) return false;
  *certBytes = cert->Bytes();
  *certCount = cert->ByteCount();
  return true;
}

bool FirstCertificateBytes(const uint8_t* data, uint32_t count, std::vector<uint8_t>* out) {
  ASN1Tree tree;
  const uint8_t* cert = nullptr;
  uint32_t n = 0;
  if (!tree.LoadPruned(data, count, kWalkDepth, kWalkChildren) || !FindCertificate(tree.root.get(), &cert, &n))
    return false;
  out->assign(cert, cert + n);
  return true;
}

bool ComputeCertDigest(const uint8_t* data, uint32_t count, std::string& certDigest, Diagnostics* diag) {
  ASN1Tree tree;
  // The walk to the certificate looks at most four levels down and at the
  // first four children of a node; only the reports (with a sink) look
  // further, at the signer and the other certificates, and never below
  // kReportDepth.
  ASN1LoadPolicy reported;
  reported.keptDepth = kReportDepth;
  reported.deeperDepth = kExtensionDepth;
  reported.deeperClass = kContextSpecific;
  reported.deeperTag = 3;
  const bool loaded = diag != nullptr ? tree.LoadPruned(data, count, reported, diag)
                                      : tree.LoadPruned(data, count, kWalkDepth, kWalkChildren);
  if (!loaded) {
    if (diag) diag->Report(anomaly::kCertNoDigest, "offset 0x0", "the file does not load as an ASN.1 tree");
    return false;
  }
  const ASN1Node* signedData = nullptr;
  const ASN1Node* cert = nullptr;
  const ASN1Node* at = nullptr;
  if (const Status walked = WalkContentInfo(tree.root.get(), &signedData, &cert, &at); !walked.ok()) {
    if (diag) diag->Report(anomaly::kCertNoDigest, OffsetText(at), walked.message());
    return false;
  }
  uint8_t digest[16];
  MD5Digest(cert->Bytes(), cert->ByteCount(), digest);
  char hex[33] = {0};
  DigestToHex(digest, hex);
  certDigest.assign(hex, 32);
  if (diag) ReportCertificateDoubts(signedData, cert, diag);
  return true;
}

}  // namespace apkinfo
