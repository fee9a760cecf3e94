// The module's string table. Placeholder until the table is generated.
#include "platform/win32.h"

int LoadStringW(HINSTANCE, UINT, LPWSTR buffer, int bufferMax) {
  if (buffer != nullptr && bufferMax > 0) buffer[0] = 0;
  return 0;
}
