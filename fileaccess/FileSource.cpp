#include "fileaccess/FileSource.h"

#include <errno.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/Text.h"
#include "fileaccess/FileAccess.h"

namespace apkinfo {

FileSource::FileSource(const WCHAR* path)
    : file_(FileAccess::Open(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr)) {
  InitializeCriticalSection(&turn_);
  if (!IsOpen()) return;
  if (GetFileType(file_) != FILE_TYPE_DISK) {
    FileAccess::Close(file_);
    file_ = INVALID_HANDLE_VALUE;
    return;
  }
  LONG high = 0;
  const DWORD low = FileAccess::SetPointer(file_, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && high == -1) return;
  size_ = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
  position_ = size_;
}

Status FileSource::Open(const std::string& path, std::unique_ptr<FileSource>* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    return ec ? Status::IOError(ec.message()) : Status::Unsupported("not a regular file");
  const Wide wide = WideFromPath(path);
  errno = 0;
  std::unique_ptr<FileSource> source(new FileSource(wide.c_str()));
  if (!source->IsOpen()) return Status::IOError(std::generic_category().message(errno != 0 ? errno : ENOENT));
  *out = std::move(source);
  return Status::Ok();
}

FileSource::~FileSource() {
  if (IsOpen()) FileAccess::Close(file_);
  DeleteCriticalSection(&turn_);
}

bool FileSource::ReadAt(uint64_t offset, void* out, size_t n) {
  if (!IsOpen() || offset > size_ || n > size_ - offset) return false;
  if (n == 0) return true;
  EnterCriticalSection(&turn_);
  const bool read = ReadLocked(offset, out, n);
  LeaveCriticalSection(&turn_);
  return read;
}

bool FileSource::ReadLocked(uint64_t offset, void* out, size_t n) {
  if (offset != position_) {
    LONG high = static_cast<LONG>(offset >> 32);
    const DWORD low = FileAccess::SetPointer(file_, static_cast<LONG>(static_cast<uint32_t>(offset)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && high == -1) {
      position_ = UINT64_MAX;
      return false;
    }
    position_ = offset;
  }
  uint8_t* dst = static_cast<uint8_t*>(out);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!FileAccess::Read(file_, dst, want, &got, nullptr) || got == 0) {
      position_ = UINT64_MAX;
      return false;
    }
    dst += got;
    n -= got;
    position_ += got;
  }
  return true;
}

}  // namespace apkinfo
