// A package's zip archive read the way Android's own zip reader reads it: the
// end record searched over the last 65,557 bytes (a 65,535-byte comment is
// legal), up to 65,535 central entries, offsets taken as stored, the central
// entry's compression method used and the local one ignored, the local extra
// field used only for its length. An item whose local header disagrees with
// its central entry (signature, name, CRC-32 and sizes unless bit 3), or that
// cannot be extracted, is refused on its own; the others stay readable.
#ifndef APKINFO_ANDROID_APKARCHIVE_H
#define APKINFO_ANDROID_APKARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ByteSource.h"
#include "platform/win32.h"

namespace android {

// Where an archive's bytes come from: random reads of a known size.
using ByteSource = ::ByteSource;
using MemorySource = ::MemorySource;

// A file opened through FileAccess (so through the engine when it is bound);
// a file that cannot be opened or positioned reads as empty.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const WCHAR* path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* out, size_t n) override;

 private:
  HANDLE file_;
  uint64_t size_ = 0;
};

// One central directory entry, as stored.
struct ApkEntry {
  std::string name;  // the stored bytes, any length
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;
  uint64_t position = 0;  // of the central entry
};

// Why an item was not extracted.
enum class ExtractResult {
  kOk,
  kMissing,      // no such item
  kTooLarge,     // its declared size is above the caller's limit
  kUnreadable,   // its local header is missing or disagrees with the entry
  kUnsupported,  // a method other than stored and deflate
  kDamaged,      // its data is cut short, does not inflate, or fails its CRC-32
};

class ApkArchive {
 public:
  static constexpr uint64_t kEndSearch = 65557;  // 22-byte record + 65,535-byte comment

  // Reads the end record and the central directory of source, which must
  // outlive the archive. False, with why, when there is no end record in the
  // searched tail or its directory does not lie between the archive start
  // and the record. A central entry that is cut short or lacks its
  // signature ends the list there; those before it stay.
  bool Open(ByteSource* source, std::string* why = nullptr);

  const std::vector<ApkEntry>& Entries() const { return entries_; }
  uint64_t EndRecordPosition() const { return endPos_; }
  uint64_t DirectoryOffset() const { return cdOffset_; }
  uint16_t DeclaredEntries() const { return declared_; }

  // Extracts entry index (its bytes replace *out) when its declared size is
  // at most limit. why, when given, receives a few words on a failure.
  ExtractResult Extract(size_t index, uint32_t limit, std::vector<uint8_t>* out, std::string* why = nullptr);

  // Checks entry index as Extract does before it reads the data (declared
  // size, method, local header), reading no data: kOk with the data's
  // position in the source, otherwise what Extract would answer.
  ExtractResult Locate(size_t index, uint32_t limit, uint64_t* dataOffset, std::string* why = nullptr);

  // The entries whose name is exactly name, last first.
  std::vector<size_t> NamedLastFirst(const std::string& name) const;

 private:
  bool LocalData(const ApkEntry& e, uint64_t* dataOffset, std::string* why);

  ByteSource* source_ = nullptr;
  std::vector<ApkEntry> entries_;
  uint64_t endPos_ = 0;
  uint64_t cdOffset_ = 0;
  uint64_t cdEnd_ = 0;
  uint16_t declared_ = 0;
};

// The manifest as Android takes it: the last item named exactly
// AndroidManifest.xml that extracts; one that cannot be read or extracted is
// passed over for the one before it. kOk with its bytes and index; kTooLarge
// as soon as a candidate is declared above limit; kMissing when there is no
// such item; otherwise the result of the first one tried.
// known, when set, may give an item's bytes without extracting them again:
// called with an entry that Locate accepted and its data's position, it
// answers true with exactly the bytes Extract would give, or false to have
// the item extracted.
using KnownBytes = std::function<bool(const ApkEntry& entry, uint64_t dataOffset, std::vector<uint8_t>* out)>;
ExtractResult ExtractManifest(ApkArchive& archive, uint32_t limit, std::vector<uint8_t>* out,
                              size_t* index = nullptr, std::string* why = nullptr, const KnownBytes& known = {});

}  // namespace android

#endif
