// Structural mutations the byte-level mutator would take hours to find: many
// central entries naming one local header, elements whose length runs past
// their parent, and floods of one malformation. The scan and cert targets
// apply one of them to a share of their inputs (LLVMFuzzerCustomMutator in
// the libFuzzer build) and leave the rest to libFuzzer's own mutations.
#ifndef APKINFO_FUZZ_HOSTILEMUTATIONS_H
#define APKINFO_FUZZ_HOSTILEMUTATIONS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace hostilemutation {

// A small generator seeded from libFuzzer's seed: the same seed gives the
// same mutation.
class Random {
 public:
  explicit Random(unsigned seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Below(uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return n == 0 ? 0 : state_ % n;
  }

 private:
  uint32_t state_;
};

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void SetLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void SetLe32(uint8_t* p, uint32_t v) {
  SetLe16(p, v & 0xFFFF);
  SetLe16(p + 2, v >> 16);
}

// Appends copies of one central entry (a signature file's when there is
// one) to the directory of the zip archive in data[0, size), so that many
// entries name its local header; in half the runs the copies differ only in
// their CRC-32 (an item's identity is its stored data, not what an entry
// declares). Answers the new size, or 0 when the input has no directory to
// work on or the result would not fit in maxSize.
inline size_t RepeatCentralEntry(uint8_t* data, size_t size, size_t maxSize, Random& random) {
  if (size < 22) return 0;
  size_t end = size - 22;
  for (size_t back = 0;; ++back) {
    if (Le32(data + end) == 0x06054B50) break;
    if (end == 0 || back > 65535) return 0;
    --end;
  }
  const uint32_t cdSize = Le32(data + end + 12), cdOffset = Le32(data + end + 16);
  if (cdOffset > end || cdSize > end - cdOffset) return 0;
  // The entries, and among them the signature files.
  std::vector<size_t> entries, signatures;
  for (size_t at = cdOffset; at + 46 <= cdOffset + cdSize && Le32(data + at) == 0x02014B50;) {
    const size_t length = 46 + Le16(data + at + 28) + Le16(data + at + 30) + Le16(data + at + 32);
    if (length > cdOffset + cdSize - at) break;
    entries.push_back(at);
    const size_t nameLength = Le16(data + at + 28);
    if (nameLength >= 4 && (memcmp(data + at + 46 + nameLength - 4, ".RSA", 4) == 0 ||
                            memcmp(data + at + 46 + nameLength - 4, ".DSA", 4) == 0))
      signatures.push_back(at);
    at += length;
  }
  if (entries.empty()) return 0;
  const std::vector<size_t>& pool = signatures.empty() ? entries : signatures;
  const size_t chosen = pool[random.Below(static_cast<uint32_t>(pool.size()))];
  const size_t length =
      46 + Le16(data + chosen + 28) + Le16(data + chosen + 30) + Le16(data + chosen + 32);
  const uint16_t count = Le16(data + end + 10);
  size_t copies = 1 + random.Below(random.Below(2) == 0 ? 8 : 2000);
  if (copies > 0xFFFFu - count) copies = 0xFFFFu - count;
  if (size >= maxSize) return 0;
  if (copies * length > maxSize - size) copies = (maxSize - size) / length;
  if (copies == 0) return 0;
  std::vector<uint8_t> entry(data + chosen, data + chosen + length);
  const size_t insertAt = cdOffset + cdSize;
  // What followed the directory (the end record, perhaps more) moves back.
  memmove(data + insertAt + copies * length, data + insertAt, size - insertAt);
  const bool otherCrcs = random.Below(2) == 0;
  for (size_t i = 0; i < copies; ++i) {
    uint8_t* copy = data + insertAt + i * length;
    memcpy(copy, entry.data(), length);
    if (otherCrcs) SetLe32(copy + 16, Le32(copy + 16) ^ static_cast<uint32_t>(i + 1));
  }
  const size_t newEnd = end + copies * length;
  SetLe16(data + newEnd + 8, Le16(data + newEnd + 8) + static_cast<uint32_t>(copies));
  SetLe16(data + newEnd + 10, count + static_cast<uint32_t>(copies));
  SetLe32(data + newEnd + 12, static_cast<uint32_t>(cdSize + copies * length));
  return size + copies * length;
}

// One DER-shaped malformation in data[0, size), in place: the length after
// a constructed identifier set to run past its parent (0x7F), or the bytes
// from a random position on replaced by a repeated slice of 2 to 6 bytes (a
// flood of one element). Answers the size (unchanged) or 0 for nothing done.
inline size_t DERMalformation(uint8_t* data, size_t size, Random& random) {
  if (size < 4) return 0;
  const size_t at = random.Below(static_cast<uint32_t>(size - 2));
  if (random.Below(2) == 0) {
    for (size_t i = at; i + 1 < size; ++i) {
      if ((data[i] & 0x20) != 0 || (data[i] & 0x1F) == 16 || (data[i] & 0x1F) == 17 || data[i] == 0x06) {
        data[i + 1] = 0x7F;
        return size;
      }
    }
    return 0;
  }
  const size_t slice = 2 + random.Below(5);
  if (at + 2 * slice > size) return 0;
  for (size_t i = at + slice; i < size; ++i) data[i] = data[at + (i - at) % slice];
  return size;
}

}  // namespace hostilemutation

#endif
