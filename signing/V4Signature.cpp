/*
 * Reads a v4 signature file into its fields and checks it against the APK it was made for. Parsing
 * only splits the bytes and tests that lengths fit, so the values it stores are judged later,
 * during verification. Verification first compares the fields with the v2/v3 signer handed in,
 * then hashes the APK into a tree of 4 KiB blocks and compares the root, and last rebuilds the
 * signed bytes and checks the signature over them. The hashing helper carries the salted starting
 * state through every level of that tree.
 */
#include "signing/V4Signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

#include "common/ByteReader.h"
#include "common/Bytes.h"
#include "signing/SchemeCrypto.h"
#include "signing/SigningBlock.h"
#include "signing/CryptoPtr.h"

namespace apkinfo {

namespace {

constexpr uint32_t kHashSHA256 = 1;
constexpr uint8_t kLog2Block4K = 12;
constexpr size_t kBlock = 4096;
constexpr size_t kSHA256Size = 32;
constexpr size_t kMaxSalt = 32;  // fs-verity's bound
// The salt is padded with zeros to a multiple of this before hashing, so each block's digest
// starts from whole SHA-256 input blocks.
constexpr size_t kSHA256InputBlock = 64;

// A field of sized_bytes<int32>: a little-endian length that may not be
// negative, then that many bytes. Malformed, naming field, when it does
// not fit.
Status ReadSized(ByteReader& r, const char* field, std::vector<uint8_t>* out) {
  const size_t at = r.Offset();
  uint32_t n = 0;
  const uint8_t* p = nullptr;
  if (!r.ReadLE32(&n))
    return Status::Malformed(std::string(field) + ": the length is cut short at offset " + std::to_string(at));
  // The length is signed in the format, so 0xFFFFFFFF would be -1; testing the top bit first turns
  // such values away before any bytes are taken.
  if (n > 0x7fffffffu || !r.ReadView(n, &p)) {
    // Goes back to the length itself, so a failed read consumes nothing.
    r.Rewind(at);
    return Status::Malformed(std::string(field) + ": length " + std::to_string(n) + " at offset " +
                             std::to_string(at) + " runs past the " + std::to_string(r.Remaining()) + " bytes left");
  }
  out->assign(p, p + n);
  return Status::Ok();
}

// The sized_bytes<int32> fields of r in order, into their vectors; the
// first that does not fit fails.
Status ReadSizedFields(ByteReader& r, std::initializer_list<std::pair<const char*, std::vector<uint8_t>*>> fields) {
  // Fields before the failing one are already filled and later ones are untouched, so the output
  // is usable only when this returns ok.
  for (const auto& f : fields)
    if (Status read = ReadSized(r, f.first, f.second); !read.ok()) return read;
  return Status::Ok();
}

// A sized_bytes<int32> as a child reader.
Status ReadSizedReader(ByteReader& r, const char* field, ByteReader* child) {
  const size_t at = r.Offset();
  uint32_t n = 0;
  if (!r.ReadLE32(&n) || n > 0x7fffffffu || !r.ReadSubReader(n, child)) {
    r.Rewind(at);
    return Status::Malformed(std::string(field) + " at offset " + std::to_string(at) +
                             " runs past the end of the file");
  }
  return Status::Ok();
}

// Salted SHA-256 of 4 KiB blocks: the salt's state is made once and copied
// for every block.
class BlockHasher {
 public:
  // Must return true before Hash is called, since Hash copies the state prepared here.
  bool Init(const std::vector<uint8_t>& salt) {
    md_ = FetchedDigest("SHA256");
    base_.reset(EVP_MD_CTX_new());
    work_.reset(EVP_MD_CTX_new());
    if (md_ == nullptr || !base_ || !work_ || EVP_DigestInit_ex(base_.get(), md_, nullptr) != 1) return false;
    if (!salt.empty()) {
      std::vector<uint8_t> padded(salt);
      // Rounds up to 64: a salt of 1 or 32 bytes becomes 64, one of 65 becomes 128. An empty salt
      // skips this and leaves the hash unsalted, rather than adding a block of zeros.
      padded.resize((salt.size() + kSHA256InputBlock - 1) / kSHA256InputBlock * kSHA256InputBlock, 0);
      if (EVP_DigestUpdate(base_.get(), padded.data(), padded.size()) != 1) return false;
    }
    return true;
  }
  // The digest of n bytes at p (at most a block), zero-padded to a block.
  bool Hash(const uint8_t* p, size_t n, uint8_t out[kSHA256Size]) {
    static const uint8_t kZeros[kBlock] = {0};
    unsigned len = 0;
    // Works on a copy so that base_ stays at the salted state for the next block. A tail of 1000
    // bytes is followed by 3096 zeros; n above kBlock would make that subtraction wrap, so callers
    // split their input first.
    return EVP_MD_CTX_copy_ex(work_.get(), base_.get()) == 1 && EVP_DigestUpdate(work_.get(), p, n) == 1 &&
           (n == kBlock || EVP_DigestUpdate(work_.get(), kZeros, kBlock - n) == 1) &&
           EVP_DigestFinal_ex(work_.get(), out, &len) == 1;
  }

 private:
  const EVP_MD* md_ = nullptr;
  DigestContextPtr base_, work_;
};

// Hashes the blocks of one level (n bytes at p) into out.
bool HashLevel(BlockHasher& h, const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  // The output is emptied before the input is read, so p must not point into out.
  out->clear();
  // One digest per started block: 4097 bytes make 2 blocks and 64 bytes of digests.
  out->reserve((n + kBlock - 1) / kBlock * kSHA256Size);
  uint8_t d[kSHA256Size];
  for (size_t at = 0; at < n; at += kBlock) {
    if (!h.Hash(p + at, std::min(kBlock, n - at), d)) return false;
    out->insert(out->end(), d, d + kSHA256Size);
  }
  return true;
}

}  // namespace

// fileSize is passed apart from size because the tree's bytes are measured here but not read, so
// data need not reach the end of the file. On failure out may be partly filled.
Status ParseV4Signature(const uint8_t* data, size_t size, uint64_t fileSize, V4Signature* out) {
  ByteReader r(data, size);
  uint32_t version = 0;
  if (!r.ReadLE32(&version)) {
    return Status::Malformed("the file is shorter than its version field");
  }
  out->version = static_cast<int32_t>(version);
  ByteReader hashing, signing;
  // Both parts are cut out before their fields are read, so a field with too large a length stops
  // at the end of its own part instead of running into the next.
  if (Status read = ReadSizedReader(r, "hashing_info", &hashing); !read.ok()) return read;
  if (Status read = ReadSizedReader(r, "signing_info", &signing); !read.ok()) return read;
  if (!hashing.ReadLE32(&out->hashAlgorithm) || !hashing.ReadU8(&out->log2BlockSize)) {
    return Status::Malformed("hashing_info ends inside its algorithm and block size");
  }
  if (Status read = ReadSizedFields(hashing, {{"hashing_info salt", &out->salt},
                                               {"hashing_info raw_root_hash", &out->rootHash}});
      !read.ok())
    return read;
  if (Status read = ReadSizedFields(signing, {{"signing_info apk_digest", &out->apkDigest},
                                               {"signing_info x509_certificate", &out->certificate},
                                               {"signing_info additional_data", &out->additionalData},
                                               {"signing_info public_key", &out->publicKey}});
      !read.ok())
    return read;
  if (!signing.ReadLE32(&out->signatureAlgorithm)) {
    return Status::Malformed("signing_info ends inside its signature algorithm");
  }
  if (Status read = ReadSized(signing, "signing_info signature", &out->signature); !read.ok()) return read;
  // The Merkle tree after them is optional; when there, its length must fit
  // in the file.
  const uint64_t treeAt = r.Offset();
  out->hasMerkleTree = false;
  out->merkleTreeSize = 0;
  // A file that ends exactly here has no tree, which is valid; a single byte more means a full
  // length field is expected.
  if (fileSize > treeAt) {
    uint32_t n = 0;
    if (fileSize - treeAt < 4 || !r.ReadLE32(&n)) {
      return Status::Malformed("the Merkle tree's length is cut short at offset " + std::to_string(treeAt));
    }
    // The check above ensures at least 4 bytes remain, so the subtraction cannot wrap. With treeAt
    // 1000 and fileSize 5100, a tree of up to 4096 bytes fits.
    if (n > 0x7fffffffu || n > fileSize - treeAt - 4) {
      return Status::Malformed("the Merkle tree's length " + std::to_string(n) + " runs past the end of the file");
    }
    out->hasMerkleTree = true;
    out->merkleTreeSize = n;
  }
  return Status::Ok();
}

// The bytes the signature covers, with apkSize supplied by the caller. The public key and
// signature algorithm are not among them, so the key has to be compared separately.
std::vector<uint8_t> V4SignedData(uint64_t apkSize, const V4Signature& v4) {
  std::vector<uint8_t> body;
  bytes::AppendLE64(body, apkSize);
  bytes::AppendLE32(body, v4.hashAlgorithm);
  body.push_back(v4.log2BlockSize);
  bytes::AppendLE32Prefixed(body, v4.salt);
  bytes::AppendLE32Prefixed(body, v4.rootHash);
  bytes::AppendLE32Prefixed(body, v4.apkDigest);
  bytes::AppendLE32Prefixed(body, v4.certificate);
  bytes::AppendLE32Prefixed(body, v4.additionalData);
  std::vector<uint8_t> out;
  out.reserve(body.size() + 4);
  // The leading length counts its own 4 bytes. With no salt or additional data, 32-byte hashes and
  // an 800-byte certificate, the body is 897 bytes and the length says 901.
  bytes::AppendLE32(out, static_cast<uint32_t>(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Status ComputeVerityRootHash(ByteSource& source, const std::vector<uint8_t>& salt, std::vector<uint8_t>* root) {
  BlockHasher h;
  if (!h.Init(salt)) {
    return Status::IOError("libcrypto cannot make SHA-256");
  }
  // The first level from the file, read a MiB at a time unless it is in memory.
  std::vector<uint8_t> level;
  const uint64_t size = source.Size();
  if (const uint8_t* all = source.Data()) {
    if (!HashLevel(h, all, static_cast<size_t>(size), &level)) {
      return Status::IOError("libcrypto failed to digest");
    }
  } else {
    // A whole number of blocks, so only the file's last block can be short and padded; the digests
    // then match those of a file hashed in one piece.
    constexpr size_t kChunk = 256 * kBlock;
    std::vector<uint8_t> chunk(kChunk), part;
    for (uint64_t at = 0; at < size; at += kChunk) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
      if (!source.ReadAt(at, chunk.data(), n)) {
        return Status::IOError("the APK cannot be read at offset " + std::to_string(at));
      }
      if (!HashLevel(h, chunk.data(), n, &part)) {
        return Status::IOError("libcrypto failed to digest");
      }
      level.insert(level.end(), part.begin(), part.end());
    }
  }
  // An empty file has one block of zeros.
  if (level.empty()) {
    uint8_t d[kSHA256Size];
    if (!h.Hash(nullptr, 0, d)) return Status::IOError("libcrypto failed to digest");
    level.assign(d, d + kSHA256Size);
  }
  std::vector<uint8_t> next;
  // Each pass shrinks the level 128 times, as 4096 bytes hold 128 digests. A 1 GiB APK gives
  // levels of 8 MiB, 64 KiB and 512 bytes, and the loop stops there.
  while (level.size() > kBlock) {
    if (!HashLevel(h, level.data(), level.size(), &next)) {
      return Status::IOError("libcrypto failed to digest");
    }
    // Hashing needs separate input and output, so the two buffers trade places.
    level.swap(next);
  }
  root->resize(kSHA256Size);
  // The root is the hash of the last level padded to a block, even for a one-block file, whose
  // 32-byte level is hashed once more.
  if (!h.Hash(level.data(), level.size(), root->data())) {
    return Status::IOError("libcrypto failed to digest");
  }
  return Status::Ok();
}

// Field checks come before the tree because hashing reads the whole APK. A null signer is allowed
// and gives a rejection.
Status VerifyV4Signature(ByteSource& source, const V4Signature& v4, const BlockSigner* signer) {
  if (v4.version != 2) {
    return Status::Rejected("version " + std::to_string(v4.version) + " (only 2 is defined)");
  }
  if (v4.hashAlgorithm != kHashSHA256) {
    return Status::Rejected("hash algorithm " + std::to_string(v4.hashAlgorithm) + " (only 1, SHA-256, is defined)");
  }
  if (v4.log2BlockSize != kLog2Block4K) {
    return Status::Rejected("block size 2^" + std::to_string(v4.log2BlockSize) + " (only 4096 is defined)");
  }
  if (v4.salt.size() > kMaxSalt) {
    return Status::Rejected("a salt of " + std::to_string(v4.salt.size()) + " bytes (at most 32)");
  }
  if (v4.rootHash.size() != kSHA256Size) {
    return Status::Rejected("a root hash of " + std::to_string(v4.rootHash.size()) + " bytes (SHA-256 has 32)");
  }
  if (signer == nullptr || signer->certificates.empty()) {
    return Status::Rejected("the APK has no v2 or v3 signer for the v4 signature to repeat");
  }
  const AlgorithmBytes* best = nullptr;
  for (const AlgorithmBytes& d : signer->digests) {
    const int strength = ContentDigestStrength(d.algorithm);
    // Keeps the strongest digest, and the earlier one on a tie; algorithms with no positive
    // strength are passed over, so best can stay null.
    if (strength > 0 && (best == nullptr || strength > ContentDigestStrength(best->algorithm))) best = &d;
  }
  if (best == nullptr || !SameBytes(Span{v4.apkDigest.data(), v4.apkDigest.size()}, best->bytes)) {
    return Status::Rejected("the APK digest is not the v2/v3 signer's: the .idsig was made for another APK");
  }
  const CertificateSummary& cert = signer->certificates.front();
  if (v4.certificate != cert.der) {
    return Status::Rejected("the certificate is not the v2/v3 signer's");
  }
  if (!SameBytes(Span{v4.publicKey.data(), v4.publicKey.size()}, signer->publicKey)) {
    return Status::Rejected("the public key is not the v2/v3 signer's");
  }
  std::vector<uint8_t> root;
  const Status hashed = ComputeVerityRootHash(source, v4.salt, &root);
  // Passed on unchanged, so a read or libcrypto failure stays distinct from a rejected signature.
  if (!hashed.ok()) return hashed;
  if (root != v4.rootHash) {
    return Status::Rejected("the root hash of the APK's Merkle tree is not the signed one: the APK changed or the .idsig is another's");
  }
  // Uses the APK's real size, so a signature made for another length covers different bytes and
  // does not verify.
  const std::vector<uint8_t> signedData = V4SignedData(source.Size(), v4);
  const Status verified =
      VerifySchemeSignature(v4.signatureAlgorithm, Span{v4.publicKey.data(), v4.publicKey.size()},
                            Span{signedData.data(), signedData.size()}, Span{v4.signature.data(), v4.signature.size()});
  if (!verified.ok()) {
    return Status::Rejected("the signature does not verify: " + verified.message());
  }
  return Status::Ok();
}

}  // namespace apkinfo

