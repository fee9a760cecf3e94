// Counts FileAccess::Read calls: the call is wrapped at link time
// (bench/CMakeLists.txt) and goes on to FileAccess unchanged.
#ifndef APKINFO_BENCH_READCOUNTER_H
#define APKINFO_BENCH_READCOUNTER_H

#include <stdint.h>

namespace bench {

// FileAccess::Read calls made by this process so far, on any thread.
uint64_t ReadCalls();

}  // namespace bench

#endif
