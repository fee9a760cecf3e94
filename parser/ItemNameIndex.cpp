#include "parser/ItemNameIndex.h"

#include <string.h>

#include <string>

#include "common/WordHash.h"

namespace apkinfo {

namespace {

// Names are copied into blocks of this size (a longer one gets its own).
constexpr size_t kBlockSize = 4096;
// The first table's slots: a typical package's names fit at half full.
constexpr size_t kFirstSlots = 1024;

}  // namespace

int32_t ItemNameIndex::FirstOrAdd(const char16_t* name, size_t n, int32_t index) {
  char16_t high = 0;
  for (size_t i = 0; i < n; ++i) high |= name[i];
  if (high >= 0x80) {
    const char* bytes = reinterpret_cast<const char*>(name);
    const uint64_t hash = WordHash::Of(reinterpret_cast<const uint8_t*>(bytes), 2 * n, 1);
    return FirstOrAddKey(bytes, static_cast<uint32_t>(2 * n) | kWide, hash, false, index);
  }
  // Units below 0x80 are keyed as the bytes a stored ASCII name is.
  char near[512];
  std::string far;
  char* ascii = n <= sizeof near ? near : (far.resize(n), &far[0]);
  for (size_t i = 0; i < n; ++i) ascii[i] = static_cast<char>(name[i]);
  return FirstOrAddASCII(ascii, n, index);
}

int32_t ItemNameIndex::FirstOrAddASCII(const char* ascii, size_t n, int32_t index) {
  const uint64_t hash = WordHash::Of(reinterpret_cast<const uint8_t*>(ascii), n, 0);
  return FirstOrAddKey(ascii, static_cast<uint32_t>(n), hash, false, index);
}

const char* ItemNameIndex::Own(const char* key, size_t n) {
  if (n == 0) return "";
  if (n > blockLeft_) {
    const size_t size = n > kBlockSize ? n : kBlockSize;
    blocks_.emplace_back(new char[size]);
    blockNext_ = blocks_.back().get();
    blockLeft_ = size;
  }
  char* at = blockNext_;
  memcpy(at, key, n);
  blockNext_ += n;
  blockLeft_ -= n;
  return at;
}

void ItemNameIndex::Grow() {
  slots_.assign(slots_.empty() ? kFirstSlots : 2 * slots_.size(), kEmpty);
  firsts_.reserve(slots_.size() / 2);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < firsts_.size(); ++i) {
    size_t at = static_cast<size_t>(firsts_[i].hash) & mask;
    while (slots_[at] != kEmpty) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i);
  }
}

}  // namespace apkinfo
