// libcrypto's objects owned: a std::unique_ptr that frees each with its own
// free function.
#ifndef APKINFO_SIGNING_CRYPTOPTR_H
#define APKINFO_SIGNING_CRYPTOPTR_H

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/ByteReader.h"

namespace apkinfo {

template <auto Free>
struct CryptoFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using ASN1IntegerPtr = std::unique_ptr<ASN1_INTEGER, CryptoFree<ASN1_INTEGER_free>>;
using ASN1ObjectPtr = std::unique_ptr<ASN1_OBJECT, CryptoFree<ASN1_OBJECT_free>>;
using ASN1TimePtr = std::unique_ptr<ASN1_TIME, CryptoFree<ASN1_TIME_free>>;
using BIOPtr = std::unique_ptr<BIO, CryptoFree<BIO_free>>;
using CMSPtr = std::unique_ptr<CMS_ContentInfo, CryptoFree<CMS_ContentInfo_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, CryptoFree<EVP_MD_CTX_free>>;
using PublicKeyPtr = std::unique_ptr<EVP_PKEY, CryptoFree<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, CryptoFree<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, CryptoFree<X509_NAME_free>>;

// What libcrypto's d2i function Decode makes of the DER bytes der, owned as
// Ptr; null when they do not decode.
template <typename Ptr, auto Decode>
Ptr Decoded(Span der) {
  const unsigned char* p = der.data;
  return Ptr(Decode(nullptr, &p, static_cast<long>(der.size)));
}

}  // namespace apkinfo

#endif
