#include "android/SigningBlock.h"

#include <string.h>

#include <set>

#include "cert/DER.h"
#include "common/ByteReader.h"
#include "common/Diagnostics.h"
#include "common/MD5.h"

namespace android {

namespace {

const char kMagic[16] = {'A', 'P', 'K', ' ', 'S', 'i', 'g', ' ', 'B', 'l', 'o', 'c', 'k', ' ', '4', '2'};
// The second size field and the magic; a block holds at least these.
constexpr uint64_t kFooterSize = 24;

// Reads a length-prefixed sequence of length-prefixed items into items.
bool ReadSequence(BlockBytes outer, std::vector<BlockBytes>* items, const char* what, std::string* why) {
  ByteReader r(outer);
  while (!r.AtEnd()) {
    BlockBytes item;
    if (!r.ReadLE32Prefixed(&item)) {
      *why = std::string(what) + " " + std::to_string(items->size() + 1) + ": its length runs past the " +
             std::to_string(r.Remaining()) + " bytes left";
      return false;
    }
    items->push_back(item);
  }
  return true;
}

// {u32 id, length-prefixed bytes} records, as digests and signatures are stored.
bool ReadAlgorithmRecords(BlockBytes outer, std::vector<AlgorithmBytes>* out, const char* what, std::string* why) {
  std::vector<BlockBytes> items;
  if (!ReadSequence(outer, &items, what, why)) return false;
  for (const BlockBytes& item : items) {
    ByteReader r(item);
    AlgorithmBytes record;
    if (!r.ReadLE32(&record.algorithm) || !r.ReadLE32Prefixed(&record.bytes)) {
      *why = std::string(what) + " " + std::to_string(out->size() + 1) + " is malformed";
      return false;
    }
    out->push_back(record);
  }
  return true;
}

void ReadLineage(BlockBytes value, BlockSigner* signer) {
  ByteReader r(value);
  uint32_t version = 0;
  if (!r.ReadLE32(&version)) {
    signer->lineageProblem = "the lineage has no version";
    return;
  }
  if (version != 1) {
    signer->lineageProblem = "lineage version " + std::to_string(version);
    return;
  }
  while (!r.AtEnd()) {
    const size_t n = signer->lineage.size() + 1;
    BlockBytes node;
    LineageNode entry;
    if (!r.ReadLE32Prefixed(&node)) {
      signer->lineageProblem = "lineage node " + std::to_string(n) + " runs past the attribute";
      return;
    }
    ByteReader nr(node);
    if (!nr.ReadLE32Prefixed(&entry.signedData) || !nr.ReadLE32(&entry.flags) || !nr.ReadLE32(&entry.childAlgorithm) ||
        !nr.ReadLE32Prefixed(&entry.signature)) {
      signer->lineageProblem = "lineage node " + std::to_string(n) + " is malformed";
      return;
    }
    ByteReader sr(entry.signedData);
    if (!sr.ReadLE32Prefixed(&entry.certificate) || !sr.ReadLE32(&entry.signatureAlgorithm)) {
      signer->lineageProblem = "the signed data of lineage node " + std::to_string(n) + " is malformed";
      return;
    }
    signer->lineage.push_back(entry);
  }
  if (signer->lineage.empty()) signer->lineageProblem = "the lineage has no certificate";
}

// One signer record; problem set when it does not parse.
void ReadSigner(BlockBytes record, bool withSdkRange, BlockSigner* s) {
  ByteReader r(record);
  BlockBytes signatures;
  if (!r.ReadLE32Prefixed(&s->signedData)) {
    s->problem = "the signed data runs past the signer record";
    return;
  }
  if (withSdkRange && (!r.ReadLE32(&s->minSdk) || !r.ReadLE32(&s->maxSdk))) {
    s->problem = "the signer record ends inside its SDK range";
    return;
  }
  s->hasSdkRange = withSdkRange;
  if (!r.ReadLE32Prefixed(&signatures)) {
    s->problem = "the signatures run past the signer record";
    return;
  }
  if (!r.ReadLE32Prefixed(&s->publicKey)) {
    s->problem = "the public key runs past the signer record";
    return;
  }
  if (!r.AtEnd()) {
    s->problem = std::to_string(r.Remaining()) + " bytes after the public key";
    return;
  }
  if (!ReadAlgorithmRecords(signatures, &s->signatures, "signature", &s->problem)) return;

  ByteReader d(s->signedData);
  BlockBytes digests, certificates, attributes;
  if (!d.ReadLE32Prefixed(&digests) || !d.ReadLE32Prefixed(&certificates)) {
    s->problem = "the signed data's digests or certificates run past it";
    return;
  }
  if (withSdkRange && (!d.ReadLE32(&s->signedMinSdk) || !d.ReadLE32(&s->signedMaxSdk))) {
    s->problem = "the signed data ends inside its SDK range";
    return;
  }
  if (!d.ReadLE32Prefixed(&attributes)) {
    s->problem = "the signed data's additional attributes run past it";
    return;
  }
  if (!ReadAlgorithmRecords(digests, &s->digests, "digest", &s->problem)) return;
  if (!ReadSequence(certificates, &s->certificates, "certificate", &s->problem)) return;
  std::vector<BlockBytes> attrs;
  if (!ReadSequence(attributes, &attrs, "attribute", &s->problem)) return;
  for (const BlockBytes& a : attrs) {
    ByteReader ar(a);
    AttributeValue attribute;
    if (!ar.ReadLE32(&attribute.id)) {
      s->problem = "attribute " + std::to_string(s->attributes.size() + 1) + " has no ID";
      return;
    }
    attribute.value = ar.Rest();
    s->attributes.push_back(attribute);
    if (withSdkRange && attribute.id == kProofOfRotationId) ReadLineage(attribute.value, s);
  }
  if (s->signatures.empty()) s->problem = "no signatures";
  else if (s->certificates.empty()) s->problem = "no certificates";
  else if (s->publicKey.Empty()) s->problem = "no public key";
}

// Whether b is one DER element with a definite length in its shortest form
// (a certificate is a SEQUENCE) and nothing after it: what a certificate
// reader that takes DER accepts as the outline of one.
bool IsOneDERSequence(BlockBytes b) {
  if (b.size > UINT32_MAX) return false;  // more than the MD5 takes; no certificate is near it
  return IsOneMinimalDERElement(b, kDERSequence);
}

}  // namespace

std::string PairName(uint32_t id) {
  switch (id) {
    case kV2SchemeId: return "v2";
    case kV3SchemeId: return "v3";
    case kV31SchemeId: return "v3.1";
    case kVerityPaddingId: return "verity padding";
    case kSourceStampV1Id: return "source stamp v1";
    case kSourceStampV2Id: return "source stamp";
    default: return std::string();
  }
}

bool SigningBlock::Find(uint32_t id, BlockBytes* value) const {
  for (const BlockPair& p : pairs) {
    if (p.id != id) continue;
    *value = BlockBytes{bytes.data() + (p.offset - offset), static_cast<size_t>(p.size)};
    return true;
  }
  return false;
}

BlockStatus ReadSigningBlock(ByteSource& source, uint64_t cdOffset, SigningBlock* out, std::string* why,
                             uint64_t limit) {
  // The footer: the block's size, then the magic.
  uint8_t footer[kFooterSize];
  ByteReader footerFields(footer, sizeof footer);
  uint64_t sizeInFooter = 0;
  const uint8_t* magic = nullptr;
  if (cdOffset < kFooterSize + 8 || !source.ReadAt(cdOffset - kFooterSize, footer, sizeof footer) ||
      !footerFields.ReadLE64(&sizeInFooter) || !footerFields.ReadView(sizeof kMagic, &magic) ||
      memcmp(magic, kMagic, sizeof kMagic) != 0)
    return BlockStatus::kAbsent;
  // The size counts everything after the first size field.
  if (sizeInFooter < kFooterSize || sizeInFooter > cdOffset - 8) {
    *why = "the size in its footer (" + std::to_string(sizeInFooter) + ") is below 24 or reaches before the file's start (" +
           "the directory is at " + HexText(cdOffset) + ")";
    return BlockStatus::kUnreadable;
  }
  const uint64_t total = sizeInFooter + 8;
  const uint64_t start = cdOffset - total;
  uint8_t header[8];
  ByteReader headerFields(header, sizeof header);
  uint64_t sizeInHeader = 0;
  if (!source.ReadAt(start, header, sizeof header) || !headerFields.ReadLE64(&sizeInHeader)) {
    *why = "its first size field cannot be read";
    return BlockStatus::kUnreadable;
  }
  if (sizeInHeader != sizeInFooter) {
    *why = "its two size fields disagree (" + std::to_string(sizeInHeader) + " at " + HexText(start) + ", " +
           std::to_string(sizeInFooter) + " in the footer)";
    return BlockStatus::kUnreadable;
  }
  if (total > limit || total > SIZE_MAX) {
    *why = "its " + std::to_string(total) + " bytes are more than the " + std::to_string(limit) + " read";
    return BlockStatus::kUnreadable;
  }
  out->offset = start;
  out->size = total;
  out->bytes.resize(static_cast<size_t>(total));
  if (!source.ReadAt(start, out->bytes.data(), out->bytes.size())) {
    *why = "it cannot be read";
    return BlockStatus::kUnreadable;
  }
  // The pairs lie between the first size field and the footer.
  ByteReader r(out->bytes.data() + 8, out->bytes.size() - 8 - kFooterSize);
  std::set<uint32_t> seen;
  while (!r.AtEnd()) {
    const size_t at = r.Offset() + 8;
    const size_t n = out->pairs.size() + 1;
    uint64_t length = 0;
    if (!r.ReadLE64(&length)) {
      *why = "pair " + std::to_string(n) + " at " + HexText(start + at) + ": " + std::to_string(r.Remaining()) +
             " bytes, too few for its length field";
      return BlockStatus::kUnreadable;
    }
    if (length < 4 || length > r.Remaining()) {
      *why = "pair " + std::to_string(n) + " at " + HexText(start + at) + ": length " + std::to_string(length) +
             (length < 4 ? ", too short for its ID" : ", past the " + std::to_string(r.Remaining()) + " bytes left");
      return BlockStatus::kUnreadable;
    }
    uint32_t id = 0;
    const uint8_t* value = nullptr;
    if (!r.ReadLE32(&id) || !r.ReadView(static_cast<size_t>(length - 4), &value)) return BlockStatus::kUnreadable;
    BlockPair pair;
    pair.id = id;
    pair.offset = start + static_cast<uint64_t>(value - out->bytes.data());
    pair.size = length - 4;
    if (!seen.insert(id).second)
      out->irregularities.push_back("ID " + HexText(id) + " stored again as pair " + std::to_string(n) +
                                    "; the first is used");
    out->pairs.push_back(pair);
  }
  return BlockStatus::kFound;
}

Status ReadBlockSigners(BlockBytes value, bool withSdkRange, std::vector<BlockSigner>* out, size_t maxSigners) {
  ByteReader r(value);
  BlockBytes sequence;
  if (!r.ReadLE32Prefixed(&sequence)) return Status::Malformed("the signer sequence runs past the value");
  std::vector<BlockBytes> records;
  std::string why;
  if (!ReadSequence(sequence, &records, "signer", &why)) return Status::Malformed(why);
  if (records.empty()) return Status::Malformed("no signers");
  if (records.size() > maxSigners)
    return Status::TooLarge(std::to_string(records.size()) + " signers, more than the " + std::to_string(maxSigners) +
                            " read");
  for (const BlockBytes& record : records) {
    BlockSigner signer;
    ReadSigner(record, withSdkRange, &signer);
    out->push_back(std::move(signer));
  }
  return Status::Ok();
}

Status ReadIdentitySigners(const SigningBlock& block, std::vector<IdentitySigner>* out) {
  std::string reasons;
  BlockBytes unused;
  const bool hasV3 = block.Find(kV3SchemeId, &unused);
  for (const uint32_t scheme : {kV2SchemeId, kV3SchemeId, kV31SchemeId}) {
    BlockBytes value;
    if (!block.Find(scheme, &value)) continue;
    const std::string label = PairName(scheme);
    if (scheme == kV31SchemeId && !hasV3) {
      reasons += (reasons.empty() ? "" : "; ") + label + ": no v3 beside it";
      continue;
    }
    std::vector<BlockSigner> signers;
    const Status read = ReadBlockSigners(value, scheme != kV2SchemeId, &signers, kMaxBlockSigners);
    if (!read.ok()) {
      reasons += (reasons.empty() ? "" : "; ") + label + ": " + read.message();
      continue;
    }
    std::string problem;
    std::vector<IdentitySigner> found;
    for (size_t i = 0; i < signers.size(); ++i) {
      const BlockSigner& s = signers[i];
      const std::string which = label + " signer " + std::to_string(i + 1) + ": ";
      if (s.problem.empty() && !s.lineageProblem.empty()) problem = which + s.lineageProblem;
      if (!s.problem.empty()) problem = which + s.problem;
      if (!s.problem.empty() || !s.lineageProblem.empty()) continue;
      IdentitySigner one;
      one.scheme = scheme;
      one.number = i + 1;
      one.fromLineage = !s.lineage.empty();
      const BlockBytes certificate = one.fromLineage ? s.lineage.front().certificate : s.certificates.front();
      if (!IsOneDERSequence(certificate)) {
        problem = which + (one.fromLineage ? "the lineage's first certificate" : "the first certificate") +
                  " is not one DER element";
        continue;
      }
      uint8_t md5[16];
      char hex[33] = {0};
      MD5Digest(certificate.data, static_cast<uint32_t>(certificate.size), md5);
      DigestToHex(md5, hex);
      one.certDigest.assign(hex, 32);
      found.push_back(std::move(one));
    }
    if (!found.empty()) {
      *out = std::move(found);
      return Status::Ok();
    }
    reasons += (reasons.empty() ? "" : "; ") + problem;
  }
  return Status::Malformed(reasons.empty() ? "no v2, v3 or v3.1 pair" : reasons);
}

}  // namespace android
