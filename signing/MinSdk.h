// The package's minimum and target SDK versions, for reading its signatures
// the way Android does: android:minSdkVersion and android:targetSdkVersion of
// the manifest's uses-sdk element.
#ifndef APKINFO_SIGNING_MINSDK_H
#define APKINFO_SIGNING_MINSDK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace signing {

// The minimum SDK of the compiled manifest (size bytes at data, borrowed for
// the call). 1, as Android takes it, when the manifest has no uses-sdk or
// no minSdkVersion; a code name (a preview SDK) gives 10000. source says
// where the value came from ("manifest") or why the default was taken.
int ReadMinSdkVersion(const uint8_t* data, size_t size, std::string* source);

// The same reading for both values; *targetSdk is the minimum when the
// manifest names no target.
int ReadSdkVersions(const uint8_t* data, size_t size, int* targetSdk, std::string* source);

}  // namespace signing

#endif
