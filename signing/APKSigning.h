// Who signed an APK, under every scheme, and whether the signatures hold:
// the v1 (JAR) signature files, the APK Signing Block with its v2, v3 and
// v3.1 signers, and a verdict read the way Android reads the package for its
// minimum SDK version (the rules apksigner applies for the range from the
// minimum SDK up). Every digest, key and signature operation is libcrypto's.
#ifndef APKINFO_SIGNING_APKSIGNING_H
#define APKINFO_SIGNING_APKSIGNING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "common/Status.h"
#include "signing/Certificate.h"
#include "signing/JarManifest.h"
#include "signing/Scheme.h"
#include "signing/SigningBlock.h"
#include "signing/SourceStamp.h"
#include "signing/V4Signature.h"

namespace apkinfo {

class Diagnostics;

// One v1 signer: a META-INF/<name>.RSA|.DSA|.EC block and its .SF.
struct JarSigner {
  std::string blockName;  // "META-INF/CERT.RSA"
  int blockItem = -1;     // its index in the central directory
  std::string sigFileName;  // "META-INF/CERT.SF", empty when the APK has none
  std::vector<CertificateSummary> certificates;  // all, in stored order
  int signerIndex = -1;  // the one the SignerInfo names; -1 when none matches
  std::string signerId;  // "issuer and serial" or "subject key identifier"
  std::string digestAlgorithm;     // the SignerInfo's, e.g. "SHA256"
  std::string signatureAlgorithm;  // e.g. "RSA", "ecdsa-with-SHA256"
  std::string apkSigned;           // the .SF's X-Android-APK-Signed value; empty when absent
  std::vector<std::string> sfDigests;  // the .SF's digest attributes of the manifest, e.g. "SHA-256-Digest-Manifest"
  std::vector<Scheme> claimedSchemes;  // the block schemes apkSigned names (stripping protection)
  Status read;  // Ok when the signer reads; otherwise its structural fault
  std::vector<uint8_t> blockBytes, sfBytes;
  JarManifest sf;
  bool sfParsed = false;
  // The signer's certificate, or null.
  const CertificateSummary* Signer() const {
    return signerIndex >= 0 ? &certificates[static_cast<size_t>(signerIndex)] : nullptr;
  }
};

struct SchemeSigners {
  std::vector<BlockSigner> signers;
  Status valueRead;  // Ok when the scheme's value reads; otherwise why it does not
};

struct SigningReport {
  // Set when the file is not an archive the schemes can read, in the words
  // of common/Failure.h; nothing else is then set. errorDetail: the reader's
  // own explanation, when it has one ("no zip end record").
  std::string error;
  std::string errorDetail;
  int minSDK = 1;
  int targetSDK = 1;
  int targetSandboxVersion = 1;  // android:targetSandboxVersion of <manifest>; 1 when absent
  std::string minSDKSource;  // "manifest", or why the default of 1 was taken
  bool verified = false;     // verification was asked for and ran

  // The signing block's reading: kNotFound when there is none in front of
  // the central directory, otherwise why it does not read (Ok when it does).
  Status blockRead = Status::NotFound("no APK Signing Block");
  BlockStatus blockStatus() const { return BlockStatusOf(blockRead); }
  SigningBlock block;
  SchemeSigners v2, v3, v31;

  bool hasManifest = false;  // META-INF/MANIFEST.MF
  Status manifestRead;  // with verification: why META-INF/MANIFEST.MF does not read (Ok when it does)
  std::vector<JarSigner> v1;

  SchemeResult v1Result, v2Result, v3Result, v31Result;
  std::string verdict;  // "verified", "failed", "unsigned", "not verified"
  std::string verdictReason;

  // The v4 signature (an .idsig beside the APK) and the source stamp: each
  // its own row, neither part of the verdict (as apksigner reports them).
  std::string v4File;     // the .idsig read; empty when none was given or found
  bool hasV4 = false;     // v4 holds the file's fields
  V4Signature v4;
  SchemeResult v4Result;  // kAbsent without a file; usedByAndroid: incremental installs (Android 11 on)
  StampReport stamp;

  // The result of a scheme.
  SchemeResult& Result(Scheme s) {
    SchemeResult* results[kSchemeCount] = {&v1Result, &v2Result, &v3Result, &v31Result};
    return *results[Index(s)];
  }
  const SchemeResult& Result(Scheme s) const { return const_cast<SigningReport*>(this)->Result(s); }
  // The signers of a block scheme; null for v1.
  SchemeSigners* Signers(Scheme s) {
    SchemeSigners* signers[kSchemeCount] = {nullptr, &v2, &v3, &v31};
    return signers[Index(s)];
  }
  const SchemeSigners* Signers(Scheme s) const { return const_cast<SigningReport*>(this)->Signers(s); }
};

struct SigningOptions {
  bool verify = false;  // read every entry and check every digest and signature
  // Threads verification may use: the block schemes' content digests beside
  // v1's entries, split among the rest. 0: as many as the machine has, up
  // to 4, each given at least 256 KiB of entries to check; 1: all on the
  // calling thread; more: that many, however little there is to do. The
  // report is the same either way.
  unsigned threads = 0;
  // Judge the signatures at this minimum SDK instead of the manifest's (0):
  // a split carries no uses-sdk and installs at its base's.
  int minSDK = 0;
  // With verify, the v4 signature checked: for ReadAPKSigning its first bytes
  // (at most kMaxV4SignedParts + 12) and its whole size, hasV4Signature set;
  // ReadAPKSigningFile reads v4SignaturePath, or <apk>.idsig beside the APK
  // when v4Beside. v4Name is how the report names it.
  bool hasV4Signature = false;
  std::vector<uint8_t> v4Signature;
  uint64_t v4SignatureSize = 0;
  std::string v4Name;
  Status v4Read;  // failed: the .idsig could not be read, and v4 fails with this reason
  std::string v4SignaturePath;
  bool v4Beside = true;
};

// Reads the signatures of the APK in source; with options.verify checks them.
// Irregular signing is reported to diag when given (sign.* codes); the report
// never depends on it. Any input gives a report: a file that is no zip
// archive gives one with error set.
SigningReport ReadAPKSigning(ByteSource& source, const SigningOptions& options, Diagnostics* diag = nullptr);

// The certificates Android takes as the package's signers: those of the
// newest scheme it uses (for v1 the certificate each SignerInfo names, null
// where none does). Empty when no scheme is used.
std::vector<const CertificateSummary*> AndroidSigners(const SigningReport& report);

// The same for a file; error says why it cannot be opened. An .idsig named by
// options.v4SignaturePath that cannot be read fails v4.
SigningReport ReadAPKSigningFile(const std::string& path, const SigningOptions& options,
                                 Diagnostics* diag = nullptr);

}  // namespace apkinfo

#endif
