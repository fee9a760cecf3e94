// A compiled string pool (the chunk of type 0x0001 that binary XML documents
// and resource tables carry) over borrowed bytes: its offset table and string
// data are checked against the chunk once, at Load, and each string is
// checked again when it is read, in UTF-16 or UTF-8 as the flags say.
#ifndef APKINFO_ANDROID_STRINGPOOL_H
#define APKINFO_ANDROID_STRINGPOOL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/ByteReader.h"
#include "common/Status.h"

namespace apkinfo {

class StringPool {
 public:
  static constexpr uint16_t kChunkType = 0x0001;
  static constexpr size_t kHeaderSize = 28;

  // Where the two readings of a pool differ. Binary XML is read as Android's
  // ResXMLTree reads it (ResStringPool): a pool whose string data does not
  // end in a zero is refused, and a UTF-16 string lies at its offset rounded
  // down to a whole unit. The resource table (the summary's reading, held
  // against aapt's) takes the string data as it ends and each offset as it
  // is.
  enum class Rules { kXMLTree, kResourceTable };

  // Reads the pool whose whole chunk (header included) chunk views; the bytes
  // must outlive the pool. at is where the chunk lies in its file, for the
  // messages. Malformed, saying why ("the string pool at offset 0x40 ..."),
  // when the chunk is no pool, or its offsets or string data do not lie in
  // it; the pool is then empty.
  Status Load(const ByteReader& chunk, size_t at, Rules rules);

  uint32_t Count() const { return count_; }
  bool IsUTF8() const { return utf8_; }

  // The string at index as UTF-16 units: false (out empty) for an index past
  // the pool or a string whose length or units do not lie in its data, bad
  // UTF-8, or a UTF-8 string whose decoded length is not the one it declares.
  bool String(uint32_t index, std::u16string* out) const;
  // The UTF-16 length the string at index declares, without decoding it;
  // false when the length does not lie in the data.
  bool DeclaredLength(uint32_t index, size_t* length) const;

 private:
  // The string data from the string at index on; false when its offset lies
  // past the data.
  bool StringAt(uint32_t index, ByteReader* r) const;

  ByteReader offsets_;  // count_ offsets of 4 bytes
  ByteReader data_;     // the string data
  uint32_t count_ = 0;
  bool utf8_ = false;
  bool alignUnits_ = false;
};

// One character of UTF-8 at p (n bytes left): its code point and length, or
// false for a byte that starts no character, a missing continuation or a
// value past U+10FFFF. The string pools of binary XML and resource tables
// decode their UTF-8 strings with it.
bool DecodeUTF8(const uint8_t* p, size_t n, uint32_t* cp, size_t* used);

}  // namespace apkinfo

#endif
