// The signing view as its own shared object. The module, the tool and the
// Python extension carry no libcrypto: their signing calls (APKSigning.h,
// SigningJSON.h, FileDigests.h) go through a table of functions that
// apkinfo-signing.so, loaded on the first call from beside the calling object,
// hands over. A scan that asks for no signing never loads it nor libcrypto.
#ifndef APKINFO_SIGNING_SIGNINGMODULE_H
#define APKINFO_SIGNING_SIGNINGMODULE_H

#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signing/APKSigning.h"

namespace apkinfo {

// The file name of the signing module, looked for beside the object that
// calls it and, from a program's directory, in the library directory.
inline constexpr char kSigningModuleFile[] = "apkinfo-signing.so";
// The one symbol it exports: a function answering its table.
inline constexpr char kSigningModuleEntry[] = "apkinfo_signing_functions";

// The functions of the signing view, with the stamp of the build that made
// them: a module of another build (other layouts of the reports) is refused.
struct SigningFunctions {
  uint32_t tableSize;   // sizeof(SigningFunctions)
  uint32_t reportSize;  // sizeof(SigningReport)
  uint32_t optionsSize; // sizeof(SigningOptions)
  const char* version;  // the project's version
  SigningReport (*readAPKSigning)(ByteSource&, const SigningOptions&, Diagnostics*);
  SigningReport (*readAPKSigningFile)(const std::string&, const SigningOptions&, Diagnostics*);
  std::vector<const CertificateSummary*> (*androidSigners)(const SigningReport&);
  nlohmann::ordered_json (*signingJSON)(const SigningReport&);
  nlohmann::ordered_json (*certificateJSON)(const CertificateSummary&);
  bool (*fileDigests)(ByteSource&, std::string*, std::string*, std::string*);
  const char* (*schemeStatusText)(SchemeStatus);
  std::string (*signatureAlgorithmName)(uint32_t);
  std::string (*idText)(uint32_t, int);
};

// What the stamp of this build is.
inline SigningFunctions SigningStamp(const char* version) {
  SigningFunctions f{};
  f.tableSize = sizeof(SigningFunctions);
  f.reportSize = sizeof(SigningReport);
  f.optionsSize = sizeof(SigningOptions);
  f.version = version;
  return f;
}

using SigningEntry = const SigningFunctions* (*)();

}  // namespace apkinfo

#endif
