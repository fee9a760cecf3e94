// The APK Signing Block: found just in front of the central directory (its
// 16-byte magic "APK Sig Block 42" and two size fields that agree), read into
// its ID-value pairs, and the signers of the v2, v3 and v3.1 schemes read out
// of their values. Every length, count and offset is checked against the
// bytes it lies in; a value that does not parse gives a reason, never a read
// outside it.
#ifndef APKINFO_SIGNING_SIGNINGBLOCK_H
#define APKINFO_SIGNING_SIGNINGBLOCK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "signing/ApkArchive.h"
#include "signing/Certificate.h"
#include "signing/SpanCursor.h"

namespace signing {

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
  std::vector<BlockPair> pairs;  // in stored order
  std::vector<std::string> irregularities;  // e.g. an ID stored twice (the first counts)

  // The value of the first pair with id; false when there is none.
  bool Find(uint32_t id, Span* value) const;
};

enum class BlockStatus { kAbsent, kFound, kUnreadable };

// Looks for the block in front of the central directory at layout.cdOffset.
// kAbsent: no magic there. kUnreadable: the magic is there but the block is
// not (why says which field, which value, which bound). kFound fills out.
BlockStatus ReadSigningBlock(ByteSource& source, const ApkLayout& layout, SigningBlock* out, std::string* why);

// A content digest or a signature: the algorithm ID and its bytes.
struct AlgorithmBytes {
  uint32_t algorithm = 0;
  Span bytes;
};

struct AttributeValue {
  uint32_t id = 0;
  Span value;
};

// One certificate of a v3 proof-of-rotation lineage, oldest first.
struct LineageNode {
  CertificateSummary certificate;
  uint32_t flags = 0;
  uint32_t signatureAlgorithm = 0;  // of signature, made by the previous node's key (signed; 0 for the first)
  uint32_t childAlgorithm = 0;      // what this node's key signs the next node with (0 for the last)
  Span signedData;                  // what the previous node's key signs
  Span signature;
};

// A signer of v2, v3 or v3.1 as stored; the spans point into the block's bytes.
struct BlockSigner {
  Span signedData;
  std::vector<AlgorithmBytes> digests;
  std::vector<CertificateSummary> certificates;
  std::vector<AttributeValue> attributes;
  bool hasSdkRange = false;  // v3 and v3.1
  uint32_t minSdk = 0, maxSdk = 0;                // of the signer record
  uint32_t signedMinSdk = 0, signedMaxSdk = 0;    // inside the signed data
  std::vector<LineageNode> lineage;
  std::string lineageProblem;
  std::vector<AlgorithmBytes> signatures;
  Span publicKey;
  std::string problem;  // empty when the record parsed
};

// Reads the signers of a scheme value (v2 when withSdkRange is false, v3 or
// v3.1 when true). False, with why, when the value's outer sequence cannot
// be read or holds no signer; a signer that does not parse is kept with its
// problem set.
// Certificates are summarised through cache when given.
bool ReadBlockSigners(Span value, bool withSdkRange, std::vector<BlockSigner>* out, std::string* why,
                      CertificateCache* cache = nullptr);

// "RSASSA-PSS with SHA2-256" and the like; empty for an unknown ID.
std::string SignatureAlgorithmName(uint32_t id);

}  // namespace signing

#endif
