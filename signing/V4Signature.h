// The v4 signature of an APK: the .idsig file that incremental installs carry
// beside the APK (version 2), read through ByteReader, and its checks: the
// fs-verity Merkle tree of the whole APK (SHA-256 over 4 KiB blocks, salted)
// against the root hash it signs, its APK digest against the v2/v3 signer's,
// its certificate and key against that signer's, and its signature.
#ifndef APKINFO_SIGNING_V4SIGNATURE_H
#define APKINFO_SIGNING_V4SIGNATURE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/ByteSource.h"
#include "common/Status.h"
#include "signing/Certificate.h"
#include "signing/SigningBlock.h"

namespace apkinfo {

// The fields of an .idsig file, copied out of it (the Merkle tree it may
// carry is only measured: the tree is computed again from the APK).
struct V4Signature {
  int32_t version = 0;
  uint32_t hashAlgorithm = 0;  // 1: SHA-256
  uint8_t log2BlockSize = 0;   // 12: 4 KiB
  std::vector<uint8_t> salt, rootHash;
  std::vector<uint8_t> apkDigest, certificate, additionalData, publicKey;
  uint32_t signatureAlgorithm = 0;
  std::vector<uint8_t> signature;
  bool hasMerkleTree = false;
  uint64_t merkleTreeSize = 0;
};

// The most an .idsig's signed parts (everything before the Merkle tree) may
// take; real ones hold a certificate and a signature, a few KiB.
constexpr size_t kMaxV4SignedParts = 1u << 20;

// Reads an .idsig from its first size bytes at data; fileSize is the whole
// file's size (at least size), against which the Merkle tree's length is
// checked, so a caller may pass only the first kMaxV4SignedParts + 12 bytes.
// Malformed, naming the field and the bound, when it does not read; out is
// then unspecified.
Status ParseV4Signature(const uint8_t* data, size_t size, uint64_t fileSize, V4Signature* out);

// What the v4 signer signs: the APK's size, the hashing parameters, the root
// hash, the APK digest, the certificate and the additional data.
std::vector<uint8_t> V4SignedData(uint64_t apkSize, const V4Signature& v4);

// The fs-verity root hash of the bytes of source: SHA-256 of salt (zero-padded
// to 64 bytes when not empty) and each 4 KiB block (the last zero-padded),
// level by level up to one block, whose salted digest is the root. An I/O
// error when a read fails.
Status ComputeVerityRootHash(ByteSource& source, const std::vector<uint8_t>& salt, std::vector<uint8_t>* root);

// Checks v4 against the APK in source and the block signer whose digest,
// certificate and key it must repeat (null: the APK has no v2/v3 signer).
// Ok when every check holds; otherwise the first that does not.
Status VerifyV4Signature(ByteSource& source, const V4Signature& v4, const BlockSigner* signer);

}  // namespace apkinfo

#endif
