// The cryptography of the APK signature schemes, all through libcrypto: a
// signature of a v2/v3 algorithm ID over bytes with a SubjectPublicKeyInfo,
// and the content digests over 1 MiB chunks of the entries, the central
// directory and the end record.
#ifndef APKINFO_SIGNING_SCHEMECRYPTO_H
#define APKINFO_SIGNING_SCHEMECRYPTO_H

#include <stdint.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "common/ByteReader.h"
#include "common/Status.h"
#include "signing/SigningBlock.h"

namespace apkinfo {

// How an algorithm ID's content digest is made.
enum class ContentDigestKind { kUnknown, kChunkedSHA256, kChunkedSHA512, kVerity };
ContentDigestKind ContentDigestOf(uint32_t algorithm);
// Android's preference among signature algorithms, by their content digest:
// chunked SHA-512 (3) above verity SHA-256 (2) above chunked SHA-256 (1); 0 for an unknown one.
int ContentDigestStrength(uint32_t algorithm);

// Verifies signature over data with the DER SubjectPublicKeyInfo publicKey by
// the scheme algorithm ID. Rejected, saying why, for an unknown ID, a key that
// does not decode or does not fit the algorithm, or a signature that does not hold.
Status VerifySchemeSignature(uint32_t algorithm, Span publicKey, Span data, Span signature);

// Whether two DER SubjectPublicKeyInfos hold the same key: the same bytes,
// the same key as libcrypto decodes them, or RSA keys of the same modulus
// and exponent read as unsigned numbers (a certificate may store its modulus
// as a negative INTEGER, without the leading 00 DER asks for).
bool SamePublicKey(Span a, Span b);

// Whether key is of a size Android's libcrypto would verify with: an RSA
// modulus of at most 16,384 bits and a public exponent of at most 33 bits, a
// DSA prime of at most 10,000 bits. Rejected, naming the size, for a key
// refused before any arithmetic (a 3,000-bit exponent costs milliseconds a
// signature).
Status KeySizeAccepted(const EVP_PKEY* key);

// The content digests of the APK whose signing block starts at blockOffset:
// the entries [0, blockOffset), the central directory, and the end record
// with its directory offset replaced by blockOffset, each cut into 1 MiB
// chunks. Each byte is read once for all the digests asked for (sha256 and
// sha512 may be null). An I/O error, saying where, when a read fails.
Status ComputeContentDigests(ByteSource& source, const APKLayout& layout, uint64_t blockOffset,
                             std::vector<uint8_t>* sha256, std::vector<uint8_t>* sha512);

// Checks a proof-of-rotation lineage (an empty one holds): each node from the
// second on signed by the one before it, with the algorithm that one names,
// and the last node's certificate last, the key now in use. Rejected saying
// which fails; what names the lineage ("lineage", "stamp lineage") and
// lastName that certificate ("the signer's certificate").
Status VerifyLineage(const std::vector<LineageNode>& lineage, const CertificateSummary& last, const std::string& what,
                     const std::string& lastName);

// The digest of a libcrypto name ("SHA256", "SHA1", "MD5", "SHA512", ...),
// fetched once per process and kept: a digest looked up for every use takes
// a lock each time. Null for a name libcrypto does not know.
const EVP_MD* FetchedDigest(const std::string& name);

// A one-shot digest by libcrypto name ("SHA256", "SHA1", ...); empty when
// the name is unknown.
std::vector<uint8_t> DigestBytes(const std::string& name, const uint8_t* p, size_t n);

// The dotted text of an OBJECT IDENTIFIER as libcrypto holds it.
std::string OIDText(const ASN1_OBJECT* object);

// The dotted text of a DER OBJECT IDENTIFIER (its tag and length included)
// as libcrypto decodes it, and its NID in *nid when libcrypto knows one;
// empty (and *nid untouched) when it does not decode.
std::string OIDText(Span oid, int* nid = nullptr);

}  // namespace apkinfo

#endif
