// An open archive's bytes as a ByteSource, for the readings that look at the
// archive whole after the scan's reader has opened it (Android's view, the
// signing view, the report's look at the signing block): reads go through
// what the archive's source holds, so bytes the scan has read are not read
// again. kReportPeek reads as the report's peeks do (PeekArchiveForReport:
// only with a sink, changing nothing the scan reads afterwards).
#ifndef APKINFO_ZIP_ARCHIVESOURCE_H
#define APKINFO_ZIP_ARCHIVESOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "common/ByteSource.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

class ArchiveSource : public ByteSource {
 public:
  enum class Reads { kThroughSource, kReportPeek };
  explicit ArchiveSource(ZipHandle* archive, Reads reads = Reads::kThroughSource)
      : archive_(archive), reads_(reads), size_(archive != nullptr ? GetSourceSize(archive) : 0) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* out, size_t n) override {
    if (pos > size_ || n > size_ - pos) return false;
    uint8_t* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
      const uint32_t got = reads_ == Reads::kThroughSource ? ReadSourceBytes(archive_, pos, dst, want)
                                                           : PeekArchiveForReport(archive_, pos, dst, want);
      if (got != want) return false;
      pos += want;
      dst += want;
      n -= want;
    }
    return true;
  }

 private:
  ZipHandle* archive_;
  Reads reads_;
  uint64_t size_;
};

}  // namespace apkinfo

#endif
