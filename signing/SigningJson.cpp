#include "signing/SigningJson.h"

#include <stdio.h>

#include "signing/SchemeCrypto.h"

namespace signing {

namespace {

using Json = nlohmann::ordered_json;

Json AlgorithmsJson(const std::vector<AlgorithmBytes>& records) {
  Json out = Json::array();
  for (const AlgorithmBytes& a : records) {
    Json one;
    one["algorithm"] = IdText(a.algorithm, 4);
    const std::string name = SignatureAlgorithmName(a.algorithm);
    if (!name.empty()) one["name"] = name;
    out.push_back(std::move(one));
  }
  return out;
}

Json CertificatesJson(const std::vector<CertificateSummary>& certs) {
  Json out = Json::array();
  for (const CertificateSummary& c : certs) out.push_back(CertificateJson(c));
  return out;
}

Json BlockSignerJson(const BlockSigner& s) {
  Json j;
  if (s.hasSdkRange) {
    j["minSdk"] = s.minSdk;
    j["maxSdk"] = s.maxSdk;
  }
  j["signatures"] = AlgorithmsJson(s.signatures);
  j["digests"] = AlgorithmsJson(s.digests);
  j["certificates"] = CertificatesJson(s.certificates);
  if (!s.publicKey.Empty()) {
    const std::vector<uint8_t> d = DigestBytes("SHA256", s.publicKey.data, s.publicKey.size);
    j["publicKeySha256"] = HexOf(d.data(), d.size());
  }
  Json attributes = Json::array();
  for (const AttributeValue& a : s.attributes) {
    Json one;
    one["id"] = IdText(a.id);
    one["size"] = a.value.size;
    attributes.push_back(std::move(one));
  }
  j["attributes"] = std::move(attributes);
  if (!s.lineage.empty() || !s.lineageProblem.empty()) {
    Json lineage = Json::array();
    for (const LineageNode& n : s.lineage) {
      Json one;
      one["flags"] = n.flags;
      if (n.signatureAlgorithm != 0) one["signedWith"] = IdText(n.signatureAlgorithm, 4);
      one["certificate"] = CertificateJson(n.certificate);
      lineage.push_back(std::move(one));
    }
    j["lineage"] = std::move(lineage);
    if (!s.lineageProblem.empty()) j["lineageProblem"] = s.lineageProblem;
  }
  if (!s.problem.empty()) j["problem"] = s.problem;
  return j;
}

Json SchemeJson(const SchemeResult& r) {
  Json j;
  j["status"] = SchemeStatusText(r.status);
  j["usedByAndroid"] = r.usedByAndroid;
  if (!r.reason.empty()) j["reason"] = r.reason;
  return j;
}

Json SchemeSignersJson(const SchemeSigners& s) {
  Json out = Json::array();
  for (const BlockSigner& b : s.signers) out.push_back(BlockSignerJson(b));
  return out;
}

Json V4Json(const SigningReport& r) {
  if (r.v4File.empty()) return nullptr;
  Json j;
  j["file"] = r.v4File;
  if (r.hasV4) {
    const V4Signature& v = r.v4;
    j["version"] = v.version;
    j["hashAlgorithm"] = v.hashAlgorithm;
    j["log2BlockSize"] = v.log2BlockSize;
    j["salt"] = HexOf(v.salt.data(), v.salt.size());
    j["rootHash"] = HexOf(v.rootHash.data(), v.rootHash.size());
    j["apkDigest"] = HexOf(v.apkDigest.data(), v.apkDigest.size());
    j["signatureAlgorithm"] = IdText(v.signatureAlgorithm, 4);
    const std::string name = SignatureAlgorithmName(v.signatureAlgorithm);
    if (!name.empty()) j["signatureAlgorithmName"] = name;
    j["certificate"] = CertificateJson(SummarizeCertificate(v.certificate.data(), v.certificate.size()));
    j["additionalDataSize"] = v.additionalData.size();
    j["merkleTreeSize"] = v.hasMerkleTree ? Json(v.merkleTreeSize) : Json(nullptr);
  }
  return j;
}

Json StampJson(const StampReport& s) {
  if (s.blockVersion == 0 && !s.hasEntry) return nullptr;
  Json j;
  j["blockVersion"] = s.blockVersion == 0 ? Json(nullptr) : Json(s.blockVersion);
  j["certSha256Entry"] = s.hasEntry ? Json(s.entrySha256) : Json(nullptr);
  if (s.hasCertificate) j["certificate"] = CertificateJson(s.certificate);
  j["signedSchemes"] = s.signedSchemes;
  Json attributes = Json::array();
  for (uint32_t id : s.attributes) attributes.push_back(IdText(id));
  j["attributes"] = std::move(attributes);
  if (!s.lineage.empty()) {
    Json lineage = Json::array();
    for (const LineageNode& n : s.lineage) lineage.push_back(CertificateJson(n.certificate));
    j["lineage"] = std::move(lineage);
  }
  j["status"] = s.checked ? (s.verified ? "verified" : "failed") : "not checked";
  if (!s.reason.empty()) j["reason"] = s.reason;
  if (!s.problem.empty()) j["problem"] = s.problem;
  return j;
}

}  // namespace

std::string IdText(uint32_t id, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*x", digits, id);
  return text;
}

Json CertificateJson(const CertificateSummary& c) {
  Json j;
  if (c.parsed) {
    j["subject"] = c.subject;
    j["issuer"] = c.issuer;
    j["serial"] = c.serial;
    j["notBefore"] = c.notBefore;
    j["notAfter"] = c.notAfter;
    j["keyAlgorithm"] = c.keyAlgorithm;
    j["keySize"] = c.keyBits;
    if (!c.curve.empty()) j["curve"] = c.curve;
  } else {
    j["problem"] = c.problem;
  }
  j["md5"] = c.md5;
  j["sha1"] = c.sha1;
  j["sha256"] = c.sha256;
  if (!c.publicKeySha256.empty()) j["publicKeySha256"] = c.publicKeySha256;
  if (!c.derProblem.empty()) j["notMinimalDer"] = c.derProblem;
  return j;
}

Json SigningJson(const SigningReport& r) {
  Json j;
  if (!r.error.empty()) {
    j["error"] = r.error;
    if (!r.errorDetail.empty()) j["errorDetail"] = r.errorDetail;
    return j;
  }
  j["minSdk"] = r.minSdk;
  j["targetSdk"] = r.targetSdk;
  j["minSdkSource"] = r.minSdkSource;
  j["verdict"] = r.verdict;
  if (!r.verdictReason.empty()) j["reason"] = r.verdictReason;
  Json schemes;
  schemes["v1"] = SchemeJson(r.v1Result);
  schemes["v2"] = SchemeJson(r.v2Result);
  schemes["v3"] = SchemeJson(r.v3Result);
  schemes["v3.1"] = SchemeJson(r.v31Result);
  schemes["v4"] = SchemeJson(r.v4Result);
  j["schemes"] = std::move(schemes);
  if (r.blockStatus == BlockStatus::kAbsent) {
    j["signingBlock"] = nullptr;
  } else {
    Json block;
    if (r.blockStatus == BlockStatus::kFound) {
      block["offset"] = r.block.offset;
      block["size"] = r.block.size;
      Json pairs = Json::array();
      for (const BlockPair& p : r.block.pairs) {
        Json one;
        one["id"] = IdText(p.id);
        const std::string name = PairName(p.id);
        if (!name.empty()) one["name"] = name;
        one["size"] = p.size;
        pairs.push_back(std::move(one));
      }
      block["pairs"] = std::move(pairs);
    } else {
      block["problem"] = r.blockProblem;
    }
    j["signingBlock"] = std::move(block);
  }
  Json v1 = Json::array();
  for (const JarSigner& s : r.v1) {
    Json one;
    one["file"] = s.blockName;
    one["signatureFile"] = s.sigFileName.empty() ? Json(nullptr) : Json(s.sigFileName);
    if (s.signerIndex >= 0) one["signerCertificate"] = s.signerIndex + 1;
    if (!s.signerId.empty()) one["signerId"] = s.signerId;
    if (!s.digestAlgorithm.empty()) one["digestAlgorithm"] = s.digestAlgorithm;
    if (!s.signatureAlgorithm.empty()) one["signatureAlgorithm"] = s.signatureAlgorithm;
    if (!s.apkSigned.empty()) one["apkSigned"] = s.apkSigned;
    one["manifestDigests"] = s.sfDigests;
    one["certificates"] = CertificatesJson(s.certificates);
    if (!s.problem.empty()) one["problem"] = s.problem;
    v1.push_back(std::move(one));
  }
  j["v1"] = std::move(v1);
  if (!r.manifestProblem.empty()) j["manifestProblem"] = r.manifestProblem;
  j["v2"] = SchemeSignersJson(r.v2);
  if (!r.v2.problem.empty()) j["v2Problem"] = r.v2.problem;
  j["v3"] = SchemeSignersJson(r.v3);
  if (!r.v3.problem.empty()) j["v3Problem"] = r.v3.problem;
  j["v3.1"] = SchemeSignersJson(r.v31);
  if (!r.v31.problem.empty()) j["v3.1Problem"] = r.v31.problem;
  j["v4"] = V4Json(r);
  j["sourceStamp"] = StampJson(r.stamp);
  return j;
}

}  // namespace signing
