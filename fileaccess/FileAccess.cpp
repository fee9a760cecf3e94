#include "fileaccess/FileAccess.h"

#include "fileaccess/CVUMOHelper.h"

namespace apkinfo {

namespace {

typedef HANDLE(WINAPI* CreateFileFn)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI* ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef DWORD(WINAPI* SetFilePointerFn)(HANDLE, LONG, PLONG, DWORD);
typedef BOOL(WINAPI* CloseHandleFn)(HANDLE);

template <typename Fn>
Fn Entry(unsigned i) {
  // Through void(*)(), the generic function pointer type, as GetProcAddress
  // results are meant to be cast.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(CVUMOHelper::Instance().EntryAt(i)));
}

}  // namespace

HANDLE FileAccess::Open(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                        DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (CreateFileFn fn = Entry<CreateFileFn>(kVfCreateFileW))
    return fn(path, access, shareMode, security, creationDisposition, flagsAndAttributes, templateFile);
  return CreateFileW(path, access, shareMode, security, creationDisposition, flagsAndAttributes,
                     templateFile);
}

BOOL FileAccess::Read(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (ReadFileFn fn = Entry<ReadFileFn>(kVfReadFile)) return fn(file, buffer, toRead, read, overlapped);
  return ReadFile(file, buffer, toRead, read, overlapped);
}

DWORD FileAccess::SetPointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  if (SetFilePointerFn fn = Entry<SetFilePointerFn>(kVfSetFilePointer))
    return fn(file, distance, distanceHigh, moveMethod);
  return SetFilePointer(file, distance, distanceHigh, moveMethod);
}

BOOL FileAccess::Close(HANDLE file) {
  if (CloseHandleFn fn = Entry<CloseHandleFn>(kVfCloseHandle)) return fn(file);
  return CloseHandle(file);
}

}  // namespace apkinfo
