// The archive as the signature schemes see it: apksigner's rules of the one
// archive reader (android/APKArchive.h), named here for signing's code.
// Signing reads no zip structure of its own.
#ifndef APKINFO_SIGNING_APKARCHIVE_H
#define APKINFO_SIGNING_APKARCHIVE_H

#include "android/APKArchive.h"

namespace signing {

using android::APKLayout;
using android::ByteSource;
using android::EntryDataOffset;
using android::FileSource;
using android::kEndRecordCDOffsetField;
using android::MemorySource;
using android::ReadEntry;
using android::ReadEntryBytes;
using android::ReadLayout;
using ZipEntry = android::APKEntry;

}  // namespace signing

#endif
