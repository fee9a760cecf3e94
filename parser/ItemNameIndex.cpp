#include "parser/ItemNameIndex.h"

#include <string.h>

namespace {

// A hash of the n units, four at a time (the table's layout depends on it,
// never an answer).
uint64_t HashUnits(const char16_t* name, size_t n) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    memcpy(&word, name + i, sizeof word);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  for (; i < n; ++i) hash = (hash ^ name[i]) * 0x100000001B3ull;
  return hash ^ (hash >> 29);
}

}  // namespace

int32_t ItemNameIndex::FirstOrAdd(const char16_t* name, size_t n, int32_t index) {
  const uint64_t hash = HashUnits(name, n);
  if (2 * (firsts_.size() + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const int32_t at = slots_[slot];
    if (at < 0) {
      slots_[slot] = static_cast<int32_t>(firsts_.size());
      firsts_.push_back(First{hash, names_.size(), n, index});
      names_.append(name, n);
      return -1;
    }
    const First& f = firsts_[static_cast<size_t>(at)];
    if (f.hash == hash && f.length == n && names_.compare(f.offset, n, name, n) == 0) return f.index;
  }
}

void ItemNameIndex::Grow() {
  slots_.assign(slots_.empty() ? 1024 : 2 * slots_.size(), -1);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < firsts_.size(); ++i) {
    size_t slot = static_cast<size_t>(firsts_[i].hash) & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<int32_t>(i);
  }
}
