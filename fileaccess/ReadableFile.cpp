#include "fileaccess/ReadableFile.h"

#include <algorithm>

#include "fileaccess/FileAccess.h"
#include "fileaccess/CVUMOHelper.h"

namespace apkinfo {

namespace {

// Between two wanted ranges, a gap up to this size is read through rather
// than paid for with a read call of its own.
constexpr uint32_t kReadCallGap = 4096;

// A file read through FileAccess. The handle's file pointer is tracked, so a
// read that continues the previous one needs no positioning call.
class FileAccessFile : public ReadableFile {
 public:
  explicit FileAccessFile(HANDLE file) : file_(file), canSeek_(GetFileType(file) == FILE_TYPE_DISK) {}
  ~FileAccessFile() override { FileAccess::Close(file_); }

  bool CanSeek() const override { return canSeek_; }

  uint64_t Size() override {
    // The results are not examined: a disk file can always be positioned at
    // its end, and the second call answers where that is.
    FileAccess::SetPointer(file_, 0, nullptr, FILE_END);
    const uint64_t size = FileAccess::SetPointer(file_, 0, nullptr, FILE_CURRENT);
    pointer_ = size;
    pointerKnown_ = true;
    return size;
  }

  bool ReadAt(uint64_t offset, void* out, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (!pointerKnown_ || pointer_ != offset)
      FileAccess::SetPointer(file_, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    DWORD arrived = 0;
    if (!FileAccess::Read(file_, out, n, &arrived, nullptr)) {
      pointerKnown_ = false;
      return false;
    }
    *got = std::min<DWORD>(arrived, n);
    pointer_ = offset + *got;
    pointerKnown_ = true;
    return true;
  }

  uint32_t MergeGap() const override { return kReadCallGap; }

 private:
  HANDLE file_;
  bool canSeek_;
  uint64_t pointer_ = 0;
  bool pointerKnown_ = false;
};

// The zip reader's open arguments, on either side.
HANDLE OpenForReading(const WCHAR* path, bool throughFileAccess) {
  return throughFileAccess ? FileAccess::Open(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr)
                           : CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

class FileAccessOpenerImpl : public FileOpener {
 public:
  std::unique_ptr<ReadableFile> Open(const WCHAR* path) override {
    HANDLE file = OpenForReading(path, true);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<ReadableFile>(new FileAccessFile(file));
  }
};

// A file read with positional ReadFile calls: no positioning call, and only
// the ranges asked for.
class SystemFile : public ReadableFile {
 public:
  explicit SystemFile(HANDLE file) : file_(file), canSeek_(GetFileType(file) == FILE_TYPE_DISK) {}
  ~SystemFile() override { CloseHandle(file_); }

  bool CanSeek() const override { return canSeek_; }

  uint64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size) || size.QuadPart < 0) return 0;
    return static_cast<uint64_t>(size.QuadPart);
  }

  bool ReadAt(uint64_t offset, void* out, uint32_t n, uint32_t* got) override {
    *got = 0;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD arrived = 0;
    if (!ReadFile(file_, out, n, &arrived, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    *got = std::min<DWORD>(arrived, n);
    return true;
  }

  uint32_t MergeGap() const override { return kReadCallGap; }

 private:
  HANDLE file_;
  bool canSeek_;
};

class SystemFileOpenerImpl : public FileOpener {
 public:
  std::unique_ptr<ReadableFile> Open(const WCHAR* path) override {
    HANDLE file = OpenForReading(path, false);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<ReadableFile>(new SystemFile(file));
  }
};

// The binding does not change while files are open (it is made once, in the
// first CreateParser, before any parser exists), so a file is read on the
// side it was opened on.
class DefaultOpener : public FileOpener {
 public:
  std::unique_ptr<ReadableFile> Open(const WCHAR* path) override {
    return CVUMOHelper::Instance().IsBound() ? FileAccessOpener().Open(path) : SystemFileOpener().Open(path);
  }
};

}  // namespace

FileOpener& FileAccessOpener() {
  static FileAccessOpenerImpl opener;
  return opener;
}

FileOpener& SystemFileOpener() {
  static SystemFileOpenerImpl opener;
  return opener;
}

FileOpener& FileOpener::Default() {
  static DefaultOpener opener;
  return opener;
}

}  // namespace apkinfo
