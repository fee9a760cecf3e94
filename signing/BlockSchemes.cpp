/*
 * Reads the v2, v3 and v3.1 signatures out of an APK's signing block and verifies them signer by
 * signer. Read fills the shared report and the presence flags, and the other methods work from
 * those, so it has to run first. ReportStripping and Precheck do no cryptography: one records
 * anomalies, the other returns the first read failure. Verify walks a scheme's signers, picks an
 * SDK for each and hands it to VerifySigner, then checks what the schemes claim about one another.
 * The APK's content digests are computed on first need and kept for later signers and schemes.
 */
#include "signing/BlockSchemes.h"

#include <algorithm>

#include "common/AnomalyCodes.h"
#include "common/Bytes.h"
#include "signing/SchemeCrypto.h"

namespace apkinfo {

namespace {

// At most this many signers per scheme (Android's limit).
constexpr size_t kMaxSigners = kMaxBlockSigners;
// A v3 signer's additional attribute: key rotation from this SDK on, in a
// v3.1 block (uint32).
constexpr uint32_t kRotationMinSDKId = 0x559f8b02;

// The first SDK at which Android accepts a block signature algorithm: the
// verity ones from 28 (Android 9), the others from 24 (Android 7.0, v2).
int AlgorithmMinSDK(uint32_t algorithm) {
  switch (algorithm) {
    case 0x0421: case 0x0423: case 0x0425: return 28;
    // Unknown algorithms land here too, but VerifySigner skips those before it asks.
    default: return 24;
  }
}

}  // namespace

// Leaves the report and the presence flag untouched when the block has no entry for the scheme.
// Faults found while parsing become anomalies here and stay in the stored statuses, which Precheck
// and Verify later turn into results.
void BlockSchemes::ReadSchemeValue(Scheme scheme) {
  SigningReport& r = c_.report;
  Span value;
  if (!r.block.Find(BlockSchemeId(scheme), &value)) return;
  // Set before parsing, so a scheme whose value does not read still counts as present. The
  // stripping checks ask whether the entry is there, not whether it is valid.
  c_.present.has[Index(scheme)] = true;
  SchemeSigners* out = r.Signers(scheme);
  const std::string where = BlockWhere(r) + ", " + SchemeName(scheme);
  out->valueRead = ReadBlockSigners(value, scheme != Scheme::kV2, &out->signers, &c_.certificates);
  if (!out->valueRead.ok()) {
    c_.Report(anomaly::kSignBlockUnreadable, where, "the signers do not read: " + out->valueRead.message());
    return;
  }
  for (size_t i = 0; i < out->signers.size(); ++i) {
    const BlockSigner& s = out->signers[i];
    const std::string signerWhere = where + " signer " + std::to_string(i + 1);
    // An unreadable record does not end the loop: the certificates and lineage it holds, and the
    // signers after it, are still reported.
    if (!s.recordRead.ok()) c_.Report(anomaly::kSignBlockUnreadable, signerWhere, s.recordRead.message());
    c_.ReportCertificates(s.certificates, signerWhere);
    for (size_t n = 0; n < s.lineage.size(); ++n)
      if (!s.lineage[n].certificate.minimalDER.ok())
        c_.Report(anomaly::kSignCertificateNotDer, signerWhere + ", lineage certificate " + std::to_string(n + 1),
                  s.lineage[n].certificate.minimalDER.message());
  }
}

void BlockSchemes::Read() {
  SigningReport& r = c_.report;
  r.blockRead = ReadSigningBlock(c_.source, c_.layout, &r.block);
  // An unreadable block is an anomaly, while an absent one returns silently below, since an APK
  // need not have a signing block.
  if (r.blockStatus() == BlockStatus::kUnreadable) {
    c_.Report(anomaly::kSignBlockUnreadable,
              "signing block in front of the central directory at " + HexText(c_.layout.cdOffset),
              r.blockRead.message());
    return;
  }
  if (r.blockStatus() != BlockStatus::kFound) return;
  for (const std::string& irregular : r.block.irregularities) c_.Report(anomaly::kSignBlockIdRepeated, BlockWhere(r), irregular);
  // The block lists only some of its irregularities and counts the rest, so the total stays right
  // in the diagnostics.
  if (c_.diag != nullptr) c_.diag->CountOmitted(anomaly::kSignBlockIdRepeated, r.block.irregularitiesNotListed);
  // All three schemes are read before any is judged, because the v2 and v3 checks look at the
  // presence of newer schemes.
  for (Scheme s : {Scheme::kV2, Scheme::kV3, Scheme::kV31}) ReadSchemeValue(s);
}

// Records one anomaly for each missing scheme a v2 signer claims and gives no verdict. Verify
// makes the same comparison, but rejects on it.
void BlockSchemes::ReportStripping() const {
  for (const BlockSigner& s : c_.report.v2.signers)
    for (Scheme claimed : ClaimedSchemes(s))
      if (!c_.present.Has(claimed))
        c_.Report(anomaly::kSignStrippingProtection, BlockWhere(c_.report) + ", v2",
                  std::string("the v2 signer says it also signed with ") + SchemeName(claimed) +
                      ", and the APK has no " + SchemeName(claimed) + " signature");
}

// Turns the stored read results into one status, stopping at the first signer that did not read,
// numbered from 1.
Status BlockSchemes::Precheck(Scheme scheme) const {
  const SchemeSigners& s = *c_.report.Signers(scheme);
  if (!s.valueRead.ok()) return Status::Malformed(s.valueRead.message());
  for (size_t i = 0; i < s.signers.size(); ++i)
    if (!s.signers[i].recordRead.ok())
      return Status::Malformed(std::string(SchemeName(scheme)) + " signer " + std::to_string(i + 1) + ": " +
                               s.signers[i].recordRead.message());
  return Status::Ok();
}

// Checks one signer as seen at the given SDK, in steps that build on each other: the signature
// covers the signed data, the key belongs to the first certificate, and the signed digests match
// the APK. Not const, because it fills the digest cache.
Status BlockSchemes::VerifySigner(const BlockSigner& s, int sdk) {
  if (!s.recordRead.ok()) return s.recordRead;
  // As Android does, only the strongest supported signature is verified
  // (one accepted at sdk before any other, the first of the strongest): a
  // signer with thousands of copies of one costs one verification.
  bool anySupported = false, acceptedAtSDK = false, bestAccepted = false;
  const AlgorithmBytes* best = nullptr;
  for (const AlgorithmBytes& sig : s.signatures) {
    // A signature of an unknown algorithm is passed over, but it still counts in the comparison of
    // algorithm lists below.
    if (SignatureAlgorithmName(sig.algorithm).empty()) continue;
    anySupported = true;
    const bool accepted = AlgorithmMinSDK(sig.algorithm) <= sdk;
    acceptedAtSDK = acceptedAtSDK || accepted;
    // Acceptance outranks strength. At SDK 24, a 0x0421 signature (from 28) seen first is held
    // only until one accepted from 24 appears, whatever their strengths. Between equals the strict
    // comparison keeps the earlier one.
    if (best == nullptr || (accepted && !bestAccepted) ||
        (accepted == bestAccepted && ContentDigestStrength(sig.algorithm) > ContentDigestStrength(best->algorithm))) {
      best = &sig;
      bestAccepted = accepted;
    }
  }
  if (best != nullptr) {
    // The best signature is checked even if the SDK does not accept it, so a bad signature is
    // reported ahead of an unsupported algorithm.
    const Status verified = VerifySchemeSignature(best->algorithm, s.publicKey, s.signedData, best->bytes);
    if (!verified.ok()) return verified.Context(SignatureAlgorithmName(best->algorithm));
  }
  if (!anySupported) return Status::Unsupported("no signature of an algorithm Android knows");
  if (!acceptedAtSDK)
    return Status::Unsupported("no signature of an algorithm Android accepts at SDK " + std::to_string(sdk));
  // Compared position by position, so the same algorithms in another order are rejected too.
  bool sameAlgorithms = s.digests.size() == s.signatures.size();
  for (size_t i = 0; sameAlgorithms && i < s.digests.size(); ++i)
    sameAlgorithms = s.digests[i].algorithm == s.signatures[i].algorithm;
  if (!sameAlgorithms) return Status::Rejected("the signed data's digests and the signatures name different algorithms");
  const CertificateSummary& first = s.certificates.front();
  // Until here the signature was checked only against the key in the signer record. This ties that
  // key to the certificate.
  if (!SamePublicKey(Span{first.publicKey.data(), first.publicKey.size()}, s.publicKey))
    return Status::Rejected("the public key is not the first certificate's");
  // Verify chose the SDK from the record's own range, so that range must equal the one under the
  // signature.
  if (s.hasSDKRange && (s.minSDK != s.signedMinSDK || s.maxSDK != s.signedMaxSDK))
    return Status::Rejected("the SDK range of the signer record differs from the signed one");
  bool digestChecked = false;
  for (const AlgorithmBytes& d : s.digests) {
    const ContentDigestKind kind = ContentDigestOf(d.algorithm);
    // Other digest kinds are passed over; a signer with a chunked digest beside them is judged on
    // the chunked one.
    if (kind != ContentDigestKind::kChunkedSHA256 && kind != ContentDigestKind::kChunkedSHA512) continue;
    digestChecked = true;
    // One pass makes both digests. A failure is kept as well, so later signers get the same status
    // without another read of the APK.
    if (!digestsMade_) {
      digestsMade_ = true;
      digestStatus_ = ComputeContentDigests(c_.source, c_.layout, c_.report.block.offset, &sha256_, &sha512_);
      if (!digestStatus_.ok()) sha256_.clear(), sha512_.clear();
    }
    if (!digestStatus_.ok()) return digestStatus_;
    const std::vector<uint8_t>& mine = kind == ContentDigestKind::kChunkedSHA256 ? sha256_ : sha512_;
    // The size is compared first, so std::equal cannot run past the end of the signed digest.
    if (mine.size() != d.bytes.size || !std::equal(mine.begin(), mine.end(), d.bytes.data))
      return Status::Rejected(std::string(kind == ContentDigestKind::kChunkedSHA256 ? "SHA-256" : "SHA-512") +
                              " content digest does not match: the APK's entries, central directory or end record "
                              "changed after signing");
  }
  // A verity digest alone (a tree of 4 KiB pages) is not computed here:
  // such a signer is never taken as verified.
  if (!digestChecked) return Status::Unsupported("no content digest of 1 MiB chunks, the only kind checked here");
  // The lineage: each certificate signed by the one before it, the last the signer's.
  if (!s.lineageRead.ok()) return s.lineageRead;
  return VerifyLineage(s.lineage, first, "lineage", "the signer's certificate");
}

// Stops at the first signer that fails, and names it in the status.
Status BlockSchemes::Verify(Scheme scheme) {
  const SchemeSigners& s = *c_.report.Signers(scheme);
  if (!s.valueRead.ok()) return Status::Malformed(s.valueRead.message());
  if (s.signers.size() > kMaxSigners)
    return Status::Rejected(std::string(SchemeName(scheme)) + ": " + std::to_string(s.signers.size()) +
                            " signers, and Android takes at most " + std::to_string(kMaxSigners));
  const int schemeSDK = scheme == Scheme::kV2 ? 24 : scheme == Scheme::kV3 ? 28 : 33;
  for (size_t i = 0; i < s.signers.size(); ++i) {
    const std::string signer = std::string(SchemeName(scheme)) + " signer " + std::to_string(i + 1);
    const BlockSigner& b = s.signers[i];
    // The lowest SDK Android reads this signer at.
    int sdk = std::max(c_.report.minSDK, schemeSDK);
    // With an APK minimum of 21, a v3 signer starting at 30 is checked at 30: max(21, 28) gives
    // 28, then 30 wins. A start too large for an int is left out of the choice.
    if (b.hasSDKRange && b.minSDK <= 0x7fffffff) sdk = std::max(sdk, static_cast<int>(b.minSDK));
    Status fault = VerifySigner(b, sdk);
    if (!fault.ok()) return fault.Context(signer);
    // Key rotation from an SDK on: the v3 signer promises it, the v3.1 block
    // is there, its signers from exactly that SDK.
    if (scheme == Scheme::kV3) {
      const bool promises = std::any_of(b.attributes.begin(), b.attributes.end(), [](const AttributeValue& a) {
        return a.id == kRotationMinSDKId && a.value.size >= 4;
      });
      // The promise and the v3.1 block must come together: a block without the attribute fails
      // here, the attribute without a block fails below.
      if (!promises && c_.present.Has(Scheme::kV31))
        return Status::Rejected(signer + ": the APK has a v3.1 block, and the v3 signer has no rotation-min-SDK "
                                         "attribute naming where it starts");
      for (const AttributeValue& a : b.attributes) {
        // The size test guards the four-byte read that follows.
        if (a.id != kRotationMinSDKId || a.value.size < 4) continue;
        const uint32_t from = bytes::LoadLE32(a.value.data);
        if (!c_.present.Has(Scheme::kV31))
          return Status::Rejected(signer + ": its rotation-min-SDK attribute names v3.1 from SDK " +
                                  std::to_string(from) + ", and the APK has no v3.1 signature (stripped?)");
        // If the attribute says 33, each v3.1 signer must start at exactly 33; one starting at 34
        // is rejected.
        for (const BlockSigner& rotated : c_.report.v31.signers)
          if (rotated.minSDK != from)
            return Status::Rejected(signer + ": its rotation-min-SDK attribute names SDK " + std::to_string(from) +
                                    ", and the v3.1 signer starts at SDK " + std::to_string(rotated.minSDK));
      }
    }
    // Stripping protection: a v2 signer that also signed with a newer scheme says so.
    if (scheme != Scheme::kV2) continue;
    for (Scheme claimed : ClaimedSchemes(s.signers[i]))
      if (!c_.present.Has(claimed))
        return Status::Rejected(signer + ": its stripping-protection attribute names " + SchemeName(claimed) +
                                ", and the APK has no " + SchemeName(claimed) + " signature (stripped?)");
  }
  return Status::Ok();
}

}  // namespace apkinfo

