/* The stand-in engine library for Windows, vumo.dll, built only for the
 * tests in one directory per variant: the same recording double as the
 * POSIX libvumo.so of tests/engine. It exports the 70 names of the engine
 * table and CheckCoreVersion, undecorated and stdcall, opens and reads files
 * for real through Win32, and appends one line per call, with its arguments,
 * to the file named by the environment variable VUMO_TEST_LOG.
 *
 * Variants, chosen when it is compiled:
 *   VUMO_OMIT_VFUNLOCKALL, VUMO_OMIT_CHECKCOREVERSION   leave that export out
 *   VUMO_COREATTACH_RESULT, VUMO_CHECKCOREVERSION_RESULT,
 *   VUMO_STARTCORE_RESULT, VUMO_STARTREGCORE_RESULT     answer (default 1)
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#ifndef VUMO_COREATTACH_RESULT
#define VUMO_COREATTACH_RESULT 1
#endif
#ifndef VUMO_CHECKCOREVERSION_RESULT
#define VUMO_CHECKCOREVERSION_RESULT 1
#endif
#ifndef VUMO_STARTCORE_RESULT
#define VUMO_STARTCORE_RESULT 1
#endif
#ifndef VUMO_STARTREGCORE_RESULT
#define VUMO_STARTREGCORE_RESULT 1
#endif

/* Exported by name; the link strips the stdcall decoration (--kill-at). */
#define ENGINE_API __declspec(dllexport)

/* One line to the log; the last-error value is kept, so recording changes
 * nothing a caller can see. */
static void Record(const char* format, ...) {
  DWORD saved = GetLastError();
  wchar_t path[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"VUMO_TEST_LOG", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    char line[2048];
    va_list args;
    int len;
    HANDLE log;
    va_start(args, format);
    len = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (len < 0) len = 0;
    if (len > (int)sizeof line - 2) len = (int)sizeof line - 2;
    line[len++] = '\n';
    log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, NULL);
    if (log != INVALID_HANDLE_VALUE) {
      DWORD put;
      WriteFile(log, line, (DWORD)len, &put, NULL);
      CloseHandle(log);
    }
  }
  SetLastError(saved);
}

static const char* Pointer(const void* p) { return p == NULL ? "null" : "set"; }

/* Engine control. */
ENGINE_API int32_t __stdcall StartCore(void) {
  Record("StartCore");
  return VUMO_STARTCORE_RESULT;
}
ENGINE_API int32_t __stdcall StopCore(void) {
  Record("StopCore");
  return 1;
}
ENGINE_API int32_t __stdcall StartRegCore(void) {
  Record("StartRegCore");
  return VUMO_STARTREGCORE_RESULT;
}
ENGINE_API int32_t __stdcall StopRegCore(void) {
  Record("StopRegCore");
  return 1;
}
ENGINE_API int32_t __stdcall CoreAttach(uint32_t value) {
  Record("CoreAttach %u", value);
  return VUMO_COREATTACH_RESULT;
}
#ifndef VUMO_OMIT_CHECKCOREVERSION
ENGINE_API int32_t __stdcall CheckCoreVersion(void) {
  Record("CheckCoreVersion");
  return VUMO_CHECKCOREVERSION_RESULT;
}
#endif

/* The four file calls the module makes, passed to their Win32 namesakes. */
ENGINE_API HANDLE __stdcall VfCreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
                                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                          HANDLE templateFile) {
  char narrow[4 * MAX_PATH];
  HANDLE h = CreateFileW(path, access, shareMode, security, disposition, flags, templateFile);
  DWORD error = GetLastError();
  if (path == NULL || WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, NULL, NULL) == 0)
    narrow[0] = 0;
  Record("VfCreateFileW %s access=0x%lx share=0x%lx security=%s disposition=%lu flags=0x%lx template=%s -> %s",
         narrow, access, shareMode, Pointer(security), disposition, flags, Pointer(templateFile),
         h == INVALID_HANDLE_VALUE ? "fail" : "ok");
  SetLastError(error);
  return h;
}

ENGINE_API BOOL __stdcall VfReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                     LPOVERLAPPED overlapped) {
  BOOL ok = ReadFile(file, buffer, toRead, read, overlapped);
  DWORD error = GetLastError();
  Record("VfReadFile count=%lu overlapped=%s -> %s read=%lu", toRead, Pointer(overlapped), ok ? "ok" : "fail",
         read ? *read : 0);
  SetLastError(error);
  return ok;
}

ENGINE_API DWORD __stdcall VfSetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  DWORD pos = SetFilePointer(file, distance, distanceHigh, moveMethod);
  DWORD error = GetLastError();
  Record("VfSetFilePointer distance=%ld high=%s method=%lu -> %lu", distance, Pointer(distanceHigh), moveMethod,
         pos);
  SetLastError(error);
  return pos;
}

ENGINE_API BOOL __stdcall VfCloseHandle(HANDLE file) {
  BOOL ok = CloseHandle(file);
  DWORD error = GetLastError();
  Record("VfCloseHandle -> %d", ok ? 0 : -1);
  SetLastError(error);
  return ok;
}

/* The rest of the table: resolved by the module and never called. Each
 * records its name and answers 0, so a call that should not happen shows. */
#define ENGINE_STUB(name)                \
  ENGINE_API int32_t __stdcall name(void) { \
    Record(#name);                       \
    return 0;                            \
  }

ENGINE_STUB(CoreSetup)
ENGINE_STUB(CoreDetach)
ENGINE_STUB(VfCreateFile)
ENGINE_STUB(VfWriteFile)
ENGINE_STUB(VfSetFileAttributes)
ENGINE_STUB(VfSetFileAttributesW)
ENGINE_STUB(VfGetFileAttributes)
ENGINE_STUB(VfGetFileAttributesW)
ENGINE_STUB(VfSetFilePointerEx)
ENGINE_STUB(VfGetFileSize)
ENGINE_STUB(VfDeleteFile)
ENGINE_STUB(VfDeleteFileW)
ENGINE_STUB(VfFindFirstFile)
ENGINE_STUB(VfFindFirstFileW)
ENGINE_STUB(VfFindNextFile)
ENGINE_STUB(VfFindNextFileW)
ENGINE_STUB(VfFindClose)
ENGINE_STUB(VfGetFileAttributesEx)
ENGINE_STUB(VfGetFileAttributesExW)
ENGINE_STUB(VfPathIsDirectory)
ENGINE_STUB(VfPathIsDirectoryW)
ENGINE_STUB(VfPathFileExists)
ENGINE_STUB(VfPathFileExistsW)
ENGINE_STUB(VfGetLongPathName)
ENGINE_STUB(VfGetLongPathNameW)
ENGINE_STUB(VfGetShortPathName)
ENGINE_STUB(VfGetShortPathNameW)
ENGINE_STUB(VfSearchPath)
ENGINE_STUB(VfSearchPathW)
ENGINE_STUB(VfGetFileSizeEx)
ENGINE_STUB(VfCopyFile)
ENGINE_STUB(VfCopyFileW)
ENGINE_STUB(VfMoveFileA)
ENGINE_STUB(VfMoveFileW)
ENGINE_STUB(VfMoveFileExA)
ENGINE_STUB(VfMoveFileExW)
#ifndef VUMO_OMIT_VFUNLOCKALL
ENGINE_STUB(VfUnlockAll)
#endif
ENGINE_STUB(VRegOpenKey)
ENGINE_STUB(VRegOpenKeyW)
ENGINE_STUB(VRegOpenKeyEx)
ENGINE_STUB(VRegOpenKeyExW)
ENGINE_STUB(VRegCreateKey)
ENGINE_STUB(VRegCreateKeyW)
ENGINE_STUB(VRegCreateKeyEx)
ENGINE_STUB(VRegCreateKeyExW)
ENGINE_STUB(VRegDeleteKey)
ENGINE_STUB(VRegDeleteKeyW)
ENGINE_STUB(VRegDeleteValue)
ENGINE_STUB(VRegDeleteValueW)
ENGINE_STUB(VRegEnumKey)
ENGINE_STUB(VRegEnumKeyW)
ENGINE_STUB(VRegEnumKeyEx)
ENGINE_STUB(VRegEnumKeyExW)
ENGINE_STUB(VRegEnumValue)
ENGINE_STUB(VRegEnumValueW)
ENGINE_STUB(VRegQueryValueEx)
ENGINE_STUB(VRegQueryValueExW)
ENGINE_STUB(VRegSetValueEx)
ENGINE_STUB(VRegSetValueExW)
ENGINE_STUB(VRegCloseKey)
ENGINE_STUB(VfForceKill)
