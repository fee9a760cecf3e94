// Win32 console calls over the standard descriptors.
#include "platform/win32.h"

#include <errno.h>
#include <unistd.h>

HANDLE GetStdHandle(DWORD stdHandle) {
  switch (stdHandle) {
    case STD_INPUT_HANDLE: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(STDIN_FILENO));
    case STD_OUTPUT_HANDLE: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(STDOUT_FILENO));
    case STD_ERROR_HANDLE: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(STDERR_FILENO));
    default:
      errno = ERROR_INVALID_PARAMETER;
      return INVALID_HANDLE_VALUE;
  }
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  if (console == INVALID_HANDLE_VALUE || mode == nullptr) {
    errno = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(console));
  if (fd < 0 || isatty(fd) != 1) return FALSE;  // isatty has set errno
  *mode = 0;
  return TRUE;
}
