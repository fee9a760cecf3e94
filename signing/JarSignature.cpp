#include "signing/JarSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace signing {

namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// One DER element of in: identifier, contents and the whole encoding; in
// moves past it. False, in unchanged, when it does not fit (definite lengths
// only, at most four length octets).
struct Tlv {
  uint8_t identifier = 0;
  Span contents;
  Span whole;
};
bool NextTlv(Span* in, Tlv* out) {
  const uint8_t* p = in->data;
  const size_t n = in->size;
  if (n < 2) return false;
  size_t pos = 1;
  if ((p[0] & 0x1f) == 0x1f) return false;
  size_t length = p[pos++];
  if (length & 0x80) {
    const size_t octets = length & 0x7f;
    if (octets == 0 || octets > 4 || octets > n - pos) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | p[pos++];
  }
  if (length > n - pos) return false;
  out->identifier = p[0];
  out->contents = Span{p + pos, length};
  out->whole = Span{p, pos + length};
  *in = Span{p + pos + length, n - pos - length};
  return true;
}

std::string AlgorithmText(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  if (algorithm == nullptr) return std::string();
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_undef) return OBJ_nid2sn(nid);
  char text[128];
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

std::unique_ptr<CMS_ContentInfo, CmsFree> LoadCms(const std::vector<uint8_t>& bytes) {
  const unsigned char* p = bytes.data();
  return std::unique_ptr<CMS_ContentInfo, CmsFree>(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
}

}  // namespace

bool SignedDataCertificates(Span contentInfo, std::vector<Span>* certificates) {
  Tlv outer, oid, wrapper, signedData, field;
  Span rest = contentInfo;
  if (!NextTlv(&rest, &outer) || outer.identifier != 0x30) return false;
  Span inside = outer.contents;
  if (!NextTlv(&inside, &oid) || oid.identifier != 0x06 || !NextTlv(&inside, &wrapper) || wrapper.identifier != 0xa0)
    return false;
  Span w = wrapper.contents;
  if (!NextTlv(&w, &signedData) || signedData.identifier != 0x30) return false;
  Span fields = signedData.contents;
  // version, digestAlgorithms, contentInfo, then [0] certificates when present.
  for (int i = 0; i < 3; ++i)
    if (!NextTlv(&fields, &field)) return false;
  if (!NextTlv(&fields, &field) || field.identifier != 0xa0) return true;
  Span certs = field.contents;
  Tlv cert;
  while (certs.size != 0) {
    if (!NextTlv(&certs, &cert)) return false;
    certificates->push_back(cert.whole);
  }
  return true;
}

void ReadJarSignatureBlock(JarSigner* signer, CertificateCache* cache) {
  auto cms = LoadCms(signer->blockBytes);
  if (!cms) {
    signer->problem = "not a PKCS#7 structure";
    return;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    signer->problem = "the PKCS#7 is not SignedData";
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
    signer->problem = "no SignerInfo";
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
    std::unique_ptr<X509, X509Free> own;
    X509* x = paired ? sk_X509_value(decoded, static_cast<int>(i)) : nullptr;
    if (x == nullptr) {
      const unsigned char* p = raw[i].data;
      own.reset(d2i_X509(nullptr, &p, static_cast<long>(raw[i].size)));
      x = own.get();
    }
    if (x != nullptr && CMS_SignerInfo_cert_cmp(si, x) == 0) {
      signer->signerIndex = static_cast<int>(i);
      break;
    }
  }
  if (signer->certificates.empty()) signer->problem = "no certificates";
  else if (signer->signerIndex < 0) signer->problem = "the SignerInfo names none of its certificates";
}

bool VerifyJarSignatureBlock(const JarSigner& signer, std::string* why) {
  auto cms = LoadCms(signer.blockBytes);
  if (!cms) {
    *why = "not a PKCS#7 structure";
    return false;
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
  if (content != nullptr && *content != nullptr) {
    *why = "the PKCS#7 carries content of its own instead of signing the .SF";
    return false;
  }
  std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(signer.sfBytes.data(), static_cast<int>(signer.sfBytes.size())));
  if (!data) {
    *why = "libcrypto cannot hold the .SF";
    return false;
  }
  // The certificates are taken as they are: Android checks no chain.
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    *why = "the signature over " + signer.sigFileName + " does not verify";
    return false;
  }
  return true;
}

}  // namespace signing
