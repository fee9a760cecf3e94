// File operations of the module: each goes to the engine library's entry when
// the engine is bound and to the Win32 call otherwise, with the arguments and
// the result passed through unchanged.
#ifndef APKINFO_FILEACCESS_FILEACCESS_H
#define APKINFO_FILEACCESS_FILEACCESS_H

#include "platform/win32.h"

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

#endif
