#include "signing/SigningBlock.h"

#include <stdint.h>

namespace apkinfo {

Status ReadSigningBlock(ByteSource& source, const APKLayout& layout, SigningBlock* out) {
  // Verification reads every entry of the file anyway: the block is bounded
  // only by the file that holds it.
  return ReadSigningBlock(source, layout.cdOffset, out, UINT64_MAX);
}

Status ReadBlockSigners(Span value, bool withSDKRange, std::vector<BlockSigner>* out, CertificateCache* cache) {
  std::vector<StoredBlockSigner> signers;
  const Status read = ReadBlockSigners(value, withSDKRange, &signers);
  for (const StoredBlockSigner& s : signers)
    out->push_back(WithCertificates<CertificateSummary>(s, [cache](BlockBytes cert) {
      return cache != nullptr ? cache->Get(cert.data, cert.size) : SummarizeCertificate(cert.data, cert.size);
    }));
  return read;
}

std::string SignatureAlgorithmName(uint32_t id) {
  switch (id) {
    case 0x0101: return "RSASSA-PSS with SHA2-256";
    case 0x0102: return "RSASSA-PSS with SHA2-512";
    case 0x0103: return "RSASSA-PKCS1-v1_5 with SHA2-256";
    case 0x0104: return "RSASSA-PKCS1-v1_5 with SHA2-512";
    case 0x0201: return "ECDSA with SHA2-256";
    case 0x0202: return "ECDSA with SHA2-512";
    case 0x0301: return "DSA with SHA2-256";
    case 0x0421: return "RSASSA-PKCS1-v1_5 with SHA2-256, verity digest";
    case 0x0423: return "ECDSA with SHA2-256, verity digest";
    case 0x0425: return "DSA with SHA2-256, verity digest";
    default: return std::string();
  }
}

}  // namespace apkinfo

