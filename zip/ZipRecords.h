// The three zip records every reading of an archive starts from, as named
// fields in the order they are stored: the end of central directory record,
// a central directory entry and a local header (their fixed parts; the name,
// extra field and comment follow them). Read strictly through ByteReader by
// Android's and apksigner's readings (android/); the scan's reader (zip/)
// fills the same central entry by its own lenient rules.
#ifndef APKINFO_ZIP_ZIPRECORDS_H
#define APKINFO_ZIP_ZIPRECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "common/ByteReader.h"

namespace apkinfo {

struct ZipEndRecord {
  static constexpr uint32_t kSignature = 0x06054b50;
  static constexpr size_t kSize = 22;
  static constexpr size_t kDirectoryOffsetField = 16;  // where directoryOffset is stored

  uint32_t signature = 0;
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  uint16_t commentLength = 0;

  // Reads the kSize bytes at r's position; false (nothing moved) when fewer are left.
  bool Read(ByteReader& r) {
    const size_t at = r.Offset();
    if (r.ReadLE32(&signature) && r.ReadLE16(&disk) && r.ReadLE16(&directoryDisk) && r.ReadLE16(&entriesOnDisk) &&
        r.ReadLE16(&entries) && r.ReadLE32(&directorySize) && r.ReadLE32(&directoryOffset) &&
        r.ReadLE16(&commentLength))
      return true;
    r.Rewind(at);
    return false;
  }
};

// The fields a central entry and a local header share, in their order.
struct ZipEntryFields {
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosTimeDate = 0;  // time in the low 16 bits, date in the high 16 bits
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;

 protected:
  bool ReadShared(ByteReader& r) {
    return r.ReadLE16(&versionNeeded) && r.ReadLE16(&flags) && r.ReadLE16(&method) && r.ReadLE32(&dosTimeDate) &&
           r.ReadLE32(&crc32) && r.ReadLE32(&compressedSize) && r.ReadLE32(&uncompressedSize) &&
           r.ReadLE16(&nameLength) && r.ReadLE16(&extraLength);
  }
};

struct ZipCentralEntry : ZipEntryFields {
  static constexpr uint32_t kSignature = 0x02014b50;
  static constexpr size_t kSize = 46;

  uint32_t signature = 0;
  uint16_t versionMadeBy = 0;
  uint16_t commentLength = 0;
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;

  // The whole entry: the fixed part and its name, extra field and comment.
  size_t Length() const { return kSize + size_t{nameLength} + extraLength + commentLength; }

  // Reads the fixed part at r's position; false (nothing moved) when fewer
  // than kSize bytes are left.
  bool Read(ByteReader& r) {
    const size_t at = r.Offset();
    if (r.ReadLE32(&signature) && r.ReadLE16(&versionMadeBy) && ReadShared(r) && r.ReadLE16(&commentLength) &&
        r.ReadLE16(&diskStart) && r.ReadLE16(&internalAttributes) && r.ReadLE32(&externalAttributes) &&
        r.ReadLE32(&localHeaderOffset))
      return true;
    r.Rewind(at);
    return false;
  }
};

struct ZipLocalHeader : ZipEntryFields {
  static constexpr uint32_t kSignature = 0x04034b50;
  static constexpr size_t kSize = 30;

  uint32_t signature = 0;

  // Reads the fixed part at r's position; false (nothing moved) when fewer
  // than kSize bytes are left.
  bool Read(ByteReader& r) {
    const size_t at = r.Offset();
    if (r.ReadLE32(&signature) && ReadShared(r)) return true;
    r.Rewind(at);
    return false;
  }
};

}  // namespace apkinfo

#endif
