// Inside the zip archive reader: the central directory walker, the local
// header check, the item stream and the per-archive reader state behind a
// ZipHandle. Positions read from the archive are relative to the archive
// start; bytesBefore is added before the source is positioned.
#ifndef APKINFO_ZIP_ZIPREADER_H
#define APKINFO_ZIP_ZIPREADER_H

#include <stdint.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "platform/win32.h"
#include "zip/ZipArchive.h"
#include "zip/ZipRecords.h"
#include "zip/ZipSource.h"

namespace apkinfo {

class Diagnostics;

// The fields of one central directory entry, in the order they are stored.
using CentralEntry = ZipCentralEntry;

// What a passed local header check yields, relative to the archive start.
struct LocalHeader {
  uint16_t flags = 0;
  uint64_t extraOffset = 0;
  uint16_t extraLength = 0;
  uint64_t dataOffset = 0;
};

// The central directory of one open archive and its walker.
class ZipDirectory {
 public:
  ZipDirectory(std::unique_ptr<ZipSource> source, Diagnostics* diag);

  // Locates and reads the end record. Answers 0 or the open status (-1, -103).
  int32_t ReadEndRecord();

  // The walker: First reads the entry at cdOffset; Next moves one entry on
  // (entryNumber advances even when it cannot move, so walks always end).
  void First();
  void Next();
  // Brings the walker to index: an entry it has found before is read again
  // where it lies, others are reached by walking on from the nearest one
  // found before them.
  void WalkTo(int32_t index);

  // Where entry index lies (relative to the archive start), without moving
  // the walker or leaving a read-failure mark: found by an earlier walk, or
  // by walking on quietly from the last entry found, entry by entry as the
  // walker would (a readable fixed part with its signature). False for an
  // index the walker would find no valid entry at.
  bool FindEntry(uint32_t index, uint64_t* position);

  // Reads the central entry at position into *out, and the name into a
  // zero-filled nameCapacity-byte buffer when name is given (cut to
  // nameCapacity - 1 bytes). Answers 0, -1 or -103; only 0 fills the outputs.
  int32_t ReadCentralEntry(uint64_t position, CentralEntry* out, char* name, uint32_t nameCapacity);

  // Reads the current (valid) entry's name, as ReadCentralEntry at
  // entryPosition would, without its fixed part, which the walker holds: the
  // same bytes and status, terminated with a zero byte (the bytes after it
  // are not written).
  // *got receives the count of name bytes read.
  int32_t ReadCurrentName(char* name, uint32_t nameCapacity, uint32_t* got);

  // Checks the current entry's local header against it. True fills *out.
  // itemIndex names the item in anomaly reports. centralName, when given,
  // holds centralBytes bytes of the entry's name as ReadCurrentName read it.
  bool CheckLocalHeader(int32_t itemIndex, LocalHeader* out, const char* centralName = nullptr,
                        uint32_t centralBytes = 0);

  // "item I 'name'" for anomaly reports (reads the name; only with a sink).
  std::string ItemWhere(int32_t itemIndex);

  // Copies up to n bytes at absolute source position into out; answers the
  // count. Reads only for a directory with a sink (0 otherwise), and as a
  // peek: the source's position and read-failure mark stay as they were.
  uint32_t PeekForReport(uint64_t position, void* out, uint32_t n);

  ZipSource& Source() { return *source_; }
  Diagnostics* Diag() const { return diag_; }

  uint32_t entryCount = 0;
  uint64_t sourceSize = 0;  // as ReadEndRecord found it
  uint64_t endPos = 0;
  uint32_t cdSize = 0;
  uint32_t cdOffset = 0;
  uint64_t bytesBefore = 0;

  int32_t entryNumber = 0;
  uint64_t entryPosition = 0;
  bool entryValid = false;
  int32_t entryStatus = kZipNoDirectory;  // the status of the current entry's read
  CentralEntry entry;

 private:
  // Has the source read the directory piece that holds position (relative
  // to the archive start), when it does not hold it yet. False when that
  // read call failed; quietly, as a peek, leaving no read-failure mark.
  bool PrefetchDirectory(uint64_t position, bool quietly = false);
  // Has the source read the local header at absolute position at, length
  // bytes of it, together with the headers of the entries that follow when
  // they lie close after it. False when that read call failed. *held: the
  // bytes when a file source held them already (no read needed), else null.
  bool PrefetchLocalHeaders(uint64_t at, uint32_t length, const uint8_t** held);
  // Answers the end record's position, 0 when none was found.
  uint64_t LocateEndRecord(uint64_t* sourceSize);
  void ReadCurrentEntry();
  // With a sink: the entries the directory's size holds against entryCount.
  void CheckEntryCount();
  // With a sink: whether the local name at localNameAt equals the current
  // entry's name, byte for byte (true when either cannot be read); the
  // central name is taken from centralName when it holds all length bytes.
  bool NameBytesMatch(uint64_t localNameAt, uint16_t length, const char* centralName, uint32_t centralBytes);
  // The name that follows a fixed part: see ReadCentralEntry.
  int32_t ReadName(uint16_t nameLength, char* name, uint32_t nameCapacity);

  // Records that the walker found the current entry valid at entryPosition.
  void NoteFound();

  std::unique_ptr<ZipSource> source_;
  Diagnostics* diag_;
  // Where each entry found lies, relative to cdOffset: entry i at
  // found_[i] for i < foundCount_, in one array sized when the end record
  // is read, for the end record's count but never more than the
  // directory's size holds (46 bytes an entry at least), so that a count
  // the bytes do not bear out costs nothing. Entries past it are reached by
  // walking on from the last one held.
  std::unique_ptr<uint32_t[]> found_;
  uint32_t foundCapacity_ = 0;
  uint32_t foundCount_ = 0;
  bool directoryUnread_ = false;  // the read that keeps the directory failed
  int32_t highestChecked_ = -1;   // the highest entry whose local header was checked
  bool reportedUnreadable_ = false;
};

// The item being inflated: its compressed bytes are read forward in pieces of
// at most 16,384 bytes through the directory's source.
// How an item's data came out, told with both counts the way zlib's puff
// tells it: truncated input apart from invalid input.
struct ItemOutcome {
  enum class End {
    kNotYet,       // bytes remain to be produced
    kComplete,     // the declared size was produced
    kStreamEnded,  // the deflate stream ended before the declared size
    kInputEnded,   // the stored or compressed bytes ran out first
    kInvalid,      // inflate refused the data (zlibCode)
    kReadFailed,   // a seek or read of the compressed data failed
  };
  End end = End::kNotYet;
  int zlibCode = 0;       // inflate's last code, 0 (Z_OK) for stored data
  uint64_t produced = 0;  // bytes delivered
  uint64_t consumed = 0;  // compressed bytes taken in
};

class ZipItemStream {
 public:
  static constexpr uint32_t kInputSize = 16384;
  // Compressed bytes read ahead when the stream opens.
  static constexpr uint32_t kPrefetchSize = 65536;

  // Opens a stream for the directory's current entry, whose index is
  // itemIndex; null when the entry is not valid or its local header check
  // fails.
  static std::unique_ptr<ZipItemStream> Open(ZipDirectory& dir, int32_t itemIndex);
  ~ZipItemStream();
  ZipItemStream(const ZipItemStream&) = delete;
  ZipItemStream& operator=(const ZipItemStream&) = delete;

  // Produces up to capacity bytes into out. Answers the count produced, or -1
  // when a seek or read of the compressed data failed.
  int64_t Read(uint8_t* out, uint32_t capacity);

  // How the data has come out so far.
  const ItemOutcome& Outcome() const { return outcome_; }

  // Whether the item came out whole and sound, as any careful reader of the
  // same bytes takes it: the declared size delivered with the stored CRC-32,
  // stored data exactly as long as that size or a deflate stream that ends
  // within the compressed size. Known only with a sink (the CRC-32 and the
  // stream's end are checked only then). *where: the data's position in the
  // source and what the stream took from its entry.
  bool CameOutWhole(ZipItemData* where) const;

 private:
  ZipItemStream(ZipDirectory& dir, int32_t itemIndex, const LocalHeader& local);
  // Fills the input buffer with the next piece; false when a seek or read fails.
  bool ReadPiece();
  // Anomaly checks on the bytes produced so far; only with a sink.
  void NoteProduced(const uint8_t* bytes, uint32_t count);
  // The data stopped short of the declared size: outcome_ tells why.
  void NoteStop();
  // Ends the outcome with end and the counts as they stand.
  void Finish(ItemOutcome::End end, int zlibCode);
  // Once the declared size is out: reports data that goes on beyond it and
  // answers whether it did.
  bool NoteDataBeyond();

  ZipDirectory& dir_;
  int32_t itemIndex_;
  std::unique_ptr<uint8_t[]> input_;
  uint32_t inputPos_ = 0;
  uint32_t inputLen_ = 0;
  z_stream zs_{};
  bool zsReady_ = false;
  uint64_t dataPos_;
  uint32_t compressedLeft_;
  uint32_t uncompressedLeft_;
  uint16_t method_;
  bool prefetchFailed_ = false;
  ItemOutcome outcome_;

  // Kept for the anomaly report only.
  uint32_t declaredSize_;
  uint32_t declaredCompressed_;
  uint32_t declaredCRC_;
  bool streamEnded_ = false;
  uint32_t crc_ = 0;
  uint64_t dataStart_;
  bool reported_ = false;
};

// The narrow form of ZipItemInfo: the name as stored, unconverted.
struct NarrowItemInfo {
  int32_t index = 0;
  char name[260] = {};
  uint32_t nameBytes = 0;  // bytes read into name before its terminator; the name ends at its first zero byte
  uint32_t attributes = 0;
  FILETIME accessTime = {0, 0};
  FILETIME creationTime = {0, 0};
  FILETIME writeTime = {0, 0};
  int32_t compressedSize = 0;
  int32_t uncompressedSize = 0;
  // Where the data lies and how it is stored (GetItemData).
  uint64_t dataOffset = 0;
  uint32_t crc32 = 0;
  uint16_t method = 0;
  // With a sink (GetItemName).
  ZipNameKey key;
  const char* lastingKey = nullptr;
};

class ZipReader {
 public:
  explicit ZipReader(std::unique_ptr<ZipDirectory> dir) : dir(std::move(dir)) {}

  void CloseStream() {
    stream.reset();
    currentItem = -1;
  }

  // The cache, and the record the next description is built in: two slots
  // that trade places when a description succeeds, so no record is copied.
  const NarrowItemInfo& Cache() const { return records_[cacheSlot_]; }
  NarrowItemInfo& Spare() { return records_[cacheSlot_ ^ 1]; }
  void CommitSpare(int32_t index) {
    cacheSlot_ ^= 1;
    cacheIndex = index;
  }

  // DosDateTimeToFileTime of a central entry's time (low 16 bits) and date
  // (high 16 bits). The items of an archive mostly share one time, so the
  // last successful conversion is kept.
  FILETIME DosTime(uint32_t timeDate) {
    if (haveDosTime_ && timeDate == dosTimeDate_) return dosFileTime_;
    FILETIME t = {0, 0};
    if (DosDateTimeToFileTime(static_cast<WORD>(timeDate >> 16), static_cast<WORD>(timeDate), &t)) {
      haveDosTime_ = true;
      dosTimeDate_ = timeDate;
      dosFileTime_ = t;
    }
    return t;
  }

  std::unique_ptr<ZipDirectory> dir;
  std::unique_ptr<ZipItemStream> stream;
  int32_t currentItem = -1;
  int32_t cacheIndex = -1;
  NarrowItemInfo countRecord;  // the answer for index -1
  std::string nameCopy;        // a directory entry's name not held in one piece (GetDirectoryEntry)

 private:
  bool haveDosTime_ = false;
  uint32_t dosTimeDate_ = 0;
  FILETIME dosFileTime_ = {0, 0};
  NarrowItemInfo records_[2];
  int cacheSlot_ = 0;
};

// Windows attribute bits from a central entry's external attributes.
uint32_t ZipAttributes(uint32_t external);

// Parses the first extended timestamp block ("UT") of an extra field into the
// times of *info. False: the extra field is malformed (times may be partly
// set), and *why, when given, says how.
bool ParseExtendedTimestamp(const uint8_t* extra, uint32_t length, NarrowItemInfo* info, std::string* why);

// A time_t-style value (seconds since 1970 UTC, signed 32-bit) as a FILETIME;
// a negative value gives 2012-01-01 00:00:00.
FILETIME UnixTimeToFileTime(int32_t seconds);

}  // namespace apkinfo

#endif
