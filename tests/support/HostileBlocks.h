// The table of hostile APK Signing Blocks, shared by the signing view's tests
// (each gives its reason and its sign.* codes) and the scan's (a block whose
// signer does not read gives no record and the scan's old failure). The
// blocks lie in front of the central directory of APKWithBlock's archive or
// of any other the caller builds.
#ifndef APKINFO_TESTS_SUPPORT_HOSTILEBLOCKS_H
#define APKINFO_TESTS_SUPPORT_HOSTILEBLOCKS_H

#include <set>
#include <string>
#include <vector>

#include "android/SigningBlock.h"
#include "support/SigningBlockWriter.h"

namespace apkinfo {

namespace signtest {

// A real certificate (tests/fixtures/cert/leaf.der).
ByteVec LeafCertificate();
// The value of a v2 pair with one signer whose only certificate is cert
// (its digest, signature and key made up).
ByteVec OneV2Signer(const ByteVec& cert);

struct HostileBlockCase {
  const char* what;
  ByteVec block;
  BlockStatus status;
  const char* reason;           // in the signing report's block problem, or the v2 problem, or a v2 signer's
  std::set<std::string> codes;  // the signing view's
  bool givesRecord;             // a signer reads: the scan makes a record of LeafCertificate()
};

std::vector<HostileBlockCase> HostileBlockCases();

}  // namespace signtest

}  // namespace apkinfo

#endif
