/*
 * Puts an APK signing block into words for a report. The start of the central directory leads
 * ReadSigningBlock to the block, and the status it returns decides between no description, one of
 * the failure, and one of the size and pairs.
 */
#include "parser/SigningBlockShape.h"

#include <algorithm>

#include "android/SigningBlock.h"
#include "common/ByteSource.h"
#include "common/Diagnostics.h"
#include "zip/ArchiveSource.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

// The pairs named in a report at most; a block holds a handful.
constexpr size_t kMaxPairs = kMaxListedPairs;

// The pairs' IDs as text ("v2, v3"), at most kMaxPairs of them.
std::string PairList(const SigningBlock& block) {
  std::string list;
  for (size_t i = 0; i < block.pairs.size() && i < kMaxPairs; ++i) {
    const std::string name = PairName(block.pairs[i].id);
    if (!list.empty()) list += ", ";
    list += name.empty() ? "id " + HexText(block.pairs[i].id) : name;
  }
  if (block.pairCount > kMaxPairs) list += " and " + std::to_string(block.pairCount - kMaxPairs) + " more";
  return list;
}

}  // namespace

bool DescribeSigningBlock(ZipHandle* archive, SigningBlockShape* out) {
  uint64_t directory = 0;
  if (!GetDirectoryStartForReport(archive, &directory)) return false;
  ArchiveSource source(archive, ArchiveSource::Reads::kReportPeek);
  SigningBlock block;
  const Status read = ReadSigningBlock(source, directory, &block, kMaxScannedSigningBlock);
  // Tested before ok(): without a block there is nothing to report, while any other failure is
  // itself described and answered with true.
  if (read.code() == Status::Code::kNotFound) return false;
  if (!read.ok()) {
    // The footer is an 8-byte size and a 16-byte magic, so a directory at 0x5000 puts it at
    // 0x4FE8.
    out->where = "offset " + HexText(directory - 24) + " (signing block footer)";
    out->shape = "an APK signing block that does not read (" + read.message() + ")";
    return true;
  }
  const std::string pairs = PairList(block);
  out->where = "offset " + HexText(block.offset);
  out->shape = "an APK signing block of " + std::to_string(block.size) + " bytes (" +
               (pairs.empty() ? std::string("no pairs") : pairs) + ")";
  return true;
}

}  // namespace apkinfo
