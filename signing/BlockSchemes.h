// The schemes of the APK Signing Block (v2, v3, v3.1) as Android reads them:
// the block in front of the central directory, each scheme's signers, and,
// with verification, each signer's signatures, content digests and lineage.
#ifndef APKINFO_SIGNING_BLOCKSCHEMES_H
#define APKINFO_SIGNING_BLOCKSCHEMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/Status.h"
#include "signing/SigningContext.h"

namespace apkinfo {

class BlockSchemes {
 public:
  explicit BlockSchemes(SigningContext& context) : c_(context) {}

  // Reads the block and the signers of each block scheme into the report
  // (blockRead, block, v2, v3, v31), reporting what is irregular; marks
  // the schemes found present.
  void Read();

  // Reports the v2 signers' stripping protection naming a scheme the
  // package lacks. After Read.
  void ReportStripping() const;

  // The fault that fails scheme before any digest is taken (its signers or
  // one of them do not read); ok when there is none.
  Status Precheck(Scheme scheme) const;

  // Checks every signer of scheme: how many there are, signatures (of an
  // algorithm Android accepts at the SDK it reads the signer from), content
  // digests, public key, SDK range, lineage, stripping protection and the
  // v3 signer's promise of a v3.1 block. Ok, or the first fault.
  Status Verify(Scheme scheme);

 private:
  void ReadSchemeValue(Scheme scheme);
  // Checks one signer that Android reads from sdk up.
  Status VerifySigner(const BlockSigner& signer, int sdk);

  SigningContext& c_;
  // The content digests, made once for every signer that needs them.
  std::vector<uint8_t> sha256_, sha512_;
  bool digestsMade_ = false;
  Status digestStatus_;
};

}  // namespace apkinfo

#endif
