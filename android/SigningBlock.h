// The APK Signing Block's structure, as Android finds and splits it: the block
// just in front of the central directory (its 16-byte magic "APK Sig Block
// 42" and two size fields that agree), its ID-value pairs, and the signers of
// the v2, v3 and v3.1 schemes with their certificates and v3 proof-of-rotation
// lineage. Portable (no libcrypto): nothing is verified and certificates stay
// the DER bytes they are stored as. Every length, count and offset is checked
// against the bytes it lies in before it is used; a value that does not parse
// gives a reason, never a read outside it. Views point into the block's bytes
// and live as long as the SigningBlock they were read from.
#ifndef APKINFO_ANDROID_SIGNINGBLOCK_H
#define APKINFO_ANDROID_SIGNINGBLOCK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/ByteReader.h"
#include "common/ByteSource.h"
#include "common/Status.h"

namespace apkinfo {

constexpr uint32_t kV2SchemeId = 0x7109871a;
constexpr uint32_t kV3SchemeId = 0xf05368c0;
constexpr uint32_t kV31SchemeId = 0x1b93ad61;
constexpr uint32_t kVerityPaddingId = 0x42726577;
constexpr uint32_t kSourceStampV1Id = 0x2b09189e;
constexpr uint32_t kSourceStampV2Id = 0x6dff800d;
// v3 signed data attribute: the proof-of-rotation lineage.
constexpr uint32_t kProofOfRotationId = 0x3ba06f8c;
// v2 signed data attribute: the other schemes the signer also signed with.
constexpr uint32_t kStrippingProtectionId = 0xbeeff00d;

// What the scan reads of a block for its records, as the manifest and the
// signature files are bounded: a block of at most 1 MiB (real ones hold a few
// signers, certificates and padding to 4 KiB, some tens of KiB with vendor
// pairs). Android takes at most ten signers per scheme; the count is checked
// on the stored sequence before any signer is read.
constexpr uint64_t kMaxScannedSigningBlock = 1u << 20;
constexpr size_t kMaxBlockSigners = 10;
// The pairs a block lists, and the irregularities it notes, at most: a real
// block holds a handful of pairs (the schemes, verity padding, a source
// stamp, a few vendors'). Past this many they are only counted, as the
// anomaly report counts a code past its listed reports; every ID is still
// found (SigningBlock::Find walks the whole block).
constexpr size_t kMaxListedPairs = 32;
// The signatures, digests and attributes of a signer listed at most (in the
// JSON and the text; a real signer holds one to three of each). All of them
// are kept as views: verification takes the strongest of every signature.
constexpr size_t kMaxListedSignerRecords = 32;

// A borrowed range of a block's bytes.
using BlockBytes = Span;

// A name for a pair's ID ("v2", "verity padding", ...); empty when unknown.
std::string PairName(uint32_t id);

struct BlockPair {
  uint32_t id = 0;
  uint64_t offset = 0;  // of the value, in the file
  uint64_t size = 0;    // of the value
};

struct SigningBlock {
  uint64_t offset = 0;  // the first size field, in the file
  uint64_t size = 0;    // the whole block, both size fields included
  std::vector<uint8_t> bytes;  // the whole block
  std::vector<BlockPair> pairs;  // the first kMaxListedPairs, in stored order
  size_t pairCount = 0;          // every pair: those listed and those only counted
  std::vector<std::string> irregularities;  // e.g. an ID stored twice (the first counts); the first kMaxListedPairs
  size_t irregularitiesNotListed = 0;

  // The value of the first pair with id among all of them; false (value
  // untouched) when there is none.
  bool Find(uint32_t id, BlockBytes* value) const;
};

// Looks for the block in front of the central directory at cdOffset. Ok
// fills out. kNotFound: no magic there. Otherwise the magic is there but the
// block is not, or it is larger than limit (kTooLarge; nothing of that size
// was allocated): the message names the field, the value and the bound.
Status ReadSigningBlock(ByteSource& source, uint64_t cdOffset, SigningBlock* out, uint64_t limit);

// What a report keeps of ReadSigningBlock's answer.
enum class BlockStatus { kAbsent, kFound, kUnreadable };
inline BlockStatus BlockStatusOf(const Status& read) {
  if (read.ok()) return BlockStatus::kFound;
  return read.code() == Status::Code::kNotFound ? BlockStatus::kAbsent : BlockStatus::kUnreadable;
}

// A content digest or a signature: the algorithm ID and its bytes.
struct AlgorithmBytes {
  uint32_t algorithm = 0;
  BlockBytes bytes;
};

struct AttributeValue {
  uint32_t id = 0;
  BlockBytes value;
};

// One certificate of a v3 proof-of-rotation lineage, oldest first: the
// fields beside the certificate, then the node with its certificate held as
// Certificate (here its DER bytes; signing/ holds it summarised).
struct LineageLink {
  uint32_t flags = 0;
  uint32_t signatureAlgorithm = 0;  // of signature, made by the previous node's key (signed; 0 for the first)
  uint32_t childAlgorithm = 0;      // what this node's key signs the next node with (0 for the last)
  BlockBytes signedData;            // what the previous node's key signs
  BlockBytes signature;
};

template <typename Certificate>
struct BasicLineageNode : LineageLink {
  Certificate certificate;
};

// A signer of v2, v3 or v3.1 as stored: the fields beside its certificates,
// then the signer with its certificates (its own and its lineage's) held as
// Certificate.
struct SignerRecord {
  BlockBytes signedData;
  std::vector<AlgorithmBytes> digests;
  std::vector<AttributeValue> attributes;
  bool hasSDKRange = false;  // v3 and v3.1
  uint32_t minSDK = 0, maxSDK = 0;                // of the signer record
  uint32_t signedMinSDK = 0, signedMaxSDK = 0;    // inside the signed data
  Status lineageRead;  // Ok without a lineage or when it reads; otherwise why it does not
  std::vector<AlgorithmBytes> signatures;
  BlockBytes publicKey;
  Status recordRead;  // Ok when the record parsed; otherwise what does not
};

template <typename Certificate>
struct BasicBlockSigner : SignerRecord {
  std::vector<Certificate> certificates;
  std::vector<BasicLineageNode<Certificate>> lineage;
};

using StoredLineageNode = BasicLineageNode<BlockBytes>;
using StoredBlockSigner = BasicBlockSigner<BlockBytes>;

// The lineage node from with its certificate held as convert(bytes) gives it.
template <typename Certificate, typename Convert>
BasicLineageNode<Certificate> WithCertificate(const StoredLineageNode& from, Convert convert) {
  BasicLineageNode<Certificate> n;
  static_cast<LineageLink&>(n) = from;
  n.certificate = convert(from.certificate);
  return n;
}

// The signer from with each certificate held as convert(bytes) gives it.
template <typename Certificate, typename Convert>
BasicBlockSigner<Certificate> WithCertificates(const StoredBlockSigner& from, Convert convert) {
  BasicBlockSigner<Certificate> s;
  static_cast<SignerRecord&>(s) = from;
  for (const BlockBytes& cert : from.certificates) s.certificates.push_back(convert(cert));
  for (const StoredLineageNode& n : from.lineage) s.lineage.push_back(WithCertificate<Certificate>(n, convert));
  return s;
}

// Reads a proof-of-rotation lineage (version 1, then its length-prefixed
// nodes, oldest first), as a v3 signer's attribute and a source stamp's
// attribute hold one, into out as far as it reads. what names it in the
// messages ("lineage", "stamp lineage"): Malformed, or Unsupported for
// another version, saying where the reading stops.
Status ReadLineage(BlockBytes value, std::vector<StoredLineageNode>* out, const std::string& what = "lineage");

// Reads the signers of a scheme value (v2 when withSDKRange is false, v3 or
// v3.1 when true). Malformed, saying why, when the value's outer sequence
// cannot be read or holds no signer; a signer that does not parse is kept
// with its problem set. More than maxSigners signers: TooLarge, out untouched.
Status ReadBlockSigners(BlockBytes value, bool withSDKRange, std::vector<StoredBlockSigner>* out,
                        size_t maxSigners = SIZE_MAX);

// A signer that names the package as its v1 signature would: the scheme,
// its place among the scheme's signers (from 1), and its certificate's MD5.
struct IdentitySigner {
  uint32_t scheme = 0;  // kV2SchemeId, kV3SchemeId or kV31SchemeId
  size_t number = 0;
  bool fromLineage = false;  // the certificate is the lineage's first, not the signer's
  std::string certDigest;    // 32 lower-case hexadecimal characters
};

// The signers of the first scheme that has one that reads, in the order
// Android prefers the key a v1 signature carries: v2, then v3, then v3.1
// (only beside a v3 pair, as Android reads it). Each takes its first
// certificate, a v3 or v3.1 signer with a lineage the lineage's first: the
// key before rotation. A signer reads when its record, its lineage and its
// certificate (one DER element, nothing after it) do; a scheme of more than
// kMaxBlockSigners signers, which Android refuses, is not read. Malformed,
// with every scheme's reason, when no scheme has such a signer.
Status ReadIdentitySigners(const SigningBlock& block, std::vector<IdentitySigner>* out);

}  // namespace apkinfo

#endif
