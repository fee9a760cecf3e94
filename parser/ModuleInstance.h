// The module's own instance handle, through which the risk texts are read
// from its string table. The Windows entry point stores it on process attach;
// on POSIX it stays null, since LoadStringW reads the one compiled-in table.
#ifndef APKINFO_PARSER_MODULEINSTANCE_H
#define APKINFO_PARSER_MODULEINSTANCE_H

#include "platform/win32.h"

namespace apkinfo {

extern HINSTANCE gModuleInstance;

}  // namespace apkinfo

#endif
