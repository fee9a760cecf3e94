#include "ReadCounter.h"

#include <atomic>

#include "platform/win32.h"

namespace {

std::atomic<uint64_t> calls{0};

}  // namespace

extern "C" {

BOOL __real__ZN10FileAccess4ReadEPvS0_jPjP11_OVERLAPPED(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

BOOL __wrap__ZN10FileAccess4ReadEPvS0_jPjP11_OVERLAPPED(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                                      LPOVERLAPPED overlapped) {
  calls.fetch_add(1, std::memory_order_relaxed);
  return __real__ZN10FileAccess4ReadEPvS0_jPjP11_OVERLAPPED(file, buffer, toRead, read, overlapped);
}

}  // extern "C"

namespace bench {

uint64_t ReadCalls() { return calls.load(std::memory_order_relaxed); }

}  // namespace bench
