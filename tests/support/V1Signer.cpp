/*
 * Signs .SF files with a throwaway key made through OpenSSL. The constructor creates the key and a
 * self-signed certificate, which Sign then uses for every signature of that object; the static
 * digest functions need no key. Failures to make the key, the certificate or a signature are
 * thrown as runtime_error.
 */
#include "support/V1Signer.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace apkinfo {

namespace hostile {

// Owns both handles. Their free functions accept null, so a partly filled Keys can be destroyed
// when the constructor throws.
struct V1Signer::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

V1Signer::V1Signer() : keys_(new Keys) {
  keys_->key = EVP_RSA_gen(2048);
  keys_->cert = X509_new();
  if (keys_->key == nullptr || keys_->cert == nullptr) throw std::runtime_error("cannot make a key");
  X509* c = keys_->cert;
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365 * 30);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("hostile v1"), -1, -1, 0);
  // Issuer equals subject because the certificate signs itself.
  X509_set_issuer_name(c, name);
  X509_set_pubkey(c, keys_->key);
  // Signing comes last, since the signature covers all the fields set above.
  if (X509_sign(c, keys_->key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");
}

// Defined here because unique_ptr needs the complete Keys type to delete it.
V1Signer::~V1Signer() = default;

namespace {
std::string Base64(const unsigned char* p, size_t n) {
  // Four characters for every started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes: 20 bytes of SHA-1 need 29, and the resize leaves 28.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}
}  // namespace

std::string V1Signer::SHA1Base64(const uint8_t* p, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, md, &len, EVP_sha1(), nullptr);
  return Base64(md, len);
}

std::string V1Signer::SHA1OfZerosBase64(uint64_t count) {
  // Hashing one shared 1 MiB buffer repeatedly keeps memory use constant however large count is.
  static const std::vector<uint8_t> zeros(1 << 20, 0);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), count - done));
    EVP_DigestUpdate(ctx, zeros.data(), n);
    done += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return Base64(md, len);
}

std::vector<uint8_t> V1Signer::Sign(const std::vector<uint8_t>& sf) const {
  BIO* in = BIO_new_mem_buf(sf.data(), static_cast<int>(sf.size()));
  // PKCS7_PARTIAL leaves the structure open, so that the signer can be added with SHA-1 chosen
  // explicitly; PKCS7_final then reads the data and completes it.
  PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, in, PKCS7_BINARY | PKCS7_DETACHED | PKCS7_PARTIAL | PKCS7_NOATTR);
  std::vector<uint8_t> out;
  if (p7 != nullptr && PKCS7_sign_add_signer(p7, keys_->cert, keys_->key, EVP_sha1(), PKCS7_BINARY | PKCS7_NOATTR) &&
      PKCS7_final(p7, in, PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOATTR)) {
    // A null pointer makes i2d_PKCS7 allocate the buffer, which must be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = i2d_PKCS7(p7, &der);
    if (len > 0) out.assign(der, der + len);
    OPENSSL_free(der);
  }
  PKCS7_free(p7);
  BIO_free(in);
  // Thrown only after the frees, so a failure leaks nothing.
  if (out.empty()) throw std::runtime_error("cannot sign the .SF");
  return out;
}

}  // namespace hostile

}  // namespace apkinfo
