// Digests of a whole file, for the package summary.
#ifndef APKINFO_SIGNING_FILEDIGESTS_H
#define APKINFO_SIGNING_FILEDIGESTS_H

#include <string>

#include "common/ByteSource.h"

namespace apkinfo {

// MD5, SHA-1 and SHA-256 of every byte of source, in lower-case hex, read
// once in blocks (MD5 on a thread of its own). False when the source does not
// read whole.
bool FileDigests(ByteSource& source, std::string* md5, std::string* sha1, std::string* sha256);

}  // namespace apkinfo

#endif
