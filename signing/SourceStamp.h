// The source stamp: who distributed the APK. A pair of the APK Signing Block
// (0x6dff800d, or the first version's 0x2b09189e) holds the stamp signer's
// certificate and its signatures over the digests each signature scheme made
// of the APK, with signed attributes (the stamp key's lineage); the entry
// stamp-cert-sha256 holds the SHA-256 of that certificate. Read and checked as
// apksigner checks them; a stamp that fails does not change the APK's verdict.
#ifndef APKINFO_SIGNING_SOURCESTAMP_H
#define APKINFO_SIGNING_SOURCESTAMP_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "common/Status.h"
#include "signing/Certificate.h"
#include "signing/Scheme.h"
#include "signing/SigningBlock.h"

namespace apkinfo {

// The scheme numbers the stamp signs digests under.
constexpr uint32_t kStampSchemeV1 = 1, kStampSchemeV2 = 2, kStampSchemeV3 = 3;
// Content digest numbers inside a stamp's signed digests.
constexpr uint32_t kStampDigestChunkedSHA256 = 1, kStampDigestChunkedSHA512 = 2, kStampDigestVerity = 3,
                   kStampDigestSHA256 = 4;
// Signed stamp attributes.
constexpr uint32_t kStampLineageAttributeId = 0x9d6303f7;
constexpr uint32_t kStampTimestampAttributeId = 0xe43c5946;

struct StampReport {
  int blockVersion = 0;        // 2, 1, or 0 when the block has no stamp
  bool hasEntry = false;       // stamp-cert-sha256 is in the archive
  std::string entrySHA256;     // its bytes, hexadecimal
  bool hasCertificate = false;
  CertificateSummary certificate;
  std::vector<uint32_t> signedSchemes;  // the schemes whose digests it signs, as stored
  std::vector<uint32_t> attributes;     // the IDs of its signed attributes
  std::vector<LineageNode> lineage;     // the stamp key's, oldest first; spans into the block
  Status read;  // Ok when the stamp's structure reads (or there is none); otherwise why not
  // kAbsent when the APK has no stamp; kNotChecked without verification or
  // for a stamp of the first version, whose signatures are not checked;
  // kVerified or kFailed otherwise, reason saying why it failed or was not
  // checked. usedByAndroid stays false.
  SchemeResult check;
};

// The digests the APK's schemes made of it: scheme number -> (content digest
// number -> digest), the v1 one the SHA-256 of META-INF/MANIFEST.MF.
using SchemeDigests = std::map<uint32_t, std::map<uint32_t, std::vector<uint8_t>>>;

// The content digest number of a v2/v3 signature algorithm's digest; 0 when
// the algorithm is unknown.
uint32_t StampDigestOf(uint32_t signatureAlgorithm);

// Reads the stamp of the APK (block null: it has no signing block) and, with
// verify, checks it against digests. Any input gives a report.
StampReport ReadSourceStamp(ByteSource& source, const APKLayout& layout, const SigningBlock* block,
                            const SchemeDigests& digests, bool verify, CertificateCache* cache);

}  // namespace apkinfo

#endif
