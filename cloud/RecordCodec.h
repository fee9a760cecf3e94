// The tag-length field encoding shared by result blobs, query packets and
// cloud replies: one tag byte per field (0x01 byte, 0x02 integer, 0x04 string,
// 0x05 record head), every number and length 32-bit big-endian. The writers
// append to a ByteBuffer; RecordReader is the one cursor that reads fields.
#ifndef APKINFO_CLOUD_RECORDCODEC_H
#define APKINFO_CLOUD_RECORDCODEC_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/ByteReader.h"

namespace apkinfo {

enum : uint8_t {
  kTagByte = 0x01,
  kTagInt = 0x02,
  kTagString = 0x04,
  kTagRecordHead = 0x05,
};

// Size of a field head: the tag and its 32-bit length or value.
constexpr uint32_t kFieldHeadSize = 5;

// The state the encoders share. The digest placeholder and the region are set
// by the query encoder (the region is what it digests); encodeRecords records
// its own output as the region too.
struct RecordWriter {
  explicit RecordWriter(ByteBuffer& b) : buffer(b) {}
  ByteBuffer& buffer;
  size_t digestOffset = 0;
  size_t regionStart = 0;
  size_t regionLength = 0;
};

// Each appends one field; false as soon as an append fails (bytes already
// appended stay in the buffer).
bool putBE32(RecordWriter& w, uint32_t v);                       // 4 bytes, most significant first
bool putByte(RecordWriter& w, uint8_t b);                        // 01 b
bool putInt(RecordWriter& w, int32_t v);                         // 02 v
bool putString(RecordWriter& w, const void* bytes, uint32_t n);  // 04 n bytes
bool putRecordHead(RecordWriter& w, uint32_t r);                 // 05 r

// The record a blob carries; the strings are raw bytes, written unconverted.
struct CloudRecord {
  std::string key;
  std::string packageName;
  std::string versionCode;
  std::string certDigest;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  std::string label;
};

// Appends one encoded CloudRecord per element (head with content length
// 35 + the five string lengths, then the seven fields). On success the
// writer's region is the bytes appended. False when an append fails or a
// record does not fit a 32-bit length; appended bytes then stay.
bool encodeRecords(RecordWriter& w, const std::vector<CloudRecord>& records);

// A cursor over borrowed bytes [begin, end) that reads tag-length fields: a
// ByteReader that knows the field heads. Every read checks the tag and the
// bytes left; a read that fails leaves the cursor where it was. The bytes
// must outlive the reader.
class RecordReader {
 public:
  RecordReader(const uint8_t* data, size_t size) : in_(data, size) {}

  [[nodiscard]] bool getInt(int32_t& value);           // 02 v
  [[nodiscard]] bool getRecordHead(uint32_t& length);  // 05 r: the content length, not checked against what is left
  [[nodiscard]] bool getString(std::string& bytes);    // 04 n bytes; n must not exceed what is left
  // 05 r, then the r content bytes as a reader of their own (its offsets
  // count from the content's start); r must not exceed what is left.
  [[nodiscard]] bool getRecord(RecordReader& content);

  size_t offset() const { return in_.Offset(); }
  size_t remaining() const { return in_.Remaining(); }
  size_t size() const { return in_.Size(); }
  bool atEnd() const { return in_.AtEnd(); }

 private:
  explicit RecordReader(const ByteReader& in) : in_(in) {}

  // The head of a field tagged tag: its 32-bit length or value.
  static bool getHead(ByteReader& in, uint8_t tag, uint32_t& value);

  ByteReader in_;
};

}  // namespace apkinfo

#endif
