#include "signing/SigningBlock.h"

#include <stdint.h>

namespace signing {

namespace {

std::vector<AlgorithmBytes> AlgorithmsOf(const std::vector<android::AlgorithmBytes>& from) {
  std::vector<AlgorithmBytes> out;
  for (const android::AlgorithmBytes& a : from) out.push_back(AlgorithmBytes{a.algorithm, a.bytes});
  return out;
}

CertificateSummary Summary(android::BlockBytes cert, CertificateCache* cache) {
  return cache != nullptr ? cache->Get(cert.data, cert.size) : SummarizeCertificate(cert.data, cert.size);
}

// The signing view of a signer android/ read: the same fields, each
// certificate summarised.
BlockSigner SignerOf(const android::BlockSigner& from, CertificateCache* cache) {
  BlockSigner s;
  s.signedData = from.signedData;
  s.digests = AlgorithmsOf(from.digests);
  for (const android::BlockBytes& cert : from.certificates) s.certificates.push_back(Summary(cert, cache));
  for (const android::AttributeValue& a : from.attributes) s.attributes.push_back(AttributeValue{a.id, a.value});
  s.hasSdkRange = from.hasSdkRange;
  s.minSdk = from.minSdk;
  s.maxSdk = from.maxSdk;
  s.signedMinSdk = from.signedMinSdk;
  s.signedMaxSdk = from.signedMaxSdk;
  for (const android::LineageNode& n : from.lineage) {
    LineageNode node;
    node.certificate = Summary(n.certificate, cache);
    node.flags = n.flags;
    node.signatureAlgorithm = n.signatureAlgorithm;
    node.childAlgorithm = n.childAlgorithm;
    node.signedData = n.signedData;
    node.signature = n.signature;
    s.lineage.push_back(std::move(node));
  }
  s.lineageProblem = from.lineageProblem;
  s.signatures = AlgorithmsOf(from.signatures);
  s.publicKey = from.publicKey;
  s.problem = from.problem;
  return s;
}

}  // namespace

bool SigningBlock::Find(uint32_t id, Span* value) const {
  android::BlockBytes found;
  if (!android::SigningBlock::Find(id, &found)) return false;
  *value = found;
  return true;
}

BlockStatus ReadSigningBlock(ByteSource& source, const APKLayout& layout, SigningBlock* out, std::string* why) {
  // Verification reads every entry of the file anyway: the block is bounded
  // only by the file that holds it.
  return android::ReadSigningBlock(source, layout.cdOffset, out, why, UINT64_MAX);
}

Status ReadBlockSigners(Span value, bool withSdkRange, std::vector<BlockSigner>* out, CertificateCache* cache) {
  std::vector<android::BlockSigner> signers;
  const Status read = android::ReadBlockSigners(value, withSdkRange, &signers);
  for (const android::BlockSigner& s : signers) out->push_back(SignerOf(s, cache));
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

}  // namespace signing
