// A FileOpener in front of another that counts what the files it opens are
// asked: read calls, bytes delivered, bytes delivered more than once and
// bytes per region of the file; chosen read calls fail without reading, and a
// hook can run before a chosen read (to cut the file short mid-scan, say).
#ifndef APKINFO_TESTS_SUPPORT_COUNTINGOPENER_H
#define APKINFO_TESTS_SUPPORT_COUNTINGOPENER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fileaccess/ReadableFile.h"

namespace apkinfo {

class CountingOpener : public FileOpener {
 public:
  struct Counts {
    uint64_t opens = 0;
    uint64_t reads = 0;       // ReadAt calls, failed ones included
    uint64_t bytes = 0;       // bytes delivered
    uint64_t bytesAgain = 0;  // bytes delivered that an earlier read of the same file had delivered
  };

  // Opens through inner, which must outlive this opener.
  explicit CountingOpener(FileOpener& inner = SystemFileOpener()) : inner_(inner) {}

  std::unique_ptr<ReadableFile> Open(const WCHAR* path) override;

  // Counts since construction or the last Reset.
  Counts Get() const;
  void Reset();

  // Bytes delivered from [start, end) of the files opened since the last
  // Reset.
  uint64_t BytesIn(uint64_t start, uint64_t end) const;

  // The read calls numbered first, first + 1, ..., first + count - 1 after
  // this call (1 = the next read) answer failure without reading.
  void FailReads(uint64_t first, uint64_t count = 1);

  // Runs hook before the read call numbered `read` after this call (1 = the
  // next one), once.
  void BeforeRead(uint64_t read, std::function<void()> hook);

 private:
  class File;
  friend class File;
  // Called by a file for each read: whether it is to fail; runs the hook.
  bool StartRead();
  void Delivered(size_t file, uint64_t offset, uint32_t n);

  FileOpener& inner_;
  mutable std::mutex mutex_;
  Counts counts_;
  uint64_t readNumber_ = 0;
  uint64_t failFirst_ = 0, failEnd_ = 0;
  uint64_t hookAt_ = 0;
  std::function<void()> hook_;
  // Per file opened since the last Reset: the ranges delivered.
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> delivered_;
};

}  // namespace apkinfo

#endif
