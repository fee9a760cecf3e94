// The one file source of the readings that look at an archive as a whole
// (Android's zip rules, the signature schemes): a file opened through
// FileAccess (so through the engine when it is bound), read with positioned
// reads while the source lives. Reads may come from several threads at once
// (they take turns: verification digests on several).
#ifndef APKINFO_FILEACCESS_FILESOURCE_H
#define APKINFO_FILEACCESS_FILESOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "common/ByteSource.h"
#include "common/Status.h"
#include "platform/win32.h"

namespace apkinfo {

class FileSource : public ByteSource {
 public:
  // Opens path; a file that cannot be opened, is no disk file or cannot be
  // positioned reads as empty (IsOpen tells the first two apart).
  explicit FileSource(const WCHAR* path);
  // The file at a narrow path (as the tool's users name files) into *out.
  // kUnsupported ("not a regular file") for a FIFO, socket or device, which
  // is never opened; kIOError with the system's reason when it cannot be
  // opened.
  static Status Open(const std::string& path, std::unique_ptr<FileSource>* out);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override;

 private:
  bool ReadLocked(uint64_t offset, void* out, size_t n);

  HANDLE file_;
  uint64_t size_ = 0;
  CRITICAL_SECTION turn_;           // over the file pointer
  uint64_t position_ = UINT64_MAX;  // where the file pointer stands, when known
};

}  // namespace apkinfo

#endif
