// The signature schemes of an APK, the SDK levels at which Android starts
// reading each, and the one reading of stripping protection: what a signer
// of one scheme says about the others it was signed with, so that removing
// a newer signature to fall back to an older one shows.
#ifndef APKINFO_SIGNING_SCHEME_H
#define APKINFO_SIGNING_SCHEME_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "signing/SigningBlock.h"

namespace apkinfo {

enum class Scheme : uint8_t { kV1, kV2, kV3, kV31 };
constexpr size_t kSchemeCount = 4;
// Every scheme, oldest first.
constexpr Scheme kSchemes[kSchemeCount] = {Scheme::kV1, Scheme::kV2, Scheme::kV3, Scheme::kV31};
constexpr size_t Index(Scheme s) { return static_cast<size_t>(s); }

// "v1", "v2", "v3", "v3.1".
const char* SchemeName(Scheme s);

// The ID of a block scheme's pair in the APK Signing Block (not for v1).
uint32_t BlockSchemeId(Scheme s);

constexpr int kAndroidN = 24;  // Android 7.0: APK Signature Scheme v2
constexpr int kAndroidP = 28;  // Android 9: v3
constexpr int kAndroidR = 30;  // Android 11: a target SDK from here needs v2 or later
constexpr int kAndroidT = 33;  // Android 13: v3.1

// Which schemes a package carries, by Scheme.
struct SchemeSet {
  bool has[kSchemeCount] = {false, false, false, false};
  bool Has(Scheme s) const { return has[Index(s)]; }
  bool Any() const { return has[0] || has[1] || has[2] || has[3]; }
};

// What is known of one scheme (or of the source stamp, which Android does not use).
enum class SchemeStatus {
  kAbsent,      // the APK carries no signature of this scheme
  kNotChecked,  // present; not verified (no verification asked, or Android does not use it at this SDK)
  kVerified,
  kFailed,      // reason says which entry, digest or signer
};
const char* SchemeStatusText(SchemeStatus status);  // "absent", "not checked", "verified", "failed"

struct SchemeResult {
  SchemeStatus status = SchemeStatus::kAbsent;
  bool usedByAndroid = false;  // Android relies on it for some SDK at or above the minimum
  std::string reason;
};

// The scheme Android at sdk reads of those present; false when it can use none.
bool SchemeAt(int sdk, const SchemeSet& present, Scheme* out);

// The block schemes a v1 signer names in its .SF's X-Android-APK-Signed
// value ("2, 3": comma-separated, blanks around each item ignored), in the
// order named; items that name no block scheme Android checks are left out.
std::vector<Scheme> ClaimedSchemes(const std::string& apkSigned);

// The schemes a v2 signer names in its stripping-protection attributes, in
// stored order (a value of 3 names v3; a value too short or naming another
// scheme is left out).
std::vector<Scheme> ClaimedSchemes(const BlockSigner& v2Signer);

}  // namespace apkinfo

#endif
