// Win32 file calls over POSIX descriptors. A HANDLE carries the descriptor;
// failures leave errno as the last-error value.
#include "platform/win32.h"
#include "platform/posix/text.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

int DescriptorOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

bool IsOpenHandle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  return DescriptorOf(h) >= 0;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creationDisposition, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  if (path == nullptr) {
    errno = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  bool reads = (access & GENERIC_READ) != 0;
  bool writes = (access & GENERIC_WRITE) != 0;
  flags |= (reads && writes) ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  switch (creationDisposition) {
    case OPEN_EXISTING: break;
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      errno = ERROR_INVALID_PARAMETER;
      return INVALID_HANDLE_VALUE;
  }
  // Opening a FIFO for reading waits for a writer, and a device may wait for
  // a line: the open itself does not wait, and reads wait again afterwards.
  flags |= O_NONBLOCK;
  std::string narrow = posixtext::WideToPath(path);
  int fd;
  do {
    fd = open(narrow.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return INVALID_HANDLE_VALUE;
  }
  // Descriptor 0 would be the handle value null, which every call here
  // refuses as no handle: a process that closed its standard input gets 0
  // from open, so the file moves to the lowest free descriptor above it.
  if (fd == 0) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    const int saved = errno;
    close(fd);
    errno = saved;
    if (moved < 0) return INVALID_HANDLE_VALUE;
    fd = moved;
  }
  // A directory is not a file here, as on Windows without backup semantics.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

namespace {

// ReadFile at the offset of an OVERLAPPED: whole reads until the count or the
// end of the file, with no change to the file pointer.
BOOL ReadAtOffset(int fd, char* out, DWORD toRead, LPDWORD read, const OVERLAPPED& at) {
  const uint64_t offset = (static_cast<uint64_t>(at.OffsetHigh) << 32) | at.Offset;
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  DWORD total = 0;
  while (total < toRead) {
    ssize_t n = ::pread(fd, out + total, toRead - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = total;
  if (total == 0 && toRead > 0) {
    errno = ERROR_HANDLE_EOF;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read != nullptr) *read = 0;
  if (!IsOpenHandle(file)) {
    errno = EBADF;
    return FALSE;
  }
  int fd = DescriptorOf(file);
  if (overlapped != nullptr) return ReadAtOffset(fd, static_cast<char*>(buffer), toRead, read, *overlapped);
  char* out = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < toRead) {
    ssize_t n = ::read(fd, out + total, toRead - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
    // A pipe delivers what it has, as ReadFile does on one.
    struct stat st;
    if (total < toRead && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) break;
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  if (!IsOpenHandle(file)) {
    errno = EBADF;
    return INVALID_SET_FILE_POINTER;
  }
  int whence;
  switch (moveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default:
      errno = EINVAL;
      return INVALID_SET_FILE_POINTER;
  }
  int64_t move = distance;
  if (distanceHigh != nullptr) {
    move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                static_cast<uint32_t>(distance));
  }
  off_t pos = lseek(DescriptorOf(file), static_cast<off_t>(move), whence);
  if (pos < 0) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) {
    *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  } else if (static_cast<uint64_t>(pos) > 0xFFFFFFFEu) {
    errno = EOVERFLOW;
    return INVALID_SET_FILE_POINTER;
  }
  return static_cast<DWORD>(pos);
}

BOOL CloseHandle(HANDLE object) {
  if (!IsOpenHandle(object)) {
    errno = EBADF;
    return FALSE;
  }
  return close(DescriptorOf(object)) == 0 ? TRUE : FALSE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  struct stat st;
  if (!IsOpenHandle(file)) {
    errno = EBADF;
    return FALSE;
  }
  if (fstat(DescriptorOf(file), &st) != 0) return FALSE;
  size->QuadPart = static_cast<int64_t>(st.st_size);
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  struct stat st;
  if (!IsOpenHandle(file) || fstat(DescriptorOf(file), &st) != 0) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  return FILE_TYPE_UNKNOWN;
}
