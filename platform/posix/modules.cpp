// Module and library calls. NAME.dll stands for libNAME.so.
// Placeholder until the engine binding lands: no library is ever found.
#include "platform/win32.h"

#include <errno.h>

HMODULE GetModuleHandleW(LPCWSTR) {
  errno = ERROR_MOD_NOT_FOUND;
  return nullptr;
}
DWORD GetModuleFileNameW(HMODULE, LPWSTR, DWORD) { return 0; }
HMODULE LoadLibraryW(LPCWSTR) {
  errno = ERROR_MOD_NOT_FOUND;
  return nullptr;
}
FARPROC GetProcAddress(HMODULE, LPCSTR) { return nullptr; }
BOOL FreeLibrary(HMODULE) { return FALSE; }
