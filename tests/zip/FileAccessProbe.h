// Counts the FileAccess::Read and FileAccess::SetPointer calls the reader
// makes, and makes chosen reads fail. The calls are wrapped at link time
// (tests/zip/CMakeLists.txt); every call still goes on to FileAccess.
#ifndef APKINFO_TESTS_ZIP_FILEACCESSPROBE_H
#define APKINFO_TESTS_ZIP_FILEACCESSPROBE_H

#include <stdint.h>

namespace probe {

struct Counts {
  uint64_t reads = 0;
  uint64_t seeks = 0;
  uint64_t bytesRead = 0;
};

// Counts since the last Reset.
Counts Get();
void Reset();

// The read calls numbered first, first + 1, ..., first + count - 1 after this
// call (1 = the next read) answer failure without reading.
void FailReads(uint64_t first, uint64_t count = 1);
void FailNothing();

}  // namespace probe

#endif
