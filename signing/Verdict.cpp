/*
 * Turns what is known of an APK's signing schemes into one verdict with its reason. PlanSchemes
 * goes first: it resets the scheme statuses and marks the schemes Android would use at some SDK
 * level. Conclude needs those marks, the schemes' later results and the Status the plan returned;
 * its first rule that fails sets the verdict and ends it. Signers are compared between schemes as
 * sets of certificate SHA-256 values, both for the anomaly reports and for the verdict.
 */
#include "signing/Verdict.h"
#include "common/AnomalyCodes.h"

#include <set>

namespace apkinfo {

namespace {

// The certificate that stands for a signer in comparisons between schemes.
std::string SignerKey(const CertificateSummary* c) { return c != nullptr ? c->sha256 : std::string(); }

// The signers of scheme as compared between schemes: for v3 and v3.1 the
// oldest certificate of a lineage, the key the package had before rotating.
std::set<std::string> SignerKeys(const SigningReport& r, Scheme scheme) {
  // A set, so neither order nor repeats count: signers A, B equal B, A, A.
  std::set<std::string> out;
  if (scheme == Scheme::kV1) {
    for (const JarSigner& s : r.v1) out.insert(SignerKey(s.Signer()));
    return out;
  }
  // With a lineage A to B, a v3 block now signed by B yields A, and so matches a v2 block still
  // signed by A.
  const bool oldest = scheme != Scheme::kV2;
  for (const BlockSigner& b : r.Signers(scheme)->signers) {
    if (oldest && !b.lineage.empty()) out.insert(b.lineage.front().certificate.sha256);
    else out.insert(b.certificates.empty() ? std::string() : b.certificates.front().sha256);
  }
  return out;
}

bool SameSigners(const SigningReport& r, Scheme a, Scheme b) { return SignerKeys(r, a) == SignerKeys(r, b); }

}  // namespace

void ReportSignersDiffer(const SigningContext& c) {
  const SigningReport& r = c.report;
  const bool v2 = c.present.Has(Scheme::kV2) && r.v2.valueRead.ok();
  bool v1Read = !r.v1.empty();
  // One v1 block without a signer certificate turns off the whole v1 comparison, as the set would
  // be incomplete.
  for (const JarSigner& s : r.v1) v1Read = v1Read && s.Signer() != nullptr;
  if (v1Read && v2 && !SameSigners(r, Scheme::kV1, Scheme::kV2))
    c.Report(anomaly::kSignSignersDiffer, "v1 and v2", "the v1 signature files and the v2 block name different signers");
  if (v2 && c.present.Has(Scheme::kV3) && r.v3.valueRead.ok() && !SameSigners(r, Scheme::kV2, Scheme::kV3))
    c.Report(anomaly::kSignSignersDiffer, "v2 and v3", "the v3 signer (the oldest of its lineage) is not the v2 signer");
}

Status PlanSchemes(SigningContext& c) {
  SigningReport& r = c.report;
  // This overwrites every status, so it must run before verification stores its results.
  for (Scheme s : kSchemes) r.Result(s).status = c.present.Has(s) ? SchemeStatus::kNotChecked : SchemeStatus::kAbsent;
  Status missing;
  if (!c.present.Any()) return missing;
  // One SDK level of each span over which Android's choice stays the same.
  for (int sdk : {r.minSDK, kAndroidN, kAndroidP, kAndroidT}) {
    // With a minimum of 26, level 24 is skipped and 26, 28 and 33 are asked.
    if (sdk < r.minSDK) continue;
    Scheme scheme;
    if (SchemeAt(sdk, c.present, &scheme)) {
      r.Result(scheme).usedByAndroid = true;
    } else if (missing.ok()) {
      // Only the first gap, the lowest SDK, is kept, but the loop goes on to mark schemes used
      // higher up: a v2-only APK with minimum 21 is rejected at 21 and still has v2 marked from
      // 24.
      missing = Status::Rejected("Android at SDK " + std::to_string(sdk) + " finds no signature it can use" +
                                 (sdk < kAndroidN ? " (below SDK 24 it reads only v1)" : ""));
    }
  }
  return missing;
}

void Conclude(SigningContext& c, const Status& planned) {
  SigningReport& r = c.report;
  if (!c.present.Any()) {
    r.verdict = "unsigned";
    r.verdictReason = r.blockStatus() == BlockStatus::kUnreadable
                          ? "no signature Android can read: the signing block does not read (" +
                                r.blockRead.message() + ")"
                          : "no signature of any scheme";
    return;
  }
  // The newest scheme first, as apksigner reports.
  for (size_t i = kSchemeCount; i-- > 0;) {
    const Scheme s = kSchemes[i];
    // A failed scheme that Android uses at no level asked does not decide the verdict.
    if (r.Result(s).usedByAndroid && r.Result(s).status == SchemeStatus::kFailed) {
      r.verdict = "failed";
      r.verdictReason = std::string(SchemeName(s)) + ": " + r.Result(s).reason;
      return;
    }
  }
  // Comes after the scheme failures, so a signature that failed is named before a level without
  // one.
  if (!planned.ok()) {
    r.verdict = "failed";
    r.verdictReason = planned.message();
    return;
  }
  const bool blockSigned = c.present.Has(Scheme::kV2) || c.present.Has(Scheme::kV3) || c.present.Has(Scheme::kV31);
  if (r.targetSDK >= kAndroidR && !blockSigned) {
    r.verdict = "failed";
    r.verdictReason =
        "target SDK " + std::to_string(r.targetSDK) + " needs a v2 or later signature, and the APK has only v1";
    return;
  }
  if (r.targetSandboxVersion >= 2 && !blockSigned) {
    r.verdict = "failed";
    r.verdictReason = "target sandbox version " + std::to_string(r.targetSandboxVersion) +
                      " needs a v2 or later signature, and the APK has only v1";
    return;
  }
  // A package without a manifest is no package Android installs.
  if (r.minSDKSource == "no AndroidManifest.xml") {
    r.verdict = "failed";
    r.verdictReason = "the APK has no AndroidManifest.xml, without which Android installs nothing";
    return;
  }
  // Schemes that Android reads side by side must name the same signers.
  for (Scheme older : {Scheme::kV1, Scheme::kV2}) {
    const Scheme newer = older == Scheme::kV1 ? Scheme::kV2 : Scheme::kV3;
    // Both must be in use, not just present: if Android takes only v3 from the minimum up, a
    // differing v2 signer is left to ReportSignersDiffer.
    if (r.Result(older).usedByAndroid && r.Result(newer).usedByAndroid && !SameSigners(r, older, newer)) {
      r.verdict = "failed";
      r.verdictReason = std::string("the ") + SchemeName(older) + " and " + SchemeName(newer) + " signers differ";
      return;
    }
  }
  // Unchecked schemes get this far too, since only kFailed stops the loop above; r.verified tells
  // the two cases apart.
  r.verdict = r.verified ? "verified" : "not verified";
  if (!r.verified) r.verdictReason = "signatures not checked (verification not asked for)";
}

// Takes the signers of the newest scheme in use, and none when no scheme is. An entry is null for
// a block signer without certificates, so callers must test each; the block certificates' pointers
// lead into r and last only as long as it stays unchanged.
std::vector<const CertificateSummary*> AndroidSigners(const SigningReport& r) {
  std::vector<const CertificateSummary*> out;
  const SchemeSigners* block = r.v31Result.usedByAndroid ? &r.v31
                               : r.v3Result.usedByAndroid ? &r.v3
                               : r.v2Result.usedByAndroid ? &r.v2
                                                          : nullptr;
  if (block != nullptr) {
    for (const BlockSigner& s : block->signers)
      out.push_back(s.certificates.empty() ? nullptr : &s.certificates.front());
  } else if (r.v1Result.usedByAndroid) {
    for (const JarSigner& s : r.v1)
      if (!s.sigFileName.empty()) out.push_back(s.Signer());  // a block without its .SF signs nothing
  }
  return out;
}

}  // namespace apkinfo

