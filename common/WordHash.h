// A 64-bit hash of a byte string taken eight bytes at a time, for tables
// whose layout depends on it (never an answer): each whole word of the
// string mixed in order, the last few bytes as one word zero-filled above
// them, then the length and a seed that keeps kinds of key apart. A reader
// that meets the words one by one (and learns the length only at the end)
// gives the same value as Of over the whole string.
#ifndef APKINFO_COMMON_WORDHASH_H
#define APKINFO_COMMON_WORDHASH_H

#include <stddef.h>
#include <stdint.h>

#include "common/Bytes.h"

namespace apkinfo {

class WordHash {
 public:
  // Mixes in the next word: eight bytes of the string, the first lowest. The
  // product's halves swap places, so that its well-mixed high half is what
  // the next product's low bits (and a table's slot) depend on.
  void Word(uint64_t w) {
    const uint64_t h = (h_ ^ w) * kMultiplier;
    h_ = (h >> 32) | (h << 32);
  }

  // The hash of the words given for a string of length bytes (seed: 0 or 1).
  uint64_t Finish(uint64_t length, uint64_t seed) const {
    const uint64_t h = (h_ ^ (length << 1 | seed)) * kMultiplier;
    return h ^ (h >> 29);
  }

  // The hash of the n bytes at bytes.
  static uint64_t Of(const uint8_t* bytes, size_t n, uint64_t seed) {
    WordHash hash;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) hash.Word(bytes::LoadLE64(bytes + i));
    if (i < n) {
      uint64_t w = 0;
      for (size_t k = 0; i + k < n; ++k) w |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
      hash.Word(w);
    }
    return hash.Finish(n, seed);
  }

 private:
  static constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
  uint64_t h_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace apkinfo

#endif
