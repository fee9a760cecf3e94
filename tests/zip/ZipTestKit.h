// What the zip tests share: the same bytes opened as a file source or as a
// memory source, and readable forms of the reader's results.
#ifndef APKINFO_TESTS_ZIP_ZIPTESTKIT_H
#define APKINFO_TESTS_ZIP_ZIPTESTKIT_H

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/TempFile.h"
#include "support/ZipWriter.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

class Diagnostics;

namespace ziptest {

enum class Source { kFile, kMemory };

inline std::ostream& operator<<(std::ostream& os, Source s) {
  return os << (s == Source::kFile ? "file" : "memory");
}

inline std::string SourceName(const testing::TestParamInfo<Source>& info) {
  return info.param == Source::kFile ? "File" : "Memory";
}

// An archive opened from bytes on one of the two sources; closed on
// destruction. The bytes (or the file holding them) live as long as it.
class Opened {
 public:
  Opened(Source source, const ByteVec& bytes, Diagnostics* diag = nullptr);
  ~Opened();
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  ZipHandle* handle() const { return handle_; }
  int32_t status() const { return status_; }  // OpenArchive's status
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  ByteVec bytes_;
  std::unique_ptr<TempFile> file_;
  ZipHandle* handle_ = nullptr;
  int32_t status_ = 0;
};

// The item's wide name as UTF-8.
std::string NameOf(const ZipItemInfo& info);

// 100-ns ticks of a FILETIME.
uint64_t Ticks(const FILETIME& ft);
// Ticks of seconds since 1970-01-01 UTC.
uint64_t UnixTicks(int64_t seconds);

// Extracts a size-byte item in calls of at most chunk bytes, each asking for
// no more than remains, so each must fill its capacity and answer 0x600; one
// more call must answer 0. Fails the test otherwise.
ByteVec ExtractInChunks(ZipHandle* h, int32_t index, uint32_t size, uint32_t chunk);

// A ZipItemInfo filled with a recognisable pattern, to see that a failed call
// leaves it alone.
ZipItemInfo Sentinel();
bool SameBytes(const ZipItemInfo& a, const ZipItemInfo& b);

}  // namespace ziptest

}  // namespace apkinfo

#endif
