// Win32 console calls over the standard descriptors.
#include "platform/win32.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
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

BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (console == INVALID_HANDLE_VALUE || info == nullptr) {
    errno = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(console));
  struct winsize size;
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return FALSE;
  // A terminal that does not know its size says 0 columns; the rows may be
  // unknown (0) while the columns are set.
  if (size.ws_col == 0 || size.ws_col > 0x7FFF || size.ws_row > 0x7FFF) {
    errno = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  memset(info, 0, sizeof *info);
  info->dwSize.X = static_cast<SHORT>(size.ws_col);
  info->dwSize.Y = static_cast<SHORT>(size.ws_row);
  info->srWindow.Right = static_cast<SHORT>(size.ws_col - 1);
  info->srWindow.Bottom = static_cast<SHORT>(size.ws_row > 0 ? size.ws_row - 1 : 0);
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}
