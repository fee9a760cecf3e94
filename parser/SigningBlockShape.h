// The APK signing block in front of a scanned archive's central directory, as
// the scan's report describes it: read by android/'s reader of the block
// through the archive's report-only peeks, so a scan without a sink never
// reads it for the report.
#ifndef APKINFO_PARSER_SIGNINGBLOCKSHAPE_H
#define APKINFO_PARSER_SIGNINGBLOCKSHAPE_H

#include <string>

namespace apkinfo {

struct ZipHandle;

struct SigningBlockShape {
  std::string where;  // the block's offset, or its footer's when the block does not hold together
  std::string shape;  // its size and pairs ("v2, v3"), or what is wrong with its sizes
};

// Fills out and answers true when the 24 bytes in front of the central
// directory are a signing block footer (its size and the magic); false, out
// untouched, when they are not, or the archive was opened without a sink.
bool DescribeSigningBlock(ZipHandle* archive, SigningBlockShape* out);

}  // namespace apkinfo

#endif
