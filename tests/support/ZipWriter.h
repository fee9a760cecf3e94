// A zip archive writer for tests: stored and deflated entries, data
// descriptors, extra fields, comments, bytes in front of the archive, and an
// override for every stored field, so that a damaged or unusual archive reads
// as what it is:
//
//   ziptest::ZipWriter w;
//   w.Add("AndroidManifest.xml", manifestBytes);           // deflated
//   w.Add("res/raw.bin", "abc", 0).central.crc32 = 0;      // stored, wrong CRC
//   w.comment = ziptest::Bytes("hello");
//   std::vector<uint8_t> zip = w.Build();
//
// Offsets in the written structures count from the archive start, which
// follows the prefix: the prefix shows as bytes in front of the archive.
#ifndef APKINFO_TESTS_SUPPORT_ZIPWRITER_H
#define APKINFO_TESTS_SUPPORT_ZIPWRITER_H

#include <stdint.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace apkinfo {

namespace ziptest {

using ByteVec = std::vector<uint8_t>;

// The bytes of a text, without a terminator.
ByteVec Bytes(const std::string& text);

// Raw deflate (no zlib header), as zip method 8 stores it.
ByteVec DeflateRaw(const ByteVec& data);

// CRC-32 as zip stores it.
uint32_t CRC32(const ByteVec& data);

// One extra-field block: 2-byte id, 2-byte data size, the data.
ByteVec ExtraBlock(uint16_t id, const ByteVec& data);

// An extended timestamp block ("UT", id 0x5455): the flags byte, then each
// given time as a signed 32-bit value, whatever the flags say.
ByteVec ExtendedTimestamp(uint8_t flags, const std::vector<int32_t>& times);

// Fields of a local header or a central entry to write instead of the
// computed ones. Those that exist only in the central entry are ignored for
// the local header.
struct HeaderOverrides {
  std::optional<uint32_t> signature;
  std::optional<uint16_t> versionMadeBy;  // central
  std::optional<uint16_t> versionNeeded;
  std::optional<uint16_t> flags;
  std::optional<uint16_t> method;
  std::optional<uint32_t> dosTimeDate;
  std::optional<uint32_t> crc32;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
  std::optional<uint16_t> nameLength;
  std::optional<uint16_t> extraLength;
  std::optional<uint16_t> commentLength;       // central
  std::optional<uint16_t> diskStart;           // central
  std::optional<uint16_t> internalAttributes;  // central
  std::optional<uint32_t> externalAttributes;  // central
  std::optional<uint32_t> localHeaderOffset;   // central
};

struct ZipEntry {
  std::string name;     // stored bytes, any encoding
  ByteVec data;         // the uncompressed content
  uint16_t method = 8;  // 8: deflated; 0 and any other method: the content as is
  // Bit 3 writes a data descriptor (with its signature) after the data and
  // zeros in the local header's CRC and sizes.
  uint16_t flags = 0;
  uint32_t dosTimeDate = 0x00210000;  // date high, time low: 1980-01-01 00:00:00
  uint32_t externalAttributes = 0;
  ByteVec extra;         // local extra field
  ByteVec centralExtra;  // central extra field
  std::string comment;   // entry comment
  // Bytes written as the item data instead of the encoded content (damaged
  // deflate data, say); sizes and CRC still describe the content.
  std::optional<ByteVec> storedData;
  HeaderOverrides local;
  HeaderOverrides central;
  // The central entry names the local header of the earlier entry of this
  // index, whose data it takes: nothing of this entry's own is written in
  // front of the directory (its name, comment and central fields are).
  std::optional<size_t> sharesLocalOf;
};

struct EndOverrides {
  std::optional<uint32_t> signature;
  std::optional<uint16_t> thisDisk;
  std::optional<uint16_t> directoryDisk;
  std::optional<uint16_t> entriesOnDisk;
  std::optional<uint16_t> totalEntries;
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  std::optional<uint16_t> commentLength;
};

class ZipWriter {
 public:
  // Appends an entry; the reference stays valid for the writer's life.
  ZipEntry& Add(const std::string& name, const ByteVec& data, uint16_t method = 8);
  ZipEntry& Add(const std::string& name, const std::string& data, uint16_t method = 8);

  // The archive: prefix, local headers with their data, beforeDirectory,
  // central directory, end record, comment.
  ByteVec Build() const;

  std::deque<ZipEntry> entries;
  ByteVec prefix;   // bytes in front of the archive
  ByteVec beforeDirectory;  // bytes between the last item and the central directory
  ByteVec comment;  // archive comment
  EndOverrides end;
};

// The 22-byte end record of an empty archive.
ByteVec EmptyArchive();

}  // namespace ziptest

}  // namespace apkinfo

#endif
