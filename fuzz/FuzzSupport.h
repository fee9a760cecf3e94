// What the fuzz targets share: a check that stops the run on a broken
// property, and control values taken from the input.
#ifndef APKINFO_FUZZ_FUZZSUPPORT_H
#define APKINFO_FUZZ_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// A property every input must keep; a breach is a finding like a crash.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                  \
    }                                                                           \
  } while (0)

namespace apkinfo {

// Control values read from the first bytes of an input, which the target
// also hands to the code under test unchanged: a zip archive tolerates bytes
// in front of it, and a seed's own leading bytes then simply pick the
// default choices. Past the end every read gives 0.
class Controls {
 public:
  Controls(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace apkinfo

#endif
