#include "FileAccessProbe.h"

#include <atomic>

#include "platform/win32.h"

namespace {

std::atomic<uint64_t> reads{0}, seeks{0}, bytesRead{0};
std::atomic<uint64_t> readNumber{0}, failFirst{0}, failEnd{0};

}  // namespace

extern "C" {

BOOL __real__ZN10FileAccess4ReadEPvS0_jPjP11_OVERLAPPED(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
DWORD __real__ZN10FileAccess10SetPointerEPviPij(HANDLE, LONG, PLONG, DWORD);

BOOL __wrap__ZN10FileAccess4ReadEPvS0_jPjP11_OVERLAPPED(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                                      LPOVERLAPPED overlapped) {
  ++reads;
  uint64_t n = ++readNumber;
  if (n >= failFirst && n < failEnd) {
    if (read != nullptr) *read = 0;
    return FALSE;
  }
  BOOL ok = __real__ZN10FileAccess4ReadEPvS0_jPjP11_OVERLAPPED(file, buffer, toRead, read, overlapped);
  if (ok && read != nullptr) bytesRead += *read;
  return ok;
}

DWORD __wrap__ZN10FileAccess10SetPointerEPviPij(HANDLE file, LONG distance, PLONG high, DWORD method) {
  ++seeks;
  return __real__ZN10FileAccess10SetPointerEPviPij(file, distance, high, method);
}

}  // extern "C"

namespace probe {

Counts Get() {
  Counts c;
  c.reads = reads;
  c.seeks = seeks;
  c.bytesRead = bytesRead;
  return c;
}

void Reset() {
  reads = 0;
  seeks = 0;
  bytesRead = 0;
}

void FailReads(uint64_t first, uint64_t count) {
  uint64_t base = readNumber;
  failFirst = base + first;
  failEnd = base + first + count;
}

void FailNothing() {
  failFirst = 0;
  failEnd = 0;
}

}  // namespace probe
