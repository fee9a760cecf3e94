#include "signing/JarSignature.h"
#include "signing/SchemeCrypto.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string.h>

#include <memory>

#include "cert/SignedData.h"
#include "signing/CryptoPtr.h"

namespace apkinfo {

namespace {

// An algorithm's short name where libcrypto knows one, its dotted text otherwise.
std::string AlgorithmText(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  return nid != NID_undef ? std::string(OBJ_nid2sn(nid)) : OIDText(object);
}

std::string AlgorithmText(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  if (algorithm == nullptr) return std::string();
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return AlgorithmText(object);
}

CMSPtr LoadCMS(const std::vector<uint8_t>& bytes) {
  return Decoded<CMSPtr, d2i_CMS_ContentInfo>(Span{bytes.data(), bytes.size()});
}

}  // namespace

bool SignedDataCertificates(Span contentInfo, std::vector<Span>* certificates) {
  SignedDataFields fields;
  if (!ReadSignedData(contentInfo, &fields) || fields.contentType.identifier != kDERObjectIdentifier) return false;
  if (!fields.hasCertificates) return true;
  DERReader certs(fields.certificates.contents);
  DERElement cert;
  while (!certs.AtEnd()) {
    if (!certs.ReadElement(&cert)) return false;
    certificates->push_back(cert.whole);
  }
  return true;
}

namespace {

// What the first SignerInfo says, as stored.
struct SignerInfoFields {
  bool byKeyId = false;
  Span issuer;  // the Name, whole
  Span serial;  // the INTEGER's contents
  Span keyId;   // the OCTET STRING's contents
  Span digestAlgorithm, signatureAlgorithm;  // the OBJECT IDENTIFIERs, whole
};

// The first SignerInfo of a ContentInfo holding SignedData. False when the
// structure does not read this way; libcrypto's reading then decides.
bool FirstSignerInfo(Span contentInfo, SignerInfoFields* out) {
  SignedDataFields fields;
  DERReader infos, info, algorithm, signatureAlgorithm;
  DERElement sid, part;
  if (!ReadSignedData(contentInfo, &fields) || !ReadSignerInfos(fields, &infos) ||
      !infos.ReadTag(kDERSequence, &info) || !info.ReadTag(kDERInteger, &part) || !info.ReadElement(&sid))
    return false;
  if (sid.identifier == kDERSequence) {
    DERReader is(sid.contents);
    DERElement name, serial;
    if (!is.ReadTag(kDERSequence, &name) || !is.ReadTag(kDERInteger, &serial)) return false;
    out->issuer = name.whole;
    out->serial = serial.contents;
  } else if (sid.identifier == DERContextPrimitive(0)) {
    out->byKeyId = true;
    out->keyId = sid.contents;
  } else {
    return false;
  }
  if (!info.ReadTag(kDERSequence, &algorithm) || !algorithm.ReadTag(kDERObjectIdentifier, &part)) return false;
  out->digestAlgorithm = part.whole;
  info.ReadOptionalTag(DERContextConstructed(0), &part);  // the signed attributes
  if (!info.ReadTag(kDERSequence, &signatureAlgorithm) || !signatureAlgorithm.ReadTag(kDERObjectIdentifier, &part))
    return false;
  out->signatureAlgorithm = part.whole;
  return true;
}

// Whether two DER Names are the same name by RFC 5280's comparison:
// libcrypto's X509_NAME_cmp over their canonical encodings, where a
// PrintableString and a UTF8String of the same text are equal and case and
// runs of spaces in strings do not count.
bool SameName(Span a, Span b) {
  if (SameBytes(a, b)) return true;
  const X509NamePtr na = Decoded<X509NamePtr, d2i_X509_NAME>(a);
  const X509NamePtr nb = Decoded<X509NamePtr, d2i_X509_NAME>(b);
  return na && nb && X509_NAME_cmp(na.get(), nb.get()) == 0;
}

// Whether the certificate (DER) is the one fields name: the same issuer (by
// RFC 5280's comparison) and serial, or a subject key identifier extension
// with the same bytes.
bool NamesCertificate(const SignerInfoFields& fields, Span cert) {
  CertificateFields c;
  if (!ReadCertificateFields(cert, &c)) return false;
  if (!fields.byKeyId) return SameBytes(c.serial.contents, fields.serial) && SameName(c.issuer.whole, fields.issuer);
  // validity, subject, subjectPublicKeyInfo, then the optional fields up to [3].
  DERReader& t = c.rest;
  DERElement part;
  if (!t.Skip(3)) return false;
  while (t.ReadElement(&part)) {
    if (part.identifier != DERContextConstructed(3)) continue;
    DERReader e(part.contents), list;
    if (!e.ReadTag(kDERSequence, &list)) return false;
    static const uint8_t kSki[] = {0x06, 0x03, 0x55, 0x1d, 0x0e};  // 2.5.29.14
    DERElement extension;
    while (list.ReadElement(&extension)) {
      DERReader x(extension.contents), v;
      DERElement id, value, keyId;
      if (!x.ReadElement(&id) || !SameBytes(id.whole, Span{kSki, sizeof kSki})) continue;
      x.ReadOptionalTag(kDERBoolean, &value);  // critical
      if (!x.ReadElement(&value)) return false;
      v = DERReader(value.contents);
      return v.ReadTag(kDEROctetString, &keyId) && SameBytes(keyId.contents, fields.keyId);
    }
  }
  return false;
}

// The same of a DER OBJECT IDENTIFIER; empty when it does not decode.
std::string AlgorithmText(Span oid) {
  const ASN1ObjectPtr object = Decoded<ASN1ObjectPtr, d2i_ASN1_OBJECT>(oid);
  return object ? AlgorithmText(object.get()) : std::string();
}

}  // namespace

void ReadJarSignatureBlock(JarSigner* signer, CertificateCache* cache) {
  // The structure as stored answers without decoding the PKCS#7, which
  // would decode every certificate again; libcrypto's reading decides
  // whatever does not read this way.
  const Span whole{signer->blockBytes.data(), signer->blockBytes.size()};
  std::vector<Span> stored;
  SignerInfoFields fields;
  if (cache != nullptr && SignedDataCertificates(whole, &stored) && !stored.empty() &&
      FirstSignerInfo(whole, &fields)) {
    for (size_t i = 0; i < stored.size(); ++i) {
      signer->certificates.push_back(cache->Get(stored[i].data, stored[i].size));
      if (signer->signerIndex < 0 && NamesCertificate(fields, stored[i])) signer->signerIndex = static_cast<int>(i);
    }
    signer->signerId = fields.byKeyId ? "subject key identifier" : "issuer and serial";
    signer->digestAlgorithm = AlgorithmText(fields.digestAlgorithm);
    signer->signatureAlgorithm = AlgorithmText(fields.signatureAlgorithm);
    if (signer->signerIndex < 0) signer->read = Status::Malformed("the SignerInfo names none of its certificates");
    return;
  }
  auto cms = LoadCMS(signer->blockBytes);
  if (!cms) {
    signer->read = Status::Malformed("not a PKCS#7 structure");
    return;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    signer->read = Status::Unsupported("the PKCS#7 is not SignedData");
    return;
  }
  // The certificates as stored, and as libcrypto decoded them with the
  // structure (in the same order), so that none is decoded twice.
  std::vector<Span> raw;
  if (!SignedDataCertificates(Span{signer->blockBytes.data(), signer->blockBytes.size()}, &raw)) raw.clear();
  STACK_OF(X509)* decoded = CMS_get1_certs(cms.get());
  struct Release {
    STACK_OF(X509)* certs;
    ~Release() { sk_X509_pop_free(certs, X509_free); }
  } release{decoded};
  const bool paired = decoded != nullptr && static_cast<size_t>(sk_X509_num(decoded)) == raw.size();
  for (size_t i = 0; i < raw.size(); ++i) {
    const X509* x = paired ? sk_X509_value(decoded, static_cast<int>(i)) : nullptr;
    signer->certificates.push_back(cache != nullptr ? cache->Get(raw[i].data, raw[i].size, x)
                                                    : SummarizeCertificate(raw[i].data, raw[i].size, x));
  }
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) == 0) {
    signer->read = Status::Malformed("no SignerInfo");
    return;
  }
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) == 1)
    signer->signerId = keyId != nullptr ? "subject key identifier" : "issuer and serial";
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* signature = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
  signer->digestAlgorithm = AlgorithmText(digest);
  signer->signatureAlgorithm = AlgorithmText(signature);
  for (size_t i = 0; i < raw.size(); ++i) {
    X509Ptr own;
    X509* x = paired ? sk_X509_value(decoded, static_cast<int>(i)) : nullptr;
    if (x == nullptr) {
      own = Decoded<X509Ptr, d2i_X509>(raw[i]);
      x = own.get();
    }
    if (x != nullptr && CMS_SignerInfo_cert_cmp(si, x) == 0) {
      signer->signerIndex = static_cast<int>(i);
      break;
    }
  }
  if (signer->certificates.empty()) signer->read = Status::Malformed("no certificates");
  else if (signer->signerIndex < 0) signer->read = Status::Malformed("the SignerInfo names none of its certificates");
}

namespace {

// The signed attributes of si as Android requires them: no attribute type
// twice, one content-type naming the encapsulated content's type, one
// message-digest. Without signed attributes, Ok. Rejected saying which
// rule fails.
Status SignedAttributesHold(CMS_ContentInfo* cms, CMS_SignerInfo* si) {
  const int count = CMS_signed_get_attr_count(si);
  if (count < 0) return Status::Ok();
  for (int i = 0; i < count; ++i) {
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i));
    for (int j = 0; j < i; ++j)
      if (OBJ_cmp(type, X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, j))) == 0) {
        char dotted[128];
        OBJ_obj2txt(dotted, sizeof dotted, type, 1);
        return Status::Rejected(std::string("its signed attributes hold ") + dotted + " twice");
      }
  }
  const int ct = CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, -1);
  if (ct < 0) return Status::Rejected("its signed attributes have no content type");
  X509_ATTRIBUTE* contentType = CMS_signed_get_attr(si, ct);
  const ASN1_TYPE* value = X509_ATTRIBUTE_count(contentType) == 1 ? X509_ATTRIBUTE_get0_type(contentType, 0) : nullptr;
  if (value == nullptr || value->type != V_ASN1_OBJECT ||
      OBJ_cmp(value->value.object, CMS_get0_eContentType(cms)) != 0)
    return Status::Rejected("the content type of its signed attributes is not the signed content's");
  const int md = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
  if (md < 0 || X509_ATTRIBUTE_count(CMS_signed_get_attr(si, md)) != 1)
    return Status::Rejected("its signed attributes have no message digest");
  return Status::Ok();
}

// Reads bio to its end (a digest chain: what passes is digested).
bool Drain(BIO* bio) {
  unsigned char buffer[4096];
  for (;;) {
    const int n = BIO_read(bio, buffer, sizeof buffer);
    if (n > 0) continue;
    return n == 0 || !BIO_should_retry(bio) ? n == 0 : false;
  }
}

}  // namespace

namespace {

// Android's table of the digest and signature algorithms of a v1 SignerInfo:
// each pair it knows, with the SDK levels that refuse it (inclusive; 0: none).
// A pair not listed is refused at every level.
struct JarAlgorithmPair {
  const char* digest;     // the digestAlgorithm's OID
  const char* signature;  // the signatureAlgorithm's OID
  int refusedFrom, refusedTo;
};
constexpr int kEvery = 1 << 30;
const JarAlgorithmPair kJarAlgorithms[] = {
    // rsaEncryption with each digest
    {"1.2.840.113549.2.5", "1.2.840.113549.1.1.1", 0, 0},
    {"1.3.14.3.2.26", "1.2.840.113549.1.1.1", 0, 0},
    {"2.16.840.1.101.3.4.2.4", "1.2.840.113549.1.1.1", 9, 20},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1", 9, 17},
    {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.1", 1, 17},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.1", 1, 17},
    // md5WithRSAEncryption, sha1WithRSAEncryption, sha224/256/384/512WithRSAEncryption
    {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4", 9, 20},
    {"1.3.14.3.2.26", "1.2.840.113549.1.1.5", 0, 0},
    {"2.16.840.1.101.3.4.2.4", "1.2.840.113549.1.1.14", 9, 20},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11", 9, 17},
    {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12", 1, 20},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13", 1, 20},
    // id-dsa with each digest; id-dsa-with-sha1, dsa-with-sha224, dsa-with-sha256
    {"1.3.14.3.2.26", "1.2.840.10040.4.1", 0, 0},
    {"2.16.840.1.101.3.4.2.4", "1.2.840.10040.4.1", 1, 21},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.10040.4.1", 1, 21},
    {"1.3.14.3.2.26", "1.2.840.10040.4.3", 1, 8},
    {"2.16.840.1.101.3.4.2.4", "2.16.840.1.101.3.4.3.1", 1, 20},
    {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.3.2", 1, 20},
    // (dsa-with-sha384 and dsa-with-sha512 Android never accepts)
    // id-ecPublicKey with each digest; ecdsa-with-SHA1, -SHA224, -SHA256, -SHA384, -SHA512
    {"1.3.14.3.2.26", "1.2.840.10045.2.1", 1, 17},
    {"2.16.840.1.101.3.4.2.4", "1.2.840.10045.2.1", 1, 20},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.10045.2.1", 1, 17},
    {"2.16.840.1.101.3.4.2.2", "1.2.840.10045.2.1", 1, 17},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.10045.2.1", 1, 17},
    {"1.3.14.3.2.26", "1.2.840.10045.4.1", 1, 17},
    {"2.16.840.1.101.3.4.2.4", "1.2.840.10045.4.3.1", 1, 20},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.10045.4.3.2", 1, 20},
    {"2.16.840.1.101.3.4.2.2", "1.2.840.10045.4.3.3", 1, 20},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.10045.4.3.4", 1, 20},
};

std::string DottedOID(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  if (algorithm == nullptr) return std::string();
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  char dotted[128];
  return OBJ_obj2txt(dotted, sizeof dotted, object, 1) > 0 ? dotted : std::string();
}

// Whether Android accepts si's digest and signature algorithms at every SDK
// from minSDK up; Rejected naming the pair and the levels that refuse it.
Status AlgorithmsAccepted(CMS_SignerInfo* si, int minSDK) {
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* signature = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
  const std::string d = DottedOID(digest), s = DottedOID(signature);
  int from = 1, to = kEvery;  // the levels that refuse it
  for (const JarAlgorithmPair& pair : kJarAlgorithms)
    if (d == pair.digest && s == pair.signature) from = pair.refusedFrom, to = pair.refusedTo;
  if (to < minSDK || from == 0) return Status::Ok();
  const int first = from > minSDK ? from : minSDK;
  return Status::Rejected(
      "its digest algorithm " + AlgorithmText(digest) + " with signature algorithm " + AlgorithmText(signature) +
      " is not accepted by Android at SDK " + std::to_string(first) +
      (to == kEvery ? std::string(" and later") : first == to ? std::string() : " to " + std::to_string(to)));
}

}  // namespace

Status VerifyJarSignatureBlock(const JarSigner& signer, int minSDK) {
  auto cms = LoadCMS(signer.blockBytes);
  if (!cms) {
    return Status::Rejected("not a PKCS#7 structure");
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
  if (content != nullptr && *content != nullptr) {
    return Status::Rejected("the PKCS#7 carries content of its own instead of signing the .SF");
  }
  // Android reads the first SignerInfo alone: it names the signer, and its
  // signature decides; any others are not looked at.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  const CertificateSummary* cert = signer.Signer();
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) == 0 || cert == nullptr) {
    return Status::Rejected("the SignerInfo names none of its certificates");
  }
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  if (Status accepted = AlgorithmsAccepted(si, minSDK); !accepted.ok()) return accepted;
  if (Status held = SignedAttributesHold(cms.get(), si); !held.ok()) return held;
  const X509Ptr x = Decoded<X509Ptr, d2i_X509>(Span{cert->der.data(), cert->der.size()});
  if (!x) {
    return Status::Rejected("libcrypto cannot read the signer's certificate");
  }
  const EVP_PKEY* key = X509_get0_pubkey(x.get());
  if (key != nullptr) {
    if (Status accepted = KeySizeAccepted(key); !accepted.ok()) return accepted;
  }
  CMS_SignerInfo_set1_signer_cert(si, x.get());
  BIOPtr data(BIO_new_mem_buf(signer.sfBytes.data(), static_cast<int>(signer.sfBytes.size())));
  BIO* chain = data ? CMS_dataInit(cms.get(), data.get()) : nullptr;
  if (chain == nullptr) {
    return Status::Rejected("libcrypto cannot hold the .SF");
  }
  // The digest chain libcrypto put in front of data, freed down to data.
  struct Chain {
    BIO* top;
    BIO* data;
    ~Chain() {
      while (top != nullptr && top != data) {
        BIO* next = BIO_pop(top);
        BIO_free(top);
        top = next;
      }
    }
  } release{chain, data.get()};
  // The certificate is taken as it is: Android checks no chain.
  const bool holds = Drain(chain) &&
                     (CMS_signed_get_attr_count(si) < 0 || CMS_SignerInfo_verify(si) == 1) &&
                     CMS_SignerInfo_verify_content(si, chain) == 1;
  if (!holds) {
    return Status::Rejected("the signature over " + signer.sigFileName + " does not verify");
  }
  return Status::Ok();
}

}  // namespace apkinfo

