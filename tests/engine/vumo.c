/* A stand-in for the engine library, built only for the tests in one
 * directory per variant: libvumo.so here (tests/engine), vumo.dll in the
 * Windows build (tests/windows), from this one source. It exports the 70
 * names of the engine table and CheckCoreVersion (stdcall and undecorated on
 * Windows), opens and reads files for real, and appends one line per call,
 * with its arguments, to the file named by the environment variable
 * VUMO_TEST_LOG. Here a handle is a file descriptor and paths are UTF-16, as
 * the platform contract says; on Windows the file calls are passed to their
 * Win32 namesakes.
 *
 * Variants, chosen when it is compiled:
 *   VUMO_OMIT_VFUNLOCKALL, VUMO_OMIT_CHECKCOREVERSION   leave that export out
 *   VUMO_COREATTACH_RESULT, VUMO_CHECKCOREVERSION_RESULT,
 *   VUMO_STARTCORE_RESULT, VUMO_STARTREGCORE_RESULT     answer (default 1)
 */
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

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

#ifdef _WIN32
/* Exported by name; the link strips the stdcall decoration (--kill-at). */
#define ENGINE_API __declspec(dllexport)
#define ENGINE_CALL __stdcall
#else
/* The types and values of the platform layer's Win32 subset, which the
 * module passes to the engine unchanged. */
#define ENGINE_API __attribute__((visibility("default")))
#define ENGINE_CALL
typedef int32_t BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef void* HANDLE;
typedef const uint16_t* LPCWSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* LPSECURITY_ATTRIBUTES;
typedef void* LPOVERLAPPED;
#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFF)
#define GENERIC_READ 0x80000000u
#define OPEN_EXISTING 3u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#endif

/* One line to the log; the last-error value (errno here) is kept, so
 * recording changes nothing a caller can see. */
#ifdef _WIN32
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
#else
__attribute__((format(printf, 1, 2))) static void Record(const char* format, ...) {
  int saved = errno;
  const char* path = getenv("VUMO_TEST_LOG");
  if (path != NULL && path[0] != '\0') {
    char line[2048];
    va_list args;
    int n;
    int fd;
    va_start(args, format);
    n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if ((size_t)n > sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, line, (size_t)n);
      (void)written;
      close(fd);
    }
  }
  errno = saved;
}
#endif

static const char* Pointer(const void* p) { return p == NULL ? "null" : "set"; }

/* Engine control. */
ENGINE_API int32_t ENGINE_CALL StartCore(void) {
  Record("StartCore");
  return VUMO_STARTCORE_RESULT;
}
ENGINE_API int32_t ENGINE_CALL StopCore(void) {
  Record("StopCore");
  return 1;
}
ENGINE_API int32_t ENGINE_CALL StartRegCore(void) {
  Record("StartRegCore");
  return VUMO_STARTREGCORE_RESULT;
}
ENGINE_API int32_t ENGINE_CALL StopRegCore(void) {
  Record("StopRegCore");
  return 1;
}
ENGINE_API int32_t ENGINE_CALL CoreAttach(uint32_t value) {
  Record("CoreAttach %u", (unsigned)value);
  return VUMO_COREATTACH_RESULT;
}
#ifndef VUMO_OMIT_CHECKCOREVERSION
ENGINE_API int32_t ENGINE_CALL CheckCoreVersion(void) {
  Record("CheckCoreVersion");
  return VUMO_CHECKCOREVERSION_RESULT;
}
#endif

/* The four file calls the module makes, with the arguments of their Win32
 * namesakes. */
#ifdef _WIN32
ENGINE_API HANDLE ENGINE_CALL VfCreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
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

ENGINE_API BOOL ENGINE_CALL VfReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                       LPOVERLAPPED overlapped) {
  BOOL ok = ReadFile(file, buffer, toRead, read, overlapped);
  DWORD error = GetLastError();
  Record("VfReadFile count=%lu overlapped=%s -> %s read=%lu", toRead, Pointer(overlapped), ok ? "ok" : "fail",
         read ? *read : 0);
  SetLastError(error);
  return ok;
}

ENGINE_API DWORD ENGINE_CALL VfSetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  DWORD pos = SetFilePointer(file, distance, distanceHigh, moveMethod);
  DWORD error = GetLastError();
  Record("VfSetFilePointer distance=%ld high=%s method=%lu -> %lu", distance, Pointer(distanceHigh), moveMethod,
         pos);
  SetLastError(error);
  return pos;
}

ENGINE_API BOOL ENGINE_CALL VfCloseHandle(HANDLE file) {
  BOOL ok = CloseHandle(file);
  DWORD error = GetLastError();
  Record("VfCloseHandle -> %d", ok ? 0 : -1);
  SetLastError(error);
  return ok;
}
#else
/* A UTF-16 path as UTF-8 into out (capacity bytes, always terminated). */
static void Narrow(LPCWSTR text, char* out, size_t capacity) {
  size_t n = 0;
  size_t i;
  for (i = 0; text != NULL && text[i] != 0; ++i) {
    uint32_t cp = text[i];
    char bytes[4];
    size_t k = 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t)(text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      bytes[k++] = (char)cp;
    } else if (cp < 0x800) {
      bytes[k++] = (char)(0xC0 | (cp >> 6));
      bytes[k++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      bytes[k++] = (char)(0xE0 | (cp >> 12));
      bytes[k++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      bytes[k++] = (char)(0x80 | (cp & 0x3F));
    } else {
      bytes[k++] = (char)(0xF0 | (cp >> 18));
      bytes[k++] = (char)(0x80 | ((cp >> 12) & 0x3F));
      bytes[k++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      bytes[k++] = (char)(0x80 | (cp & 0x3F));
    }
    if (k > capacity - 1 - n) break;
    for (size_t j = 0; j < k; ++j) out[n++] = bytes[j];
  }
  out[n] = '\0';
}

static int Fd(HANDLE h) { return (int)(intptr_t)h; }

ENGINE_API HANDLE ENGINE_CALL VfCreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
                                            LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                            HANDLE templateFile) {
  char narrow[4096];
  int fd = -1;
  Narrow(path, narrow, sizeof narrow);
  if (path != NULL && disposition == OPEN_EXISTING && access == GENERIC_READ) {
    struct stat st;
    fd = open(narrow, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      fd = -1;
      errno = EACCES;
    }
  }
  Record("VfCreateFileW %s access=0x%x share=0x%x security=%s disposition=%u flags=0x%x "
         "template=%s -> %d",
         narrow, access, shareMode, Pointer(security), disposition, flags, Pointer(templateFile), fd);
  return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)fd;
}

ENGINE_API BOOL ENGINE_CALL VfReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD arrived,
                                       LPOVERLAPPED overlapped) {
  ssize_t n;
  do {
    n = read(Fd(file), buffer, toRead);
  } while (n < 0 && errno == EINTR);
  if (arrived != NULL) *arrived = n < 0 ? 0 : (DWORD)n;
  Record("VfReadFile %d count=%u overlapped=%s -> %s read=%zd", Fd(file), toRead, Pointer(overlapped),
         n < 0 ? "fail" : "ok", n < 0 ? 0 : n);
  return n < 0 ? FALSE : TRUE;
}

ENGINE_API DWORD ENGINE_CALL VfSetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(Fd(file), distance, whence);
  Record("VfSetFilePointer %d distance=%d high=%s method=%u -> %lld", Fd(file), distance, Pointer(distanceHigh),
         moveMethod, (long long)pos);
  return pos < 0 ? INVALID_SET_FILE_POINTER : (DWORD)pos;
}

ENGINE_API BOOL ENGINE_CALL VfCloseHandle(HANDLE file) {
  int rc = close(Fd(file));
  Record("VfCloseHandle %d -> %d", Fd(file), rc);
  return rc == 0 ? TRUE : FALSE;
}
#endif

/* The rest of the table: resolved by the module and never called. Each
 * records its name and answers 0, so a call that should not happen shows. */
#define ENGINE_STUB(name)                      \
  ENGINE_API int32_t ENGINE_CALL name(void) { \
    Record(#name);                             \
    return 0;                                  \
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
