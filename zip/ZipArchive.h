// The zip archive reader: opens an archive held in a file (read through
// FileAccess) or in a caller's memory buffer, describes its items by index and
// inflates one item into a caller's buffer. Only stored (method 0) and deflated
// (method 8) items are accepted; no encryption, multi-disk archives or ZIP64.
// Every operation answers a 32-bit result code (0 = success, table below).
#ifndef APKINFO_ZIP_ZIPARCHIVE_H
#define APKINFO_ZIP_ZIPARCHIVE_H

#include <stdint.h>

#include <atomic>

#include "platform/win32.h"
#include "zip/ZipRecords.h"

namespace apkinfo {

class Diagnostics;
class FileOpener;
class ZipReader;

// Result codes.
constexpr int32_t kZipOk = 0;
constexpr int32_t kZipCannotOpenFile = 0x200;         // OpenArchive: the file cannot be opened
constexpr int32_t kZipMoreData = 0x600;               // UnzipToBuffer: bytes produced, item stays open
constexpr int32_t kZipItemDamaged = 0x700;            // GetItemInfo: local header, method or timestamp
constexpr int32_t kZipExtraUnreadable = 0x800;        // GetItemInfo: local extra field cannot be read
constexpr int32_t kZipBadArgument = 0x10000;          // bad kind, null handle, index out of range
constexpr int32_t kZipNotReader = 0x80000;            // the handle is not a reader handle
constexpr int32_t kZipItemReadFailed = 0x5000000;     // UnzipToBuffer: a seek or read failed
constexpr int32_t kZipNoDirectory = -1;               // no end record, cannot position, read failed
constexpr int32_t kZipBadEndRecord = -103;            // the end record is inconsistent
// A central entry without its signature answers the end record's code: the
// code hosts and stored results know for it.
constexpr int32_t kZipBadCentralSignature = kZipBadEndRecord;

// Source kinds of OpenArchive.
constexpr int32_t kZipSourceFile = 2;    // source: NUL-terminated wide path
constexpr int32_t kZipSourceMemory = 3;  // source: the bytes, length: their count

// The handle kind that marks a reader.
constexpr int32_t kZipHandleReader = 1;

// What OpenArchive returns. Operations check kind before touching reader.
struct ZipHandle {
  int32_t kind;
  ZipReader* reader;
};

// The description of one item.
struct ZipItemInfo {
  int32_t index;             // the item's index; for index -1, the number of items
  WCHAR name[260];           // stored name from the ANSI code page, <= 259 units, NUL-terminated
  uint32_t attributes;       // Windows file attribute bits
  FILETIME accessTime;
  FILETIME creationTime;
  FILETIME writeTime;
  int32_t compressedSize;    // from the central directory entry
  int32_t uncompressedSize;  // from the central directory entry
};

// The last result code of OpenArchive, GetItemInfo and CloseArchive (and of
// UnzipToBuffer when the scan stores it). Written by scans on many threads at
// once and read by nothing: an atomic with relaxed order, so that concurrent
// writes are not a data race.
extern std::atomic<int32_t> ZipLastError;

// A value equal to the one held is not written again: scans on many threads
// store 0 for almost every item, and the shared line then stays unwritten.
inline void StoreZipLastError(int32_t code) {
  if (ZipLastError.load(std::memory_order_relaxed) != code) ZipLastError.store(code, std::memory_order_relaxed);
}

// Opens an archive. kind 2: source is a wide path (length, its character count,
// is not used); kind 3: source points at length bytes, borrowed until
// CloseArchive. Answers a handle, or null with the status in ZipLastError and,
// when given, in *status (the caller's own copy, which no other thread writes).
// Anomalies met by any later operation on the handle go to diag when given:
// opening reports zip.bytes-before-archive, zip.comment-length-mismatch,
// zip.extra-end-signature, zip.end-record-missing, zip.entry-count-mismatch,
// zip.disk-number-nonzero, zip.directory-past-end-record; describing an item
// zip.central-entry-unreadable, zip.local-header-mismatch,
// zip.local-header-unreadable, zip.local-extra-unreadable,
// zip.unsupported-method, zip.encrypted, zip.bad-extended-timestamp;
// extracting one zip.data-short, zip.data-long, zip.inflate-error and
// zip.crc-mismatch (the CRC-32 is computed only with a sink). A file is
// opened through files, the module's own opener when null (FileOpener).
// trouble, when given, tells two failures of a file source apart from a file
// that holds no archive (all three answer kZipNoDirectory): the file is no
// disk file (a pipe, a socket, a character device), which is never read, or
// it is larger than a file position can reach (2 GiB), so that its end
// cannot be searched.
enum class ZipFileTrouble { kNone, kNotRegularFile, kTooLarge };
ZipHandle* OpenArchive(int32_t kind, const void* source, uint32_t length, Diagnostics* diag = nullptr,
                       int32_t* status = nullptr, FileOpener* files = nullptr, ZipFileTrouble* trouble = nullptr);

// Describes the item at index (-1: only the item count, in out->index). On a
// non-zero code out is left unchanged. Closes an open item stream.
int32_t GetItemInfo(ZipHandle* handle, int32_t index, ZipItemInfo* out);

// How the report of repeated names keys a stored name: the bytes up to the
// first zero among the first length ones (at most 259, as the reader's
// conversion takes them), whether each of them is below 0x80 (such a name
// converts to itself in every ANSI code page), and their WordHash (seed 0).
struct ZipNameKey {
  uint64_t hash = 0;
  uint32_t length = 0;
  bool plain = false;
};
ZipNameKey StoredNameKey(const char* name, uint32_t length);

// What the scan needs of an item, without converting its name.
struct ZipItemName {
  const char* name;          // the stored bytes, cut to 259, then a zero byte
  uint32_t length;           // bytes stored; the name ends at the first zero byte among them
  int32_t uncompressedSize;  // from the central directory entry
  // Only for an archive opened with a sink (zero and null otherwise), worked
  // out as the reader reads the name: its key, and the key's bytes where
  // they stay until CloseArchive (the directory the source keeps; null when
  // it does not keep them in one piece).
  ZipNameKey key;
  const char* lastingKey;
};

// GetItemInfo with the name left as stored: the same walk, reads, checks,
// result code (stored in ZipLastError) and cache, so a GetItemInfo for the
// same index next answers from the cache. out->name is borrowed until the
// next call on the handle. On a non-zero code out is left unchanged.
int32_t GetItemName(ZipHandle* handle, int32_t index, ZipItemName* out);

// Where an item's data lies (its offset in the archive, past the local
// header) and how it is stored: two items with equal descriptions extract to
// the same bytes, as central entries naming one local header do. The same
// walk, checks, result code and cache as GetItemName; index -1 is refused.
struct ZipItemData {
  uint64_t dataOffset;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t crc32;
  uint16_t method;

  bool operator==(const ZipItemData& o) const {
    return dataOffset == o.dataOffset && compressedSize == o.compressedSize &&
           uncompressedSize == o.uncompressedSize && crc32 == o.crc32 && method == o.method;
  }
};
int32_t GetItemData(ZipHandle* handle, int32_t index, ZipItemData* out);

// Inflates the item at index into buffer, at most capacity bytes. 0x600: bytes
// were produced and a further call for the same index continues after them;
// 0: the item has ended (nothing produced by this call). Only the bytes
// produced are written.
int32_t UnzipToBuffer(ZipHandle* handle, int32_t index, void* buffer, uint32_t capacity);

// After UnzipToBuffer has delivered item index in one call, with the item
// still open: whether its bytes are exactly what a reader checking CRC-32,
// sizes and the deflate stream's end would take from the same data, with
// *where set to that data's position in the source (bytes in front of the
// archive included), method, sizes and CRC-32. Only for an archive opened
// with a sink; false whenever it is not known.
bool GetExtractedWhole(ZipHandle* handle, int32_t index, ZipItemData* where);

// Closes the item stream and the source and releases the handle. Answers 0.
int32_t CloseArchive(ZipHandle* handle);

// For anomaly reports about what lies around the directory. Both read only
// for an archive opened with a sink, so that a scan without one never pays:
// the position in the source where the central directory starts (bytes in
// front of the archive included), false for a bad handle or no sink; and up
// to n bytes at an absolute source position, answering how many arrived (0
// for a bad handle or no sink). Neither touches ZipLastError, the open item
// stream or the source's position and read-failure mark.
bool GetDirectoryStartForReport(ZipHandle* handle, uint64_t* position);
uint32_t PeekArchiveForReport(ZipHandle* handle, uint64_t position, void* out, uint32_t n);

// A central directory entry as stored, for a second reading of an open
// archive that would otherwise walk the directory again: its fixed part,
// its whole name and where it lies.
struct ZipDirectoryEntry {
  ZipCentralEntry fields;
  const char* name;   // fields.nameLength bytes as stored; borrowed until the next call on the handle
  bool nameLasts;     // name stays where it is until CloseArchive (the source keeps the directory)
  uint64_t position;  // of the entry in the source (bytes in front of the archive included)
};

// Entry index (0 up to the end record's count), where the reader's walker
// finds it (entries follow one another from the directory's offset): taken
// from the reader's table of the entries it has found, or found on from
// the last of them, and read in place where the source holds the
// directory, so that the directory is walked once however many readings
// look at it. kZipOk; kZipBadArgument for a bad handle or index;
// kZipNoDirectory when there is no whole entry with its signature there
// (nor at any later index), or its name does not all arrive. Touches
// neither ZipLastError, the open item stream, nor the source's position and
// read-failure mark.
int32_t GetDirectoryEntry(ZipHandle* handle, int32_t index, ZipDirectoryEntry* out);

// The archive's source for a second reader of the same bytes: its size, and
// up to n bytes at an absolute source position read through what the source
// holds (so that bytes it has read are not read again), answering how many
// arrived. Both answer 0 for a bad handle; neither touches ZipLastError, the
// open item stream or the source's position and read-failure mark.
uint64_t GetSourceSize(ZipHandle* handle);
uint32_t ReadSourceBytes(ZipHandle* handle, uint64_t position, void* out, uint32_t n);

// Where an open archive's central directory lies, from its end record as
// stored, for a second reading that takes the entries from
// GetDirectoryEntry: the record's position in the source, the bytes in
// front of the archive, the directory's offset and size and the entry
// count. False for a bad handle.
struct ZipDirectoryPlace {
  uint64_t endRecordPosition;
  uint64_t bytesBefore;
  uint32_t directoryOffset;
  uint32_t directorySize;
  uint32_t entryCount;
};
bool GetDirectoryPlace(ZipHandle* handle, ZipDirectoryPlace* out);

}  // namespace apkinfo

#endif
