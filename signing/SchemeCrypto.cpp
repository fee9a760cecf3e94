/*
 * Does the libcrypto work behind the APK signature schemes: it verifies signatures, digests the
 * archive's contents, compares public keys and checks certificate lineages. VerifyLineage passes
 * each link to VerifySchemeSignature, which takes the algorithm apart with PartsOf and checks the
 * key's type and size before using it. ComputeContentDigests runs the archive's sections through
 * one ChunkDigester per digest. The digest objects come from FetchedDigest, whose mutex-guarded
 * cache is the state these functions share.
 */
#include "signing/SchemeCrypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "common/Bytes.h"
#include "cert/DER.h"
#include "signing/CryptoPtr.h"

namespace apkinfo {

namespace {

constexpr uint64_t kChunkSize = 1024 * 1024;

struct AlgorithmParts {
  // Borrowed from FetchedDigest's cache, so it is not freed here.
  const EVP_MD* md;
  int keyType;  // EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_DSA
  bool pss;
};

bool PartsOf(uint32_t algorithm, AlgorithmParts* out) {
  switch (algorithm) {
    case 0x0101: *out = {FetchedDigest("SHA256"), EVP_PKEY_RSA, true}; return true;
    case 0x0102: *out = {FetchedDigest("SHA512"), EVP_PKEY_RSA, true}; return true;
    // The two IDs are verified alike; they differ in the content digest they stand for, which
    // ContentDigestOf tells apart.
    case 0x0103: case 0x0421: *out = {FetchedDigest("SHA256"), EVP_PKEY_RSA, false}; return true;
    case 0x0104: *out = {FetchedDigest("SHA512"), EVP_PKEY_RSA, false}; return true;
    case 0x0201: case 0x0423: *out = {FetchedDigest("SHA256"), EVP_PKEY_EC, false}; return true;
    case 0x0202: *out = {FetchedDigest("SHA512"), EVP_PKEY_EC, false}; return true;
    case 0x0301: case 0x0425: *out = {FetchedDigest("SHA256"), EVP_PKEY_DSA, false}; return true;
    default: return false;
  }
}

// The digests of one section, chunk by chunk, appended to the chunk lists.
class ChunkDigester {
 public:
  explicit ChunkDigester(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {}
  bool Ok() const { return md_ != nullptr && ctx_ != nullptr; }
  // A chunk's digest covers the byte 0xa5, the chunk's length as four little-endian bytes, then
  // its data. A full chunk of 1,048,576 bytes has the prefix a5 00 00 10 00. The length must fit
  // 32 bits, which holds because callers pass at most kChunkSize.
  bool Chunk(const uint8_t* p, size_t n) {
    uint8_t prefix[5] = {0xa5};
    bytes::StoreLE32(prefix + 1, static_cast<uint32_t>(n));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Initialising again resets the context, so one context serves every chunk and the final
    // digest.
    if (!EVP_DigestInit_ex(ctx_.get(), md_, nullptr) || !EVP_DigestUpdate(ctx_.get(), prefix, sizeof prefix) ||
        !EVP_DigestUpdate(ctx_.get(), p, n) || !EVP_DigestFinal_ex(ctx_.get(), out, &len))
      return false;
    chunks_.insert(chunks_.end(), out, out + len);
    ++count_;
    return true;
  }
  // Digests the byte 0x5a, the chunk count and the chunk digests joined in the order they were
  // added. Three SHA-256 chunks give 5 + 3 * 32 = 101 bytes of input. Call it once, after the last
  // Chunk.
  bool Finish(std::vector<uint8_t>* out) {
    uint8_t prefix[5] = {0x5a};
    bytes::StoreLE32(prefix + 1, count_);
    unsigned char top[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_DigestInit_ex(ctx_.get(), md_, nullptr) || !EVP_DigestUpdate(ctx_.get(), prefix, sizeof prefix) ||
        !EVP_DigestUpdate(ctx_.get(), chunks_.data(), chunks_.size()) ||
        !EVP_DigestFinal_ex(ctx_.get(), top, &len))
      return false;
    out->assign(top, top + len);
    return true;
  }

 private:
  const EVP_MD* md_;
  DigestContextPtr ctx_;
  std::vector<uint8_t> chunks_;
  uint32_t count_ = 0;
};

}  // namespace

const EVP_MD* FetchedDigest(const std::string& name) {
  static std::mutex lock;
  // Allocated once and not deleted, so the pointers handed out stay valid until the process ends,
  // even while other static objects are destroyed.
  static std::map<std::string, EVP_MD*>* fetched = new std::map<std::string, EVP_MD*>();
  std::lock_guard<std::mutex> hold(lock);
  auto it = fetched->find(name);
  if (it != fetched->end()) return it->second;
  EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
  // A failed fetch is stored as null too, so later calls for that name return null without trying
  // again.
  fetched->emplace(name, md);
  return md;
}

ContentDigestKind ContentDigestOf(uint32_t algorithm) {
  switch (algorithm) {
    case 0x0101: case 0x0103: case 0x0201: case 0x0301: return ContentDigestKind::kChunkedSHA256;
    case 0x0102: case 0x0104: case 0x0202: return ContentDigestKind::kChunkedSHA512;
    case 0x0421: case 0x0423: case 0x0425: return ContentDigestKind::kVerity;
    default: return ContentDigestKind::kUnknown;
  }
}

// A rank for comparing algorithms: only the order of the values has meaning, and an unknown
// algorithm ranks below the known ones.
int ContentDigestStrength(uint32_t algorithm) {
  switch (ContentDigestOf(algorithm)) {
    case ContentDigestKind::kChunkedSHA512: return 3;
    case ContentDigestKind::kVerity: return 2;
    case ContentDigestKind::kChunkedSHA256: return 1;
    case ContentDigestKind::kUnknown: return 0;
  }
  return 0;
}

Status KeySizeAccepted(const EVP_PKEY* key) {
  const int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
    BIGNUM* e = nullptr;
    const int bits = EVP_PKEY_get_bits(key);
    // With e null on entry, libcrypto allocates the number and the caller must free it; BN_free
    // accepts null when the read fails. The common exponent 65537 has 17 bits, well within the
    // limit of 33.
    const bool read = EVP_PKEY_get_bn_param(key, "e", &e) == 1;
    const int eBits = read ? BN_num_bits(e) : 0;
    BN_free(e);
    if (bits > 16384 || eBits > 33)
      return Status::Rejected("an RSA key of " + std::to_string(bits) + " bits with a public exponent of " +
                              std::to_string(eBits) + " bits, larger than Android verifies with (16,384 and 33)");
  } else if (type == EVP_PKEY_DSA && EVP_PKEY_get_bits(key) > 10000) {
    return Status::Rejected("a DSA key of " + std::to_string(EVP_PKEY_get_bits(key)) +
                            " bits, larger than Android verifies with (10,000)");
  }
  return Status::Ok();
}

Status VerifySchemeSignature(uint32_t algorithm, Span publicKey, Span data, Span signature) {
  AlgorithmParts parts{};
  if (!PartsOf(algorithm, &parts)) {
    return Status::Rejected("unknown signature algorithm " + std::to_string(algorithm));
  }
  const PublicKeyPtr key = Decoded<PublicKeyPtr, d2i_PUBKEY>(publicKey);
  if (!key) {
    return Status::Rejected("the public key does not decode");
  }
  const int type = EVP_PKEY_get_base_id(key.get());
  // The match is exact: a key whose own type is RSA-PSS is refused even for the PSS algorithms,
  // which expect a plain RSA key.
  if (type != parts.keyType) {
    return Status::Rejected("the public key does not fit the signature algorithm");
  }
  if (Status accepted = KeySizeAccepted(key.get()); !accepted.ok()) return accepted;
  DigestContextPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, parts.md, nullptr, key.get()) != 1) {
    return Status::Rejected("libcrypto cannot set up the verification");
  }
  // The padding mode goes first, since libcrypto refuses a PSS salt length under another padding.
  // The salt is as long as the digest: 32 bytes for SHA-256, 64 for SHA-512. pctx belongs to ctx
  // and is not freed separately.
  if (parts.pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, parts.md) != 1 ||
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, EVP_MD_get_size(parts.md)) != 1)) {
    return Status::Rejected("libcrypto cannot set up RSASSA-PSS");
  }
  // The result can be 0 for a mismatch or negative for an error, so only 1 counts as success.
  if (EVP_DigestVerify(ctx.get(), signature.data, signature.size, data.data, data.size) != 1) {
    return Status::Rejected("the signature does not verify");
  }
  return Status::Ok();
}

namespace {

// The modulus and exponent of an RSA SubjectPublicKeyInfo as unsigned
// magnitudes (leading zero octets dropped). False for any other key.
bool RSAMagnitudes(Span spki, Span* modulus, Span* exponent) {
  static const uint8_t kRSAEncryption[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
  DERReader outer(spki), info, algorithm, ints;
  DERElement oid, bits, n, e;
  // The first octet of a BIT STRING's contents counts its unused bits. It must be 0 here, and is
  // skipped before the key inside is read.
  if (!outer.ReadTag(kDERSequence, &info) || !info.ReadTag(kDERSequence, &algorithm) ||
      !info.ReadTag(kDERBitString, &bits) || bits.contents.size < 1 || bits.contents.data[0] != 0 ||
      !algorithm.ReadTag(kDERObjectIdentifier, &oid) ||
      !SameBytes(oid.whole, Span{kRSAEncryption, sizeof kRSAEncryption}))
    return false;
  DERReader inBits(Span{bits.contents.data + 1, bits.contents.size - 1});
  if (!inBits.ReadTag(kDERSequence, &ints) || !ints.ReadTag(kDERInteger, &n) || !ints.ReadTag(kDERInteger, &e))
    return false;
  // DER puts a zero octet before a positive INTEGER whose top bit is set, so 00 c1 becomes c1. The
  // result still points into spki and lives no longer than its bytes.
  auto magnitude = [](Span v) {
    while (v.size > 0 && v.data[0] == 0) v = Span{v.data + 1, v.size - 1};
    return v;
  };
  *modulus = magnitude(n.contents);
  *exponent = magnitude(e.contents);
  return true;
}

}  // namespace

bool SamePublicKey(Span a, Span b) {
  if (SameBytes(a, b)) return true;
  const PublicKeyPtr ka = Decoded<PublicKeyPtr, d2i_PUBKEY>(a);
  const PublicKeyPtr kb = Decoded<PublicKeyPtr, d2i_PUBKEY>(b);
  if (ka && kb && EVP_PKEY_eq(ka.get(), kb.get()) == 1) return true;
  Span na, ea, nb, eb;
  // Reached when libcrypto could not decode both keys or did not find them equal. Two RSA keys
  // still match here when modulus and exponent agree, however the rest of their encoding differs.
  return RSAMagnitudes(a, &na, &ea) && RSAMagnitudes(b, &nb, &eb) && SameBytes(na, nb) && SameBytes(ea, eb);
}

// Either output may be null, and that digest is then skipped. The sections are the bytes before
// blockOffset, the central directory and the end record. Each starts a new chunk: 2.5 MiB of
// entries with a small directory and end record make 3 + 1 + 1 = 5 chunks.
Status ComputeContentDigests(ByteSource& source, const APKLayout& layout, uint64_t blockOffset,
                             std::vector<uint8_t>* sha256, std::vector<uint8_t>* sha512) {
  ChunkDigester d256(FetchedDigest("SHA256")), d512(FetchedDigest("SHA512"));
  if ((sha256 && !d256.Ok()) || (sha512 && !d512.Ok())) {
    return Status::IOError("libcrypto cannot make a digest");
  }
  std::vector<uint8_t> endRecord = layout.endRecord;
  // The digest covers the end record as if the central directory began where the signing block
  // does, so the offset is replaced in a copy and layout keeps the stored one. The record must be
  // long enough to hold that field.
  bytes::StoreLE32(endRecord.data() + kEndRecordCDOffsetField, static_cast<uint32_t>(blockOffset));
  auto digestRange = [&](const uint8_t* p, size_t n) {
    return (!sha256 || d256.Chunk(p, n)) && (!sha512 || d512.Chunk(p, n));
  };
  const uint8_t* mapped = source.Data();
  // A mapped source is digested in place and needs no buffer.
  std::vector<uint8_t> buffer(mapped != nullptr ? 0 : kChunkSize);
  // The entries are read from the source; the directory and the end record
  // are in memory already.
  for (uint64_t at = 0; at < blockOffset; at += kChunkSize) {
    const size_t n = static_cast<size_t>(std::min(kChunkSize, blockOffset - at));
    const uint8_t* p = mapped != nullptr ? mapped + at : buffer.data();
    if (mapped == nullptr && !source.ReadAt(at, buffer.data(), n)) {
      return Status::IOError("a read of the entries failed at offset " + std::to_string(at));
    }
    if (!digestRange(p, n)) {
      return Status::IOError("libcrypto failed a digest");
    }
  }
  const std::vector<uint8_t>* sections[] = {&layout.centralDirectory, &endRecord};
  for (const std::vector<uint8_t>* section : sections) {
    for (size_t at = 0; at < section->size(); at += kChunkSize) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkSize, section->size() - at));
      if (!digestRange(section->data() + at, n)) {
        return Status::IOError("libcrypto failed a digest");
      }
    }
  }
  if ((sha256 && !d256.Finish(sha256)) || (sha512 && !d512.Finish(sha512))) {
    return Status::IOError("libcrypto failed a digest");
  }
  return Status::Ok();
}

std::vector<uint8_t> DigestBytes(const std::string& name, const uint8_t* p, size_t n) {
  const EVP_MD* md = FetchedDigest(name);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty result means failure, since a computed digest has at least one byte.
  if (md == nullptr || !EVP_Digest(p, n, out, &len, md, nullptr)) return {};
  return std::vector<uint8_t>(out, out + len);
}

std::string OIDText(const ASN1_OBJECT* object) {
  char dotted[128];
  // The final 1 asks for dotted numbers even when libcrypto knows a name. Text that does not fit
  // the buffer is cut short.
  OBJ_obj2txt(dotted, sizeof dotted, object, 1);
  return dotted;
}

std::string OIDText(Span oid, int* nid) {
  const ASN1ObjectPtr object = Decoded<ASN1ObjectPtr, d2i_ASN1_OBJECT>(oid);
  if (!object) return std::string();
  // *nid is written only once the OID decodes, so a caller must set it beforehand if it reads it
  // after an empty result. An OID libcrypto does not know gives NID_undef.
  if (nid != nullptr) *nid = OBJ_obj2nid(object.get());
  return OIDText(object.get());
}

Status VerifyLineage(const std::vector<LineageNode>& lineage, const CertificateSummary& last, const std::string& what,
                     const std::string& lastName) {
  // Starts at the second node because the first has no parent to sign it. Messages count from 1,
  // so i = 1 is reported as certificate 2. An empty lineage skips both checks and gives Ok.
  for (size_t i = 1; i < lineage.size(); ++i) {
    const LineageNode& node = lineage[i];
    const LineageNode& parent = lineage[i - 1];
    // The bare reason of algorithms that differ is none.
    const Status signedByParent =
        node.signatureAlgorithm != parent.childAlgorithm
            ? Status::Rejected(std::string())
            : VerifySchemeSignature(node.signatureAlgorithm,
                                    Span{parent.certificate.publicKey.data(), parent.certificate.publicKey.size()},
                                    node.signedData, node.signature);
    if (!signedByParent.ok())
      return Status::Rejected(what + " certificate " + std::to_string(i + 1) + " is not signed by the one before it" +
                              (signedByParent.message().empty() ? std::string() : ": " + signedByParent.message()));
  }
  // The certificates are compared byte for byte, so another certificate holding the same key does
  // not pass.
  if (!lineage.empty() && lineage.back().certificate.der != last.der)
    return Status::Rejected("the " + what + " does not end with " + lastName);
  return Status::Ok();
}

}  // namespace apkinfo

