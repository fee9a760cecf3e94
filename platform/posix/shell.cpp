// The shell path helper.
#include "platform/win32.h"

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  const WCHAR* dot = nullptr;
  const WCHAR* p = path;
  for (; *p != 0; ++p) {
    if (*p == u'\\' || *p == u' ') {
      dot = nullptr;
    } else if (*p == u'.') {
      dot = p;
    }
  }
  return const_cast<LPWSTR>(dot != nullptr ? dot : p);
}
