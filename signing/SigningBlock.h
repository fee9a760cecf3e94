// The APK Signing Block as the signing views use it: android/'s reading of
// the block's structure (found in front of the central directory, split into
// its ID-value pairs and the signers of the v2, v3 and v3.1 schemes), with
// each certificate summarised through libcrypto.
#ifndef APKINFO_SIGNING_SIGNINGBLOCK_H
#define APKINFO_SIGNING_SIGNINGBLOCK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "android/SigningBlock.h"
#include "common/ByteReader.h"
#include "signing/Certificate.h"

namespace apkinfo {

// Looks for the block in front of the central directory at layout.cdOffset,
// as the reading at a central directory offset (android/SigningBlock.h)
// does, with no bound but the file's.
Status ReadSigningBlock(ByteSource& source, const APKLayout& layout, SigningBlock* out);

// android/'s lineage nodes and signers (spans into the block's bytes) with
// each certificate summarised.
using LineageNode = BasicLineageNode<CertificateSummary>;
using BlockSigner = BasicBlockSigner<CertificateSummary>;

// Reads the signers of a scheme value (v2 when withSDKRange is false, v3 or
// v3.1 when true). Malformed, saying why, when the value's outer sequence
// cannot be read or holds no signer; a signer that does not parse is kept
// with its problem set.
// Certificates are summarised through cache when given.
Status ReadBlockSigners(Span value, bool withSDKRange, std::vector<BlockSigner>* out, CertificateCache* cache = nullptr);

// "RSASSA-PSS with SHA2-256" and the like; empty for an unknown ID.
std::string SignatureAlgorithmName(uint32_t id);

}  // namespace apkinfo

#endif
