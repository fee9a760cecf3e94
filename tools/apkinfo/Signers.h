// The signing view of the tool: `apkinfo signers` and what `apkinfo scan
// --signers` adds to each result.
#ifndef APKINFO_TOOLS_APKINFO_SIGNERS_H
#define APKINFO_TOOLS_APKINFO_SIGNERS_H

#include <string>
#include <vector>

#include "signing/APKSigning.h"

namespace apkinfo {

// The text block of `apkinfo signers` for one report, each line indented by
// indent.
std::string SigningText(const SigningReport& report, const std::string& indent);

// One line for `apkinfo scan --signers`: the verdict, the schemes and the
// signing certificates' SHA-256.
std::string SigningSummaryLine(const SigningReport& report);

}  // namespace apkinfo

#endif
