// The APK Signing Block as the signing views use it: android/'s reading of
// the block's structure (found in front of the central directory, split into
// its ID-value pairs and the signers of the v2, v3 and v3.1 schemes), with
// each certificate summarised through libcrypto.
#ifndef APKINFO_SIGNING_SIGNINGBLOCK_H
#define APKINFO_SIGNING_SIGNINGBLOCK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "android/SigningBlock.h"
#include "signing/APKArchive.h"
#include "signing/Certificate.h"
#include "common/ByteReader.h"

namespace signing {

using android::kV2SchemeId;
using android::kV3SchemeId;
using android::kV31SchemeId;
using android::kVerityPaddingId;
using android::kSourceStampV1Id;
using android::kSourceStampV2Id;
using android::kProofOfRotationId;
using android::kStrippingProtectionId;
using android::PairName;
using android::BlockPair;
using android::BlockStatus;

struct SigningBlock : android::SigningBlock {
  // The value of the first pair with id; false when there is none.
  bool Find(uint32_t id, Span* value) const;
};

// Looks for the block in front of the central directory at layout.cdOffset,
// as android::ReadSigningBlock does (with no bound but the file's).
BlockStatus ReadSigningBlock(ByteSource& source, const APKLayout& layout, SigningBlock* out, std::string* why);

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
// v3.1 when true). Malformed, saying why, when the value's outer sequence
// cannot be read or holds no signer; a signer that does not parse is kept
// with its problem set.
// Certificates are summarised through cache when given.
Status ReadBlockSigners(Span value, bool withSdkRange, std::vector<BlockSigner>* out, CertificateCache* cache = nullptr);

// "RSASSA-PSS with SHA2-256" and the like; empty for an unknown ID.
std::string SignatureAlgorithmName(uint32_t id);

}  // namespace signing

#endif
