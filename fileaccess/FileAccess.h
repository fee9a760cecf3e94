// File operations of the module: each goes to the engine library's entry when
// the engine is bound and to the Win32 call otherwise, with the arguments and
// the result passed through unchanged.
#ifndef APKINFO_FILEACCESS_FILEACCESS_H
#define APKINFO_FILEACCESS_FILEACCESS_H

#include "platform/win32.h"

namespace apkinfo {

struct FileAccess {
  // CreateFileW / VfCreateFileW.
  static HANDLE Open(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                     DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
  // ReadFile / VfReadFile.
  static BOOL Read(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
  // SetFilePointer / VfSetFilePointer.
  static DWORD SetPointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
  // CloseHandle / VfCloseHandle.
  static BOOL Close(HANDLE file);
};

// Owns a handle opened through FileAccess::Open and closes it through
// FileAccess::Close when it goes, so the close happens on the side (engine or
// Win32) that opened it.
class FileAccessHandle {
 public:
  explicit FileAccessHandle(HANDLE file) : file_(file) {}
  ~FileAccessHandle() {
    if (IsOpen()) FileAccess::Close(file_);
  }
  FileAccessHandle(const FileAccessHandle&) = delete;
  FileAccessHandle& operator=(const FileAccessHandle&) = delete;

  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return file_; }
  // Hands the handle to a new owner; this object then closes nothing.
  HANDLE Release() {
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    return file;
  }

 private:
  HANDLE file_;
};

}  // namespace apkinfo

#endif
