// The zip structure of an APK as the signature schemes see it: the end of
// central directory record (the last one whose comment runs exactly to the
// end of the file), the central directory, its entries, and each entry's
// bytes, read from a ByteSource. This reading is independent of the scan's
// zip reader, whose results are fixed: signing needs the exact byte ranges
// the schemes digest and every entry's full name.
#ifndef APKINFO_SIGNING_APKARCHIVE_H
#define APKINFO_SIGNING_APKARCHIVE_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ByteSource.h"

namespace signing {

// Random access to the bytes of an APK.
using ByteSource = ::ByteSource;
using MemorySource = ::MemorySource;

// A file read with positioned reads; the file stays open while the source lives.
class FileSource : public ByteSource {
 public:
  // Null, with why set to the system's reason, when path cannot be opened
  // as a regular file.
  static std::unique_ptr<FileSource> Open(const std::string& path, std::string* why);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override;

 private:
  FileSource(FILE* f, uint64_t size) : file_(f), size_(size) {}
  FILE* file_;
  uint64_t size_;
  uint64_t position_ = 0;
};

struct ZipEntry {
  std::string name;  // the stored bytes, whole
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;
};

// The zip records every scheme works from.
struct ApkLayout {
  uint64_t endRecordOffset = 0;
  uint32_t cdOffset = 0;
  uint32_t cdSize = 0;
  std::vector<uint8_t> endRecord;         // the record and its comment, as stored
  std::vector<uint8_t> centralDirectory;  // cdSize bytes at cdOffset
  std::vector<ZipEntry> entries;          // in directory order
};

// The end record field that holds the directory's offset.
constexpr size_t kEndRecordCdOffsetField = 16;

// Reads the end record, the central directory and its entries. False, with
// why set, when the file is not a zip archive these schemes can read (no end
// record, ZIP64, a directory outside the file or cut short); out is then
// partly filled.
bool ReadLayout(ByteSource& source, ApkLayout* out, std::string* why);

// Where the entry's data begins, from its local header. False with why.
bool EntryDataOffset(ByteSource& source, const ZipEntry& entry, uint64_t* offset, std::string* why);

// Delivers the entry's uncompressed bytes to sink piece by piece (stored or
// deflated) until sink answers false, which ends the read with success.
// False, with why, when the data lies outside the file, does not inflate, or
// (read to the end) does not come to the declared uncompressed size exactly.
bool ReadEntry(ByteSource& source, const ZipEntry& entry,
               const std::function<bool(const uint8_t*, size_t)>& sink, std::string* why);

// ReadEntry into out, for an entry whose declared size is at most maxSize
// (checked before anything is allocated). With enough, the read ends once
// enough(*out) holds: out then has at least the bytes it needed.
bool ReadEntryBytes(ByteSource& source, const ZipEntry& entry, size_t maxSize, std::vector<uint8_t>* out,
                    std::string* why, const std::function<bool(const std::vector<uint8_t>&)>& enough = nullptr);

}  // namespace signing

#endif
