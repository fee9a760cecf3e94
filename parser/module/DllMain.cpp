// The Windows entry point of apkinfo.dll: on process attach it keeps the
// module's instance handle, through which CreateParser reads the risk texts
// from the module's own string table. It accepts every reason.
#include "parser/ModuleInstance.h"

using namespace apkinfo;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) gModuleInstance = instance;
  return TRUE;
}
