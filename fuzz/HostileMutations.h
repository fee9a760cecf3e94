// Structural mutations the byte-level mutator would take hours to find: many
// central entries naming one local header, local headers chained onto one
// stream, one signature repeated, elements whose length runs past their
// parent, and floods of one malformation. The scan, signing block and cert targets
// apply one of them to a share of their inputs (LLVMFuzzerCustomMutator in
// the libFuzzer build) and leave the rest to libFuzzer's own mutations.
#ifndef APKINFO_FUZZ_HOSTILEMUTATIONS_H
#define APKINFO_FUZZ_HOSTILEMUTATIONS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/Bytes.h"

namespace apkinfo {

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

// A 16-bit count stored past its range wraps, as the field would.
using bytes::LoadLE16;
using bytes::LoadLE32;
using bytes::LoadLE64;
using bytes::StoreLE16;
using bytes::StoreLE32;

// The end record of the zip archive in data[0, size), searched from the end;
// false when there is none.
inline bool FindEndRecord(const uint8_t* data, size_t size, size_t* end) {
  if (size < 22) return false;
  size_t at = size - 22;
  for (size_t back = 0;; ++back) {
    if (LoadLE32(data + at) == 0x06054B50) break;
    if (at == 0 || back > 65535) return false;
    --at;
  }
  *end = at;
  return true;
}

// A central entry's whole length: its fixed 46 bytes, name, extra field and comment.
inline size_t CentralEntryLength(const uint8_t* entry) {
  return 46 + LoadLE16(entry + 28) + LoadLE16(entry + 30) + LoadLE16(entry + 32);
}

// The central directory of the zip archive in data[0, size): where its end
// record is, its size and offset, and its entries up to the first that does
// not read.
struct Directory {
  size_t end = 0;
  uint32_t size = 0, offset = 0;
  std::vector<size_t> entries;
};

// False when there is no end record, the directory does not lie before it
// or it holds no entry.
inline bool ReadDirectory(const uint8_t* data, size_t size, Directory* out) {
  if (!FindEndRecord(data, size, &out->end)) return false;
  out->size = LoadLE32(data + out->end + 12);
  out->offset = LoadLE32(data + out->end + 16);
  if (out->offset > out->end || out->size > out->end - out->offset) return false;
  for (size_t at = out->offset; at + 46 <= out->offset + out->size && LoadLE32(data + at) == 0x02014B50;) {
    const size_t length = CentralEntryLength(data + at);
    if (length > out->offset + out->size - at) break;
    out->entries.push_back(at);
    at += length;
  }
  return !out->entries.empty();
}

// Appends copies of one central entry (a signature file's when there is
// one) to the directory of the zip archive in data[0, size), so that many
// entries name its local header; in half the runs the copies differ only in
// their CRC-32 (an item's identity is its stored data, not what an entry
// declares). Answers the new size, or 0 when the input has no directory to
// work on or the result would not fit in maxSize.
inline size_t RepeatCentralEntry(uint8_t* data, size_t size, size_t maxSize, Random& random) {
  Directory dir;
  if (!ReadDirectory(data, size, &dir)) return 0;
  const size_t end = dir.end;
  const uint32_t cdSize = dir.size, cdOffset = dir.offset;
  // Among the entries, the signature files.
  std::vector<size_t> signatures;
  for (size_t at : dir.entries) {
    const size_t nameLength = LoadLE16(data + at + 28);
    if (nameLength >= 4 && (memcmp(data + at + 46 + nameLength - 4, ".RSA", 4) == 0 ||
                            memcmp(data + at + 46 + nameLength - 4, ".DSA", 4) == 0))
      signatures.push_back(at);
  }
  const std::vector<size_t>& pool = signatures.empty() ? dir.entries : signatures;
  const size_t chosen = pool[random.Below(static_cast<uint32_t>(pool.size()))];
  const size_t length = CentralEntryLength(data + chosen);
  const uint16_t count = LoadLE16(data + end + 10);
  size_t copies = 1 + random.Below(random.Below(2) == 0 ? 8 : 2000);
  if (copies > 0xFFFFu - count) copies = 0xFFFFu - count;
  if (size >= maxSize) return 0;
  if (copies * length > maxSize - size) copies = (maxSize - size) / length;
  if (copies == 0) return 0;
  std::vector<uint8_t> entry(data + chosen, data + chosen + length);
  const size_t insertAt = cdOffset + cdSize;
  // What followed the directory (the end record, perhaps more) moves back.
  memmove(data + insertAt + copies * length, data + insertAt, size - insertAt);
  const bool otherCRCs = random.Below(2) == 0;
  for (size_t i = 0; i < copies; ++i) {
    uint8_t* copy = data + insertAt + i * length;
    memcpy(copy, entry.data(), length);
    if (otherCRCs) StoreLE32(copy + 16, LoadLE32(copy + 16) ^ static_cast<uint32_t>(i + 1));
  }
  const size_t newEnd = end + copies * length;
  StoreLE16(data + newEnd + 8, LoadLE16(data + newEnd + 8) + static_cast<uint32_t>(copies));
  StoreLE16(data + newEnd + 10, count + static_cast<uint32_t>(copies));
  StoreLE32(data + newEnd + 12, static_cast<uint32_t>(cdSize + copies * length));
  return size + copies * length;
}

// Chains local headers onto one stream: the local header of one central
// entry of the zip archive in data[0, size) gets, inside its extra field, 1
// to about 1,000 copies of itself, each with an extra field that ends where
// the original's data begins, and as many new central entries, one naming
// each copy. Every entry then names another header but the same stored data.
// Offsets after the original header move by what was inserted. Answers the
// new size, or 0 when nothing fits (maxSize, the 16-bit fields).
inline size_t ChainLocalHeaders(uint8_t* data, size_t size, size_t maxSize, Random& random) {
  Directory dir;
  if (!ReadDirectory(data, size, &dir)) return 0;
  const size_t end = dir.end;
  const uint32_t cdSize = dir.size, cdOffset = dir.offset;
  const std::vector<size_t>& entries = dir.entries;
  const size_t chosen = entries[random.Below(static_cast<uint32_t>(entries.size()))];
  const size_t entryLength = CentralEntryLength(data + chosen);
  const size_t local = LoadLE32(data + chosen + 42);
  if (local > cdOffset || cdOffset - local < 30 || LoadLE32(data + local) != 0x04034B50) return 0;
  const size_t name = LoadLE16(data + local + 26), extra = LoadLE16(data + local + 28);
  if (30 + name + extra > cdOffset - local) return 0;
  const size_t header = 30 + name;
  // The first copy's extra field spans the copies after it and the original's.
  size_t copies = 1 + random.Below(random.Below(2) == 0 ? 8 : 1000);
  const uint16_t count = LoadLE16(data + end + 10);
  if (copies > 0xFFFFu - count) copies = 0xFFFFu - count;
  while (copies > 0 && copies * header + extra > 0xFFFF) --copies;
  const size_t inserted = copies * header;
  if (copies == 0 || size >= maxSize || inserted + copies * entryLength > maxSize - size) return 0;
  std::vector<uint8_t> out;
  out.reserve(size + inserted + copies * entryLength);
  out.insert(out.end(), data, data + local + header);
  StoreLE16(out.data() + local + 28, static_cast<uint32_t>(extra + inserted));
  const size_t dataStart = local + header + inserted + extra;  // where the original's data now begins
  std::vector<uint32_t> offsets;
  for (size_t k = 0; k < copies; ++k) {
    const size_t at = out.size();
    offsets.push_back(static_cast<uint32_t>(at));
    out.insert(out.end(), data + local, data + local + header);
    StoreLE16(out.data() + at + 28, static_cast<uint32_t>(dataStart - at - header));
  }
  out.insert(out.end(), data + local + header, data + cdOffset);
  // The directory, each entry's local offset moved past the insertion.
  const size_t newCD = out.size();
  out.insert(out.end(), data + cdOffset, data + cdOffset + cdSize);
  for (size_t e : entries) {
    uint8_t* field = out.data() + newCD + (e - cdOffset) + 42;
    if (LoadLE32(field) > local) StoreLE32(field, static_cast<uint32_t>(LoadLE32(field) + inserted));
  }
  for (uint32_t offset : offsets) {
    const size_t at = out.size();
    out.insert(out.end(), data + chosen, data + chosen + entryLength);
    StoreLE32(out.data() + at + 42, offset);
  }
  // What followed the directory (the end record, perhaps more).
  const size_t newEnd = out.size() + (end - (cdOffset + cdSize));
  out.insert(out.end(), data + cdOffset + cdSize, data + size);
  StoreLE16(out.data() + newEnd + 8, LoadLE16(out.data() + newEnd + 8) + static_cast<uint32_t>(copies));
  StoreLE16(out.data() + newEnd + 10, count + static_cast<uint32_t>(copies));
  StoreLE32(out.data() + newEnd + 12, static_cast<uint32_t>(cdSize + copies * entryLength));
  StoreLE32(out.data() + newEnd + 16, static_cast<uint32_t>(newCD));
  memcpy(data, out.data(), out.size());
  return out.size();
}

// Repeats one signature of a v2 or v3 signer in a block's pairs (the
// signing block target's odd inputs: data[1, size) is the pairs): the first
// signature record of a signer of the first such pair, 1 to about 2,000
// more times, each enclosing length grown to match. Answers the new size,
// or 0 when there is no such signer or the result would not fit.
inline size_t RepeatSignature(uint8_t* data, size_t size, size_t maxSize, Random& random) {
  if (size < 1 || (data[0] & 1) == 0) return 0;
  for (size_t at = 1; at + 12 <= size;) {
    const uint64_t length = LoadLE64(data + at);
    if (length < 4 || length > size - at - 8) return 0;
    const uint32_t id = LoadLE32(data + at + 8);
    const size_t value = at + 12, valueEnd = at + 8 + static_cast<size_t>(length);
    if ((id == 0x7109871a || id == 0xf05368c0) && valueEnd - value >= 8) {
      // value: u32 sequence length; the first signer: u32 length, then
      // its signed data (u32-prefixed), the SDK range for v3, the signatures.
      const size_t sequence = value, signer = value + 4;
      const size_t signerEnd = signer + 4 + LoadLE32(data + signer);
      if (signerEnd > valueEnd || signerEnd < signer + 4) return 0;
      size_t signatures = signer + 4;
      if (signatures + 4 > signerEnd) return 0;
      signatures += 4 + LoadLE32(data + signatures);
      if (id == 0xf05368c0) signatures += 8;
      if (signatures + 4 > signerEnd) return 0;
      const size_t first = signatures + 4;  // the first record: u32 length, then it
      if (first + 4 > signerEnd) return 0;
      const size_t recordLength = 4 + LoadLE32(data + first);
      if (recordLength > signerEnd - first || recordLength < 4) return 0;
      size_t copies = 1 + random.Below(random.Below(2) == 0 ? 8 : 2000);
      if (size >= maxSize) return 0;
      if (copies * recordLength > maxSize - size) copies = (maxSize - size) / recordLength;
      if (copies == 0) return 0;
      const size_t grown = copies * recordLength;
      std::vector<uint8_t> record(data + first, data + first + recordLength);
      memmove(data + first + grown, data + first, size - first);
      for (size_t k = 0; k < copies; ++k) memcpy(data + first + k * recordLength, record.data(), recordLength);
      StoreLE32(data + signatures, LoadLE32(data + signatures) + static_cast<uint32_t>(grown));
      StoreLE32(data + signer, LoadLE32(data + signer) + static_cast<uint32_t>(grown));
      StoreLE32(data + sequence, LoadLE32(data + sequence) + static_cast<uint32_t>(grown));
      const uint64_t pair = length + grown;
      StoreLE32(data + at, static_cast<uint32_t>(pair));
      StoreLE32(data + at + 4, static_cast<uint32_t>(pair >> 32));
      return size + grown;
    }
    at = valueEnd;
  }
  return 0;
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

}  // namespace apkinfo

#endif
