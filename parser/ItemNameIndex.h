// The first item of each name, for the report of repeated names: the first
// items in a list, each with its name's hash (WordHash) and bytes, found
// through an open-addressing table of positions in it. A name whose units are all below 0x80 is keyed as one
// byte per unit, so that a name stored as plain ASCII is taken as it is
// stored, never widened; the reader works out such a name's key and hash as
// it reads the name, and the bytes it keeps stay where they are, so most
// names are looked up and added without a copy.
#ifndef APKINFO_PARSER_ITEMNAMEINDEX_H
#define APKINFO_PARSER_ITEMNAMEINDEX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

namespace apkinfo {

class ItemNameIndex {
 public:
  // The first index recorded under name (n units); otherwise records index
  // and answers -1.
  int32_t FirstOrAdd(const char16_t* name, size_t n, int32_t index);
  // The same for the name of n units that are the n bytes at ascii, each
  // below 0x80.
  int32_t FirstOrAddASCII(const char* ascii, size_t n, int32_t index);
  // FirstOrAddASCII given the bytes' WordHash (seed 0). With lasting, the
  // bytes stay where they are for as long as the index is asked and are not
  // copied. Inline: the scan asks it for every item.
  int32_t FirstOrAddHashed(const char* ascii, size_t n, uint64_t hash, bool lasting, int32_t index) {
    return FirstOrAddKey(ascii, static_cast<uint32_t>(n), hash, lasting, index);
  }

 private:
  // A name recorded: its hash, its bytes, how many there are with the top
  // bit set when they are two a unit, and its first index.
  struct First {
    uint64_t hash;
    const char* key;
    uint32_t form;
    int32_t index;
  };
  static constexpr uint32_t kWide = 0x80000000u;

  int32_t FirstOrAddKey(const char* key, uint32_t form, uint64_t hash, bool lasting, int32_t index) {
    if (2 * (firsts_.size() + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
      const uint32_t held = slots_[at];
      if (held == kEmpty) {
        slots_[at] = static_cast<uint32_t>(firsts_.size());
        firsts_.push_back(First{hash, lasting ? key : Own(key, form & ~kWide), form, index});
        return -1;
      }
      const First& f = firsts_[held];
      if (f.hash == hash && f.form == form && memcmp(f.key, key, form & ~kWide) == 0) return f.index;
    }
  }
  // A copy of the n bytes at key that stays where it is.
  const char* Own(const char* key, size_t n);
  void Grow();

  // Positions in firsts_, kEmpty for none. The empty mark is no repeated
  // byte, so that a new table is filled by stores of whole words.
  static constexpr uint32_t kEmpty = 0x80000000u;
  std::vector<uint32_t> slots_;
  std::vector<First> firsts_;
  // Copies of the names that are not kept elsewhere, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* blockNext_ = nullptr;
  size_t blockLeft_ = 0;
};

}  // namespace apkinfo

#endif
