// libcrypto's objects owned: a std::unique_ptr that frees each with its own
// free function.
#ifndef APKINFO_SIGNING_CRYPTOPTR_H
#define APKINFO_SIGNING_CRYPTOPTR_H

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace signing {

template <auto Free>
struct CryptoFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using BIOPtr = std::unique_ptr<BIO, CryptoFree<BIO_free>>;
using CMSPtr = std::unique_ptr<CMS_ContentInfo, CryptoFree<CMS_ContentInfo_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, CryptoFree<EVP_MD_CTX_free>>;
using PublicKeyPtr = std::unique_ptr<EVP_PKEY, CryptoFree<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, CryptoFree<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, CryptoFree<X509_NAME_free>>;

}  // namespace signing

#endif
