// A JAR signer for generated APKs: a fresh RSA key and self-signed
// certificate, SHA-1 digests (what every Android version verifies), and a
// detached PKCS#7 signature of a .SF file, made with libcrypto.
#ifndef APKINFO_TESTS_SUPPORT_V1SIGNER_H
#define APKINFO_TESTS_SUPPORT_V1SIGNER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace apkinfo {

namespace hostile {

class V1Signer {
 public:
  V1Signer();  // makes a 2,048-bit RSA key and its certificate
  ~V1Signer();
  // Base64 of the SHA-1 of n bytes at p; of count zero bytes.
  static std::string SHA1Base64(const uint8_t* p, size_t n);
  static std::string SHA1OfZerosBase64(uint64_t count);
  // The DER PKCS#7 SignedData of sf (detached), signed with SHA-1 and RSA.
  std::vector<uint8_t> Sign(const std::vector<uint8_t>& sf) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace hostile

}  // namespace apkinfo

#endif
