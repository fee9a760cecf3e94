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
using android::BlockStatusOf;
using android::kMaxListedSignerRecords;

using android::AlgorithmBytes;
using android::AttributeValue;
using android::SigningBlock;

// Looks for the block in front of the central directory at layout.cdOffset,
// as android::ReadSigningBlock does (with no bound but the file's).
Status ReadSigningBlock(ByteSource& source, const APKLayout& layout, SigningBlock* out);

// android/'s lineage nodes and signers (spans into the block's bytes) with
// each certificate summarised.
using LineageNode = android::BasicLineageNode<CertificateSummary>;
using BlockSigner = android::BasicBlockSigner<CertificateSummary>;

// Reads the signers of a scheme value (v2 when withSDKRange is false, v3 or
// v3.1 when true). Malformed, saying why, when the value's outer sequence
// cannot be read or holds no signer; a signer that does not parse is kept
// with its problem set.
// Certificates are summarised through cache when given.
Status ReadBlockSigners(Span value, bool withSDKRange, std::vector<BlockSigner>* out, CertificateCache* cache = nullptr);

// "RSASSA-PSS with SHA2-256" and the like; empty for an unknown ID.
std::string SignatureAlgorithmName(uint32_t id);

}  // namespace signing

#endif
