// v1 (JAR) signing as Android reads it: META-INF/MANIFEST.MF, each signer's
// signature block (META-INF/<name>.RSA|.DSA|.EC) with its .SF, and, with
// verification, every entry's digest against the manifest and every .SF
// against the manifest's sections.
#ifndef APKINFO_SIGNING_V1SCHEME_H
#define APKINFO_SIGNING_V1SCHEME_H

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Status.h"
#include "signing/JarManifest.h"
#include "signing/SigningContext.h"

namespace apkinfo {

// Verification reads at most this many bytes of content for each byte of
// the file (real APKs hold a few times their size; deflate's own bound is
// about 1,032): past it the package is refused unread, so a 2 MiB file
// costs at most 256 MiB of inflating and hashing. Each stored item is read
// once however many entries name it.
constexpr uint64_t kV1ContentPerFileByte = 128;

class V1Scheme {
 public:
  explicit V1Scheme(SigningContext& context) : c_(context) {}

  // Reads MANIFEST.MF (whole only with verification) and every signer into
  // the report (hasManifest, manifestRead, v1), reporting irregular
  // signers; marks v1 present when the package has any of it. The block
  // schemes must have been read: stripping protection names them.
  void Read();

  // The fault that fails v1 before any digest is taken (no manifest, no
  // signer, a signer that does not read); ok when there is none.
  Status Precheck() const;

  // Checks every signer's signature, its .SF against the manifest, and
  // every entry against the manifest. Ok, or the first fault found.
  Status Verify();

  // MANIFEST.MF as read whole (with verification); empty otherwise.
  const std::vector<uint8_t>& ManifestBytes() const { return manifestBytes_; }

 private:
  // Reads entry whole (at most limit bytes) into out, as ReadEntryBytes does,
  // within what v1 holds of one package at most, all its files together.
  Status ReadHeld(const APKEntry& entry, size_t limit, std::vector<uint8_t>* out,
                  const std::function<bool(const std::vector<uint8_t>&)>& enough = nullptr);
  Status VerifyEntries();
  // Checks signer's .SF against the manifest for every span of SDK levels
  // that reads digests its own way; *covered gets the entries its sections name.
  Status VerifySfAgainstManifest(const JarSigner& signer, std::set<std::string>* covered) const;

  SigningContext& c_;
  std::vector<uint8_t> manifestBytes_;
  JarManifest manifest_;
  bool manifestParsed_ = false;
  uint64_t held_ = 0;  // the bytes of the files read whole so far
};

}  // namespace apkinfo

#endif
