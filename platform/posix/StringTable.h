// The module's string table as compiled in on POSIX. The build generates the
// definitions from res/apkinfo.rc (cmake/RcStringTable.cmake), so the Windows
// resource and this table come from one source.
#ifndef APKINFO_PLATFORM_POSIX_STRINGTABLE_H
#define APKINFO_PLATFORM_POSIX_STRINGTABLE_H

#include <stddef.h>

#include "platform/win32.h"

struct StringTableEntry {
  UINT id;
  const WCHAR* text;  // NUL-terminated, static
  int length;         // in UTF-16 units, without the NUL
};

extern const StringTableEntry kStringTable[];
extern const size_t kStringTableSize;

#endif
