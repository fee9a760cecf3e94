// A stand-in for the engine library, built only for the tests as libvumo.so
// in one directory per variant. It exports the 70 names of the engine table
// and CheckCoreVersion, opens and reads files for real (handles are file
// descriptors, as the platform contract says) and appends one line per call,
// with its arguments, to the file named by VUMO_TEST_LOG.
//
// Variants, chosen when it is compiled:
//   VUMO_OMIT_VFUNLOCKALL, VUMO_OMIT_CHECKCOREVERSION   leave that export out
//   VUMO_COREATTACH_RESULT, VUMO_CHECKCOREVERSION_RESULT,
//   VUMO_STARTCORE_RESULT, VUMO_STARTREGCORE_RESULT     answer (default 1)
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"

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

#define ENGINE_API extern "C" __attribute__((visibility("default")))

namespace {

// One line to the log; errno is kept, so recording changes nothing a caller
// can see.
__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  int saved = errno;
  const char* path = getenv("VUMO_TEST_LOG");
  if (path != nullptr && path[0] != '\0') {
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, line, static_cast<size_t>(n));
      (void)written;
      close(fd);
    }
  }
  errno = saved;
}

std::string Narrow(LPCWSTR text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

int Fd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

const char* Pointer(const void* p) { return p == nullptr ? "null" : "set"; }

}  // namespace

// Engine control.
ENGINE_API int32_t StartCore() {
  Record("StartCore");
  return VUMO_STARTCORE_RESULT;
}
ENGINE_API int32_t StopCore() {
  Record("StopCore");
  return 1;
}
ENGINE_API int32_t StartRegCore() {
  Record("StartRegCore");
  return VUMO_STARTREGCORE_RESULT;
}
ENGINE_API int32_t StopRegCore() {
  Record("StopRegCore");
  return 1;
}
ENGINE_API int32_t CoreAttach(uint32_t value) {
  Record("CoreAttach %u", value);
  return VUMO_COREATTACH_RESULT;
}
#ifndef VUMO_OMIT_CHECKCOREVERSION
ENGINE_API int32_t CheckCoreVersion() {
  Record("CheckCoreVersion");
  return VUMO_CHECKCOREVERSION_RESULT;
}
#endif

// The four file calls the module makes, with the arguments of their Win32
// namesakes.
ENGINE_API HANDLE VfCreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  std::string narrow = Narrow(path);
  int fd = -1;
  if (path != nullptr && disposition == OPEN_EXISTING && access == GENERIC_READ) {
    fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      fd = -1;
      errno = EACCES;
    }
  }
  Record("VfCreateFileW %s access=0x%x share=0x%x security=%s disposition=%u flags=0x%x "
         "template=%s -> %d",
         narrow.c_str(), access, shareMode, Pointer(security), disposition, flags,
         Pointer(templateFile), fd);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

ENGINE_API BOOL VfReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                           LPOVERLAPPED overlapped) {
  ssize_t n;
  do {
    n = ::read(Fd(file), buffer, toRead);
  } while (n < 0 && errno == EINTR);
  if (read != nullptr) *read = n < 0 ? 0 : static_cast<DWORD>(n);
  Record("VfReadFile %d count=%u overlapped=%s -> %s read=%zd", Fd(file), toRead, Pointer(overlapped),
         n < 0 ? "fail" : "ok", n < 0 ? 0 : n);
  return n < 0 ? FALSE : TRUE;
}

ENGINE_API DWORD VfSetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(Fd(file), distance, whence);
  Record("VfSetFilePointer %d distance=%d high=%s method=%u -> %lld", Fd(file), distance,
         Pointer(distanceHigh), moveMethod, static_cast<long long>(pos));
  return pos < 0 ? INVALID_SET_FILE_POINTER : static_cast<DWORD>(pos);
}

ENGINE_API BOOL VfCloseHandle(HANDLE file) {
  int rc = close(Fd(file));
  Record("VfCloseHandle %d -> %d", Fd(file), rc);
  return rc == 0 ? TRUE : FALSE;
}

// The rest of the table: resolved by the module and never called. Each
// records its name and answers 0, so a call that should not happen shows.
#define ENGINE_STUB(name)         \
  ENGINE_API int32_t name() {     \
    Record(#name);                \
    return 0;                     \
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
