// LoadStringW over the string table compiled in from res/apkinfo.rc. There is
// one table per process image, so the instance handle is not consulted.
#include "platform/win32.h"
#include "platform/posix/StringTable.h"

#include <errno.h>
#include <string.h>

namespace {

const StringTableEntry* FindString(UINT id) {
  for (size_t i = 0; i < kStringTableSize; ++i)
    if (kStringTable[i].id == id) return &kStringTable[i];
  return nullptr;
}

}  // namespace

// As on Windows: copies at most bufferMax - 1 units and a NUL and answers the
// count copied; bufferMax 0 stores a read-only pointer to the text itself in
// *buffer and answers its length; a missing id answers 0 and sets last error
// (the buffer is then not written).
int LoadStringW(HINSTANCE /*instance*/, UINT id, LPWSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax < 0) {
    errno = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const StringTableEntry* entry = FindString(id);
  if (entry == nullptr) {
    errno = ERROR_RESOURCE_NAME_NOT_FOUND;
    return 0;
  }
  if (bufferMax == 0) {
    const WCHAR* text = entry->text;
    memcpy(buffer, &text, sizeof text);  // the caller's buffer is a pointer slot here
    return entry->length;
  }
  int n = entry->length < bufferMax - 1 ? entry->length : bufferMax - 1;
  memcpy(buffer, entry->text, static_cast<size_t>(n) * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}
