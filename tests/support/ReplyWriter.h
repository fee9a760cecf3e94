// Test-side writers of the cloud exchange formats, written from the wire
// layout and independent of the module's encoders: tag-length fields, reply
// entries and whole replies (with lengths that can be made wrong on purpose),
// base64, the description JSON and zlib compression.
#ifndef APKINFO_TESTS_SUPPORT_REPLYWRITER_H
#define APKINFO_TESTS_SUPPORT_REPLYWRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

namespace testkit {

using Bytes = std::vector<uint8_t>;

// Appends tag-length fields: numbers and lengths 32-bit big-endian.
class FieldWriter {
 public:
  FieldWriter& Byte(uint8_t b);                      // 01 b
  FieldWriter& Int(int32_t v);                       // 02 v
  FieldWriter& String(const std::string& s);         // 04 n bytes
  FieldWriter& RecordHead(uint32_t contentLength);   // 05 r
  FieldWriter& Raw(const Bytes& b);
  FieldWriter& BE32(uint32_t v);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// One reply entry. lengthDelta is added to the correct content length
// (25 + key + descriptionData) in the entry's record head.
struct EntryFields {
  std::string key;
  int32_t level = 0;
  int32_t auxValue = 0;
  std::string descriptionData;
  uint32_t bits = 0;
  int64_t lengthDelta = 0;
};

// The encoded entry: record head, key, level, auxValue, descriptionData, bits.
Bytes EntryBytes(const EntryFields& e);

// A whole reply: status, a list head over the entries, the entries, then any
// trailing bytes. The list head is the entries' total size unless listLength
// is given.
struct ReplyFields {
  int32_t status = 0;
  std::vector<EntryFields> entries;
  bool hasListLength = false;
  int32_t listLength = 0;
  Bytes trailing;
};
Bytes ReplyBytes(const ReplyFields& r);

// Standard base64 with padding, optionally broken into lines of lineLength
// characters by "\r\n".
std::string Base64(const std::string& bytes, size_t lineLength = 0);

// The descriptionData of a description: base64 of {"descr":"<utf8>"}.
std::string DescriptionData(const std::string& utf8Description);

// zlib stream of the bytes (compress2 at the given level).
Bytes Compress(const Bytes& bytes, int level = 9);

// UTF-8 text as UTF-16 code units.
std::u16string UTF16(const std::string& utf8);

}  // namespace testkit

}  // namespace apkinfo

#endif
