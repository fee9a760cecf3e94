#include "parser/ItemNameIndex.h"

#include <string.h>

namespace {

// A hash of the n bytes, eight at a time (the table's layout depends on it,
// never an answer).
uint64_t HashBytes(const char* key, size_t n, bool wide) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ (n << 1 | (wide ? 1 : 0));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, key + i, sizeof word);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  if (i < n) {
    // The last eight bytes (overlapping the words before; the length is in
    // the hash), or the few there are.
    uint64_t word = 0;
    if (n >= 8)
      memcpy(&word, key + n - 8, sizeof word);
    else
      for (size_t k = 0; k < n; ++k) word |= static_cast<uint64_t>(static_cast<unsigned char>(key[k])) << (8 * k);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
  }
  return hash ^ (hash >> 29);
}

}  // namespace

int32_t ItemNameIndex::FirstOrAdd(const char16_t* name, size_t n, int32_t index) {
  char16_t high = 0;
  for (size_t i = 0; i < n; ++i) high |= name[i];
  if (high >= 0x80) return FirstOrAddKey(reinterpret_cast<const char*>(name), 2 * n, true, index);
  // Units below 0x80 are keyed as the bytes a stored ASCII name is.
  char near[512];
  std::string far;
  char* ascii = n <= sizeof near ? near : (far.resize(n), &far[0]);
  for (size_t i = 0; i < n; ++i) ascii[i] = static_cast<char>(name[i]);
  return FirstOrAddKey(ascii, n, false, index);
}

int32_t ItemNameIndex::FirstOrAddAscii(const char* ascii, size_t n, int32_t index) {
  return FirstOrAddKey(ascii, n, false, index);
}

int32_t ItemNameIndex::FirstOrAddKey(const char* key, size_t bytes, bool wide, int32_t index) {
  const uint64_t hash = HashBytes(key, bytes, wide);
  if (2 * (firsts_.size() + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const int32_t at = slots_[slot];
    if (at < 0) {
      slots_[slot] = static_cast<int32_t>(firsts_.size());
      firsts_.push_back(First{hash, names_.size(), static_cast<uint32_t>(bytes), wide, index});
      names_.append(key, bytes);
      return -1;
    }
    const First& f = firsts_[static_cast<size_t>(at)];
    if (f.hash == hash && f.bytes == bytes && f.wide == wide && memcmp(names_.data() + f.offset, key, bytes) == 0)
      return f.index;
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
