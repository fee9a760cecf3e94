#include "signing/SigningJSON.h"

#include <stdio.h>

#include <algorithm>

#include "signing/SchemeCrypto.h"

namespace apkinfo {

namespace {

using JSON = nlohmann::ordered_json;

// The first kMaxListedSignerRecords of records; *notListed gets how many more there are.
JSON AlgorithmsJSON(const std::vector<AlgorithmBytes>& records, size_t* notListed) {
  JSON out = JSON::array();
  *notListed = records.size() - std::min(records.size(), kMaxListedSignerRecords);
  for (size_t i = 0; i < records.size() - *notListed; ++i) {
    const AlgorithmBytes& a = records[i];
    JSON one;
    one["algorithm"] = IdText(a.algorithm, 4);
    const std::string name = SignatureAlgorithmName(a.algorithm);
    if (!name.empty()) one["name"] = name;
    out.push_back(std::move(one));
  }
  return out;
}

JSON CertificatesJSON(const std::vector<CertificateSummary>& certs) {
  JSON out = JSON::array();
  for (const CertificateSummary& c : certs) out.push_back(CertificateJSON(c));
  return out;
}

JSON BlockSignerJSON(const BlockSigner& s) {
  JSON j;
  if (s.hasSDKRange) {
    j["minSdk"] = s.minSDK;
    j["maxSdk"] = s.maxSDK;
  }
  size_t notListed = 0;
  j["signatures"] = AlgorithmsJSON(s.signatures, &notListed);
  if (notListed > 0) j["signaturesNotListed"] = notListed;
  j["digests"] = AlgorithmsJSON(s.digests, &notListed);
  if (notListed > 0) j["digestsNotListed"] = notListed;
  j["certificates"] = CertificatesJSON(s.certificates);
  if (!s.publicKey.Empty()) {
    const std::vector<uint8_t> d = DigestBytes("SHA256", s.publicKey.data, s.publicKey.size);
    j["publicKeySha256"] = HexOf(d.data(), d.size());
  }
  JSON attributes = JSON::array();
  for (size_t i = 0; i < s.attributes.size() && i < kMaxListedSignerRecords; ++i) {
    JSON one;
    one["id"] = IdText(s.attributes[i].id);
    one["size"] = s.attributes[i].value.size;
    attributes.push_back(std::move(one));
  }
  j["attributes"] = std::move(attributes);
  if (s.attributes.size() > kMaxListedSignerRecords)
    j["attributesNotListed"] = s.attributes.size() - kMaxListedSignerRecords;
  if (!s.lineage.empty() || !s.lineageRead.ok()) {
    JSON lineage = JSON::array();
    for (const LineageNode& n : s.lineage) {
      JSON one;
      one["flags"] = n.flags;
      if (n.signatureAlgorithm != 0) one["signedWith"] = IdText(n.signatureAlgorithm, 4);
      one["certificate"] = CertificateJSON(n.certificate);
      lineage.push_back(std::move(one));
    }
    j["lineage"] = std::move(lineage);
    if (!s.lineageRead.ok()) j["lineageProblem"] = s.lineageRead.message();
  }
  if (!s.recordRead.ok()) j["problem"] = s.recordRead.message();
  return j;
}

JSON SchemeJSON(const SchemeResult& r) {
  JSON j;
  j["status"] = SchemeStatusText(r.status);
  j["usedByAndroid"] = r.usedByAndroid;
  if (!r.reason.empty()) j["reason"] = r.reason;
  return j;
}

JSON SchemeSignersJSON(const SchemeSigners& s) {
  JSON out = JSON::array();
  for (const BlockSigner& b : s.signers) out.push_back(BlockSignerJSON(b));
  return out;
}

JSON V4JSON(const SigningReport& r) {
  if (r.v4File.empty()) return nullptr;
  JSON j;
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
    j["certificate"] = CertificateJSON(SummarizeCertificate(v.certificate.data(), v.certificate.size()));
    j["additionalDataSize"] = v.additionalData.size();
    j["merkleTreeSize"] = v.hasMerkleTree ? JSON(v.merkleTreeSize) : JSON(nullptr);
  }
  return j;
}

JSON StampJSON(const StampReport& s) {
  if (s.blockVersion == 0 && !s.hasEntry) return nullptr;
  JSON j;
  j["blockVersion"] = s.blockVersion == 0 ? JSON(nullptr) : JSON(s.blockVersion);
  j["certSha256Entry"] = s.hasEntry ? JSON(s.entrySHA256) : JSON(nullptr);
  if (s.hasCertificate) j["certificate"] = CertificateJSON(s.certificate);
  j["signedSchemes"] = s.signedSchemes;
  JSON attributes = JSON::array();
  for (uint32_t id : s.attributes) attributes.push_back(IdText(id));
  j["attributes"] = std::move(attributes);
  if (!s.lineage.empty()) {
    JSON lineage = JSON::array();
    for (const LineageNode& n : s.lineage) lineage.push_back(CertificateJSON(n.certificate));
    j["lineage"] = std::move(lineage);
  }
  j["status"] = SchemeStatusText(s.check.status);
  if (!s.check.reason.empty()) j["reason"] = s.check.reason;
  if (!s.read.ok()) j["problem"] = s.read.message();
  return j;
}

}  // namespace

std::string IdText(uint32_t id, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*x", digits, id);
  return text;
}

JSON CertificateJSON(const CertificateSummary& c) {
  JSON j;
  if (c.decoded.ok()) {
    j["subject"] = c.subject;
    j["issuer"] = c.issuer;
    j["serial"] = c.serial;
    j["notBefore"] = c.notBefore;
    j["notAfter"] = c.notAfter;
    j["keyAlgorithm"] = c.keyAlgorithm;
    j["keySize"] = c.keyBits;
    if (!c.curve.empty()) j["curve"] = c.curve;
  } else {
    j["problem"] = c.decoded.message();
  }
  j["md5"] = c.md5;
  j["sha1"] = c.sha1;
  j["sha256"] = c.sha256;
  if (!c.publicKeySHA256.empty()) j["publicKeySha256"] = c.publicKeySHA256;
  if (!c.minimalDER.ok()) j["notMinimalDer"] = c.minimalDER.message();
  return j;
}

JSON SigningJSON(const SigningReport& r) {
  JSON j;
  if (!r.error.empty()) {
    j["error"] = r.error;
    if (!r.errorDetail.empty()) j["errorDetail"] = r.errorDetail;
    return j;
  }
  j["minSdk"] = r.minSDK;
  j["targetSdk"] = r.targetSDK;
  j["minSdkSource"] = r.minSDKSource;
  j["verdict"] = r.verdict;
  if (!r.verdictReason.empty()) j["reason"] = r.verdictReason;
  JSON schemes;
  schemes["v1"] = SchemeJSON(r.v1Result);
  schemes["v2"] = SchemeJSON(r.v2Result);
  schemes["v3"] = SchemeJSON(r.v3Result);
  schemes["v3.1"] = SchemeJSON(r.v31Result);
  schemes["v4"] = SchemeJSON(r.v4Result);
  j["schemes"] = std::move(schemes);
  if (r.blockStatus() == BlockStatus::kAbsent) {
    j["signingBlock"] = nullptr;
  } else {
    JSON block;
    if (r.blockStatus() == BlockStatus::kFound) {
      block["offset"] = r.block.offset;
      block["size"] = r.block.size;
      JSON pairs = JSON::array();
      for (const BlockPair& p : r.block.pairs) {
        JSON one;
        one["id"] = IdText(p.id);
        const std::string name = PairName(p.id);
        if (!name.empty()) one["name"] = name;
        one["size"] = p.size;
        pairs.push_back(std::move(one));
      }
      block["pairs"] = std::move(pairs);
      if (r.block.pairCount > r.block.pairs.size()) block["pairsNotListed"] = r.block.pairCount - r.block.pairs.size();
    } else {
      block["problem"] = r.blockRead.message();
    }
    j["signingBlock"] = std::move(block);
  }
  JSON v1 = JSON::array();
  for (const JarSigner& s : r.v1) {
    JSON one;
    one["file"] = s.blockName;
    one["signatureFile"] = s.sigFileName.empty() ? JSON(nullptr) : JSON(s.sigFileName);
    if (s.signerIndex >= 0) one["signerCertificate"] = s.signerIndex + 1;
    if (!s.signerId.empty()) one["signerId"] = s.signerId;
    if (!s.digestAlgorithm.empty()) one["digestAlgorithm"] = s.digestAlgorithm;
    if (!s.signatureAlgorithm.empty()) one["signatureAlgorithm"] = s.signatureAlgorithm;
    if (!s.apkSigned.empty()) one["apkSigned"] = s.apkSigned;
    one["manifestDigests"] = s.sfDigests;
    one["certificates"] = CertificatesJSON(s.certificates);
    if (!s.read.ok()) one["problem"] = s.read.message();
    v1.push_back(std::move(one));
  }
  j["v1"] = std::move(v1);
  if (!r.manifestRead.ok()) j["manifestProblem"] = r.manifestRead.message();
  j["v2"] = SchemeSignersJSON(r.v2);
  if (!r.v2.valueRead.ok()) j["v2Problem"] = r.v2.valueRead.message();
  j["v3"] = SchemeSignersJSON(r.v3);
  if (!r.v3.valueRead.ok()) j["v3Problem"] = r.v3.valueRead.message();
  j["v3.1"] = SchemeSignersJSON(r.v31);
  if (!r.v31.valueRead.ok()) j["v3.1Problem"] = r.v31.valueRead.message();
  j["v4"] = V4JSON(r);
  j["sourceStamp"] = StampJSON(r.stamp);
  return j;
}

}  // namespace apkinfo

