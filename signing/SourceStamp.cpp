#include "signing/SourceStamp.h"

#include <algorithm>

#include "common/ByteReader.h"
#include "common/Bytes.h"
#include "signing/SchemeCrypto.h"

namespace apkinfo {

namespace {

const char kStampEntry[] = "stamp-cert-sha256";
constexpr size_t kMaxStampEntry = 1024;

// A uint32-length-prefixed element as a child reader; false leaves r as it was.
bool ReadPrefixed(ByteReader& r, ByteReader* child) {
  const size_t at = r.Offset();
  uint32_t n = 0;
  if (!r.ReadLE32(&n) || !r.ReadSubReader(n, child)) {
    r.Rewind(at);
    return false;
  }
  return true;
}

Span SpanOf(const ByteReader& r) { return Span{r.UnsafeData(), r.Size()}; }

// The stamp's check failed for reason.
void Fail(StampReport* out, const std::string& reason) {
  out->check.status = SchemeStatus::kFailed;
  out->check.reason = reason;
}

// Encodes (number, bytes) pairs as the stamp signs them: a sequence of
// length-prefixed (uint32 number, length-prefixed bytes), by number.
std::vector<uint8_t> EncodeDigests(const std::map<uint32_t, std::vector<uint8_t>>& digests) {
  std::vector<uint8_t> out;
  for (const auto& d : digests) {
    bytes::AppendLE32(out, static_cast<uint32_t>(8 + d.second.size()));
    bytes::AppendLE32(out, d.first);
    bytes::AppendLE32Prefixed(out, d.second);
  }
  return out;
}

// Checks a sequence of (algorithm, signature) records over data with the
// stamp certificate's key: every record of a known algorithm must hold, and
// there must be one. Rejected when one does not hold; Malformed or
// Unsupported when a record does not read or none is of a known algorithm.
Status VerifySignatures(ByteReader records, const CertificateSummary& cert, Span data, const std::string& what) {
  int known = 0;
  while (!records.AtEnd()) {
    ByteReader record, signature;
    uint32_t algorithm = 0;
    if (!ReadPrefixed(records, &record) || !record.ReadLE32(&algorithm) || !ReadPrefixed(record, &signature))
      return Status::Malformed("a signature record over " + what + " is malformed");
    if (SignatureAlgorithmName(algorithm).empty()) continue;
    ++known;
    const Status verified =
        VerifySchemeSignature(algorithm, Span{cert.publicKey.data(), cert.publicKey.size()}, data, SpanOf(signature));
    if (!verified.ok()) {
      const std::string& problem = verified.message();
      // The bare "does not verify" of a signature that does not hold adds nothing.
      const bool detail = !problem.empty() && problem.find("does not verify") == std::string::npos;
      return Status::Rejected("the stamp signature over " + what + " does not verify" + (detail ? ": " + problem : ""));
    }
  }
  if (known == 0) return Status::Unsupported("the stamp has no signature of a known algorithm over " + what);
  return Status::Ok();
}

// The stamp key's lineage, as a v3 signer's is stored, each certificate
// summarised.
Status ReadStampLineage(const ByteReader& r, StampReport* out, CertificateCache* cache) {
  std::vector<StoredLineageNode> nodes;
  const Status read = ReadLineage(r.Rest(), &nodes, "stamp lineage");
  for (const StoredLineageNode& n : nodes)
    out->lineage.push_back(WithCertificate<CertificateSummary>(
        n, [cache](BlockBytes cert) { return cache->Get(cert.data, cert.size); }));
  return read;
}

// The second version: one length-prefixed signer: the certificate, the
// signed digests per scheme, the signed attributes, their signatures and
// (newer signers) the public key.
void ReadV2(Span value, const SchemeDigests& digests, bool verify, StampReport* out, CertificateCache* cache) {
  ByteReader outer(value.data, value.size), signer;
  ByteReader certificate, signedDigests, attributes, attributeSignatures, publicKey;
  if (!ReadPrefixed(outer, &signer) || !ReadPrefixed(signer, &certificate) ||
      !ReadPrefixed(signer, &signedDigests) || !ReadPrefixed(signer, &attributes) ||
      !ReadPrefixed(signer, &attributeSignatures)) {
    out->read = Status::Malformed("the stamp block's signer is malformed");
    return;
  }
  const bool hasKey = ReadPrefixed(signer, &publicKey);
  out->hasCertificate = true;
  out->certificate = cache->Get(certificate.UnsafeData(), certificate.Size());
  // The signed digests: (scheme, signatures over that scheme's digests).
  std::map<uint32_t, ByteReader> bySchemes;
  for (ByteReader list = signedDigests; !list.AtEnd();) {
    ByteReader entry, signatures;
    uint32_t scheme = 0;
    if (!ReadPrefixed(list, &entry) || !entry.ReadLE32(&scheme) || !ReadPrefixed(entry, &signatures)) {
      out->read = Status::Malformed("the stamp's signed digests are malformed");
      return;
    }
    out->signedSchemes.push_back(scheme);
    bySchemes.emplace(scheme, signatures);
  }
  // The attributes are one length-prefixed sequence of (ID, value).
  ByteReader attributeList, lineage;
  bool hasLineage = false;
  {
    ByteReader a = attributes;
    if (!ReadPrefixed(a, &attributeList)) {
      out->read = Status::Malformed("the stamp's signed attributes are malformed");
      return;
    }
    while (!attributeList.AtEnd()) {
      ByteReader attribute;
      uint32_t id = 0;
      if (!ReadPrefixed(attributeList, &attribute) || !attribute.ReadLE32(&id)) {
        out->read = Status::Malformed("a stamp attribute is malformed");
        return;
      }
      out->attributes.push_back(id);
      if (id != kStampLineageAttributeId) continue;
      // The value is the lineage itself, as in a v3 signer's attribute.
      lineage = attribute;
      hasLineage = true;
    }
  }
  if (hasLineage) {
    if (const Status read = ReadStampLineage(lineage, out, cache); !read.ok()) {
      out->read = read;
      return;
    }
  }
  if (!verify) return;
  if (!out->certificate.decoded.ok())
    return Fail(out, "the stamp certificate does not decode: " + out->certificate.decoded.message());
  if (hasKey && std::vector<uint8_t>(publicKey.UnsafeData(), publicKey.UnsafeData() + publicKey.Size()) !=
                    out->certificate.publicKey)
    return Fail(out, "the stamp's public key is not its certificate's");
  if (!out->hasEntry) return Fail(out, "the APK has a stamp block but no stamp-cert-sha256 entry");
  if (out->entrySHA256 != out->certificate.sha256)
    return Fail(out, "the stamp-cert-sha256 entry is not the SHA-256 of the stamp certificate");
  if (digests.empty()) return Fail(out, "the APK has no scheme digest for the stamp to sign");
  for (const auto& scheme : digests) {
    const std::string what = "the v" + std::to_string(scheme.first) + " digests";
    auto found = bySchemes.find(scheme.first);
    if (found == bySchemes.end()) return Fail(out, "the stamp signs no digest of v" + std::to_string(scheme.first));
    const std::vector<uint8_t> data = EncodeDigests(scheme.second);
    const Status verified = VerifySignatures(found->second, out->certificate, Span{data.data(), data.size()}, what);
    if (!verified.ok())
      return Fail(out, verified.message() + (verified.code() == Status::Code::kRejected
                                                 ? ": the stamp was made for another APK or the APK changed"
                                                 : ""));
  }
  if (const Status verified =
          VerifySignatures(attributeSignatures, out->certificate, SpanOf(attributes), "the stamp attributes");
      !verified.ok())
    return Fail(out, verified.message());
  if (!out->lineage.empty()) {
    if (const Status verified = VerifyLineage(out->lineage, out->certificate, "stamp lineage", "the stamp certificate");
        !verified.ok())
      return Fail(out, verified.message());
  }
  out->check.status = SchemeStatus::kVerified;
}

// The first version: one length-prefixed signer of the certificate and its
// signatures. Its certificate and entry are read; what it signs is not
// checked.
void ReadV1(Span value, bool verify, StampReport* out, CertificateCache* cache) {
  ByteReader outer(value.data, value.size), signer, certificate;
  if (!ReadPrefixed(outer, &signer) || !ReadPrefixed(signer, &certificate)) {
    out->read = Status::Malformed("the stamp block's signer is malformed");
    return;
  }
  out->hasCertificate = true;
  out->certificate = cache->Get(certificate.UnsafeData(), certificate.Size());
  if (!verify) return;
  if (!out->hasEntry) {
    Fail(out, "the APK has a stamp block but no stamp-cert-sha256 entry");
  } else if (out->entrySHA256 != out->certificate.sha256) {
    Fail(out, "the stamp-cert-sha256 entry is not the SHA-256 of the stamp certificate");
  } else {
    out->check.reason = "a stamp of the first version: its signatures are not checked";
  }
}

}  // namespace

uint32_t StampDigestOf(uint32_t signatureAlgorithm) {
  switch (ContentDigestOf(signatureAlgorithm)) {
    case ContentDigestKind::kChunkedSHA256: return kStampDigestChunkedSHA256;
    case ContentDigestKind::kChunkedSHA512: return kStampDigestChunkedSHA512;
    case ContentDigestKind::kVerity: return kStampDigestVerity;
    default: return 0;
  }
}

StampReport ReadSourceStamp(ByteSource& source, const APKLayout& layout, const SigningBlock* block,
                            const SchemeDigests& digests, bool verify, CertificateCache* cache) {
  StampReport out;
  for (const APKEntry& e : layout.entries) {
    if (e.name != kStampEntry) continue;
    out.hasEntry = true;
    std::vector<uint8_t> bytes;
    if (ReadEntryBytes(source, e, kMaxStampEntry, &bytes).ok()) out.entrySHA256 = HexOf(bytes.data(), bytes.size());
    break;
  }
  Span value;
  if (block != nullptr && block->Find(kSourceStampV2Id, &value)) {
    out.blockVersion = 2;
    ReadV2(value, digests, verify, &out, cache);
  } else if (block != nullptr && block->Find(kSourceStampV1Id, &value)) {
    out.blockVersion = 1;
    ReadV1(value, verify, &out, cache);
  } else if (out.hasEntry && verify) {
    Fail(&out, "the APK has a stamp-cert-sha256 entry but no stamp block");
  }
  if (!out.read.ok() && verify) Fail(&out, out.read.message());
  if (out.check.status == SchemeStatus::kAbsent && (out.blockVersion != 0 || out.hasEntry))
    out.check.status = SchemeStatus::kNotChecked;
  return out;
}

}  // namespace apkinfo

