// The scan's limits, set here once for every reading that follows the scan's
// choices: its own reading (Scan.cpp), Android's reading after it
// (AndroidReading.cpp), the manifest as text and as JSON.
#ifndef APKINFO_PARSER_SCANLIMITS_H
#define APKINFO_PARSER_SCANLIMITS_H

#include <stdint.h>

namespace apkinfo {

namespace scanlimits {

// A manifest declared larger fails the scan (manifest too large).
constexpr uint32_t kManifestBytes = 0x100000;  // 1 MiB
// A signature file declared larger fails the scan (signature file too large).
constexpr uint32_t kSignatureBytes = 0x10000;  // 64 KiB
// Items at this index and above are not looked at (apk.items-past-limit).
constexpr int32_t kItems = 10000;

}  // namespace scanlimits

}  // namespace apkinfo

#endif
