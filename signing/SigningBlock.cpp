#include "signing/SigningBlock.h"

#include <string.h>

#include <set>

#include "common/Bytes.h"
#include "common/Diagnostics.h"

namespace signing {

namespace {

const char kMagic[16] = {'A', 'P', 'K', ' ', 'S', 'i', 'g', ' ', 'B', 'l', 'o', 'c', 'k', ' ', '4', '2'};
// Both size fields and the magic; a block holds at least these.
constexpr uint64_t kFooterSize = 24;

// Reads a length-prefixed sequence of length-prefixed items into items.
bool ReadSequence(Span outer, std::vector<Span>* items, const char* what, std::string* why) {
  SpanCursor c(outer);
  while (!c.AtEnd()) {
    Span item;
    if (!c.ReadPrefixed(&item)) {
      *why = std::string(what) + " " + std::to_string(items->size() + 1) + ": its length runs past the " +
             std::to_string(c.Remaining()) + " bytes left";
      return false;
    }
    items->push_back(item);
  }
  return true;
}

// {u32 id, length-prefixed bytes} records, as digests and signatures are stored.
bool ReadAlgorithmRecords(Span outer, std::vector<AlgorithmBytes>* out, const char* what, std::string* why) {
  std::vector<Span> items;
  if (!ReadSequence(outer, &items, what, why)) return false;
  for (const Span& item : items) {
    SpanCursor c(item);
    AlgorithmBytes record;
    if (!c.ReadU32(&record.algorithm) || !c.ReadPrefixed(&record.bytes)) {
      *why = std::string(what) + " " + std::to_string(out->size() + 1) + " is malformed";
      return false;
    }
    out->push_back(record);
  }
  return true;
}

CertificateSummary Summary(Span cert, CertificateCache* cache) {
  return cache != nullptr ? cache->Get(cert.data, cert.size) : SummarizeCertificate(cert.data, cert.size);
}

void ReadLineage(Span value, BlockSigner* signer, CertificateCache* cache) {
  SpanCursor c(value);
  uint32_t version = 0;
  if (!c.ReadU32(&version)) {
    signer->lineageProblem = "the lineage has no version";
    return;
  }
  if (version != 1) {
    signer->lineageProblem = "lineage version " + std::to_string(version);
    return;
  }
  while (!c.AtEnd()) {
    const size_t n = signer->lineage.size() + 1;
    Span node, signedData, certificate;
    LineageNode entry;
    if (!c.ReadPrefixed(&node)) {
      signer->lineageProblem = "lineage node " + std::to_string(n) + " runs past the attribute";
      return;
    }
    SpanCursor nc(node);
    if (!nc.ReadPrefixed(&signedData) || !nc.ReadU32(&entry.flags) || !nc.ReadU32(&entry.childAlgorithm) ||
        !nc.ReadPrefixed(&entry.signature)) {
      signer->lineageProblem = "lineage node " + std::to_string(n) + " is malformed";
      return;
    }
    SpanCursor sc(signedData);
    if (!sc.ReadPrefixed(&certificate) || !sc.ReadU32(&entry.signatureAlgorithm)) {
      signer->lineageProblem = "the signed data of lineage node " + std::to_string(n) + " is malformed";
      return;
    }
    entry.signedData = signedData;
    entry.certificate = Summary(certificate, cache);
    signer->lineage.push_back(std::move(entry));
  }
  if (signer->lineage.empty()) signer->lineageProblem = "the lineage has no certificate";
}

// One signer record; problem set when it does not parse.
void ReadSigner(Span record, bool withSdkRange, BlockSigner* s, CertificateCache* cache) {
  SpanCursor c(record);
  Span signatures;
  if (!c.ReadPrefixed(&s->signedData)) {
    s->problem = "the signed data runs past the signer record";
    return;
  }
  if (withSdkRange && (!c.ReadU32(&s->minSdk) || !c.ReadU32(&s->maxSdk))) {
    s->problem = "the signer record ends inside its SDK range";
    return;
  }
  s->hasSdkRange = withSdkRange;
  if (!c.ReadPrefixed(&signatures)) {
    s->problem = "the signatures run past the signer record";
    return;
  }
  if (!c.ReadPrefixed(&s->publicKey)) {
    s->problem = "the public key runs past the signer record";
    return;
  }
  if (!c.AtEnd()) {
    s->problem = std::to_string(c.Remaining()) + " bytes after the public key";
    return;
  }
  if (!ReadAlgorithmRecords(signatures, &s->signatures, "signature", &s->problem)) return;

  SpanCursor d(s->signedData);
  Span digests, certificates, attributes;
  if (!d.ReadPrefixed(&digests) || !d.ReadPrefixed(&certificates)) {
    s->problem = "the signed data's digests or certificates run past it";
    return;
  }
  if (withSdkRange && (!d.ReadU32(&s->signedMinSdk) || !d.ReadU32(&s->signedMaxSdk))) {
    s->problem = "the signed data ends inside its SDK range";
    return;
  }
  if (!d.ReadPrefixed(&attributes)) {
    s->problem = "the signed data's additional attributes run past it";
    return;
  }
  if (!ReadAlgorithmRecords(digests, &s->digests, "digest", &s->problem)) return;
  std::vector<Span> certs;
  if (!ReadSequence(certificates, &certs, "certificate", &s->problem)) return;
  for (const Span& cert : certs) s->certificates.push_back(Summary(cert, cache));
  std::vector<Span> attrs;
  if (!ReadSequence(attributes, &attrs, "attribute", &s->problem)) return;
  for (const Span& a : attrs) {
    SpanCursor ac(a);
    AttributeValue attribute;
    if (!ac.ReadU32(&attribute.id)) {
      s->problem = "attribute " + std::to_string(s->attributes.size() + 1) + " has no ID";
      return;
    }
    ac.ReadBytes(ac.Remaining(), &attribute.value);
    s->attributes.push_back(attribute);
    if (withSdkRange && attribute.id == kProofOfRotationId) ReadLineage(attribute.value, s, cache);
  }
  if (s->signatures.empty()) s->problem = "no signatures";
  else if (s->certificates.empty()) s->problem = "no certificates";
  else if (s->publicKey.Empty()) s->problem = "no public key";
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

bool SigningBlock::Find(uint32_t id, Span* value) const {
  for (const BlockPair& p : pairs) {
    if (p.id != id) continue;
    *value = Span{bytes.data() + (p.offset - offset), static_cast<size_t>(p.size)};
    return true;
  }
  return false;
}

BlockStatus ReadSigningBlock(ByteSource& source, const ApkLayout& layout, SigningBlock* out, std::string* why) {
  const uint64_t cdOffset = layout.cdOffset;
  uint8_t footer[kFooterSize];
  if (cdOffset < kFooterSize + 8 || !source.ReadAt(cdOffset - kFooterSize, footer, sizeof footer) ||
      memcmp(footer + 8, kMagic, sizeof kMagic) != 0)
    return BlockStatus::kAbsent;
  const uint64_t sizeInFooter = bytes::LoadLE64(footer);
  // The size counts everything after the first size field.
  if (sizeInFooter < kFooterSize || sizeInFooter > cdOffset - 8) {
    *why = "the size in its footer (" + std::to_string(sizeInFooter) + ") is below 24 or reaches before the file's start (" +
           "the directory is at " + HexText(cdOffset) + ")";
    return BlockStatus::kUnreadable;
  }
  const uint64_t total = sizeInFooter + 8;
  const uint64_t start = cdOffset - total;
  uint8_t header[8];
  if (!source.ReadAt(start, header, sizeof header)) {
    *why = "its first size field cannot be read";
    return BlockStatus::kUnreadable;
  }
  const uint64_t sizeInHeader = bytes::LoadLE64(header);
  if (sizeInHeader != sizeInFooter) {
    *why = "its two size fields disagree (" + std::to_string(sizeInHeader) + " at " + HexText(start) + ", " +
           std::to_string(sizeInFooter) + " in the footer)";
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
  SpanCursor c(Span{out->bytes.data() + 8, out->bytes.size() - 8 - kFooterSize});
  std::set<uint32_t> seen;
  while (!c.AtEnd()) {
    const size_t at = c.Offset() + 8;
    const size_t n = out->pairs.size() + 1;
    uint64_t length = 0;
    if (!c.ReadU64(&length)) {
      *why = "pair " + std::to_string(n) + " at " + HexText(start + at) + ": " + std::to_string(c.Remaining()) +
             " bytes, too few for its length field";
      return BlockStatus::kUnreadable;
    }
    if (length < 4 || length > c.Remaining()) {
      *why = "pair " + std::to_string(n) + " at " + HexText(start + at) + ": length " + std::to_string(length) +
             (length < 4 ? ", too short for its ID" : ", past the " + std::to_string(c.Remaining()) + " bytes left");
      return BlockStatus::kUnreadable;
    }
    uint32_t id = 0;
    Span value;
    c.ReadU32(&id);
    c.ReadBytes(static_cast<size_t>(length - 4), &value);
    BlockPair pair;
    pair.id = id;
    pair.offset = start + static_cast<uint64_t>(value.data - out->bytes.data());
    pair.size = value.size;
    if (!seen.insert(id).second)
      out->irregularities.push_back("ID " + HexText(id) + " stored again as pair " + std::to_string(n) +
                                    "; the first is used");
    out->pairs.push_back(pair);
  }
  return BlockStatus::kFound;
}

bool ReadBlockSigners(Span value, bool withSdkRange, std::vector<BlockSigner>* out, std::string* why,
                      CertificateCache* cache) {
  SpanCursor c(value);
  Span sequence;
  if (!c.ReadPrefixed(&sequence)) {
    *why = "the signer sequence runs past the value";
    return false;
  }
  std::vector<Span> records;
  if (!ReadSequence(sequence, &records, "signer", why)) return false;
  if (records.empty()) {
    *why = "no signers";
    return false;
  }
  for (const Span& record : records) {
    BlockSigner signer;
    ReadSigner(record, withSdkRange, &signer, cache);
    out->push_back(std::move(signer));
  }
  return true;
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
