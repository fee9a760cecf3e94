// One record of a scan: one per signature file that yields a certificate
// digest. All four fields are narrow byte strings owned by the record.
#ifndef APKINFO_COMMON_APKINFO_H
#define APKINFO_COMMON_APKINFO_H

#include <string>

namespace apkinfo {

struct APKInfo {
  std::string key;          // 32 lower-case hex: MD5 of the key text
  std::string packageName;  // the manifest's package name, ANSI code page
  std::string versionCode;  // the manifest's version code text, may be empty
  std::string certDigest;   // 32 lower-case hex: MD5 of the first certificate
};

}  // namespace apkinfo

#endif
