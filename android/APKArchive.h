// The one reading of a package's zip archive above the scan's own (zip/,
// whose results are fixed and which stays as it is): Android's installer's
// rules for the manifest and the package, apksigner's for the signature
// schemes, on one entry struct, one set of record layouts (ZipRecords.h),
// one end-record search, one directory walk and one inflate loop.
//
// Where the readings differ, each follows its peer, judged by its behaviour:
//
// | point                  | the scan (zip/)                     | Android (installer)               | apksigner                          |
// |------------------------|-------------------------------------|-----------------------------------|------------------------------------|
// | end record             | nearest signature to the end, not   | nearest signature to the end in   | nearest record whose comment runs  |
// |                        | at offset 0                         | the last 65,557 bytes             | exactly to the end of the file     |
// | bytes before the       | offsets shifted by what lies in     | offsets taken as stored           | offsets taken as stored            |
// | archive                | front (zip.bytes-before-archive)    |                                   |                                    |
// | disks, entry counts    | refused when they disagree          | the total count taken, disks not  | refused (multi-disk); 0xffff       |
// |                        |                                     | looked at                         | counts or offsets refused (ZIP64)  |
// | a bad central entry    | that item damaged, walk goes on     | ends the list; those before stay  | fails the file                     |
// | the local header       | must agree with the central entry   | must agree (signature, name, and  | only its name and extra lengths    |
// |                        |                                     | CRC-32 and sizes unless bit 3)    | are used                           |
// | compression method     | the local one                       | the central one                   | the central one; any but stored    |
// |                        |                                     |                                   | inflated                           |
// | where data may lie     | within the source                   | before the central directory      | within the file                    |
// | encryption flag        | refused                             | not looked at (data read plain)   | refused                            |
// | CRC-32                 | not checked (reported with a sink)  | checked                           | not checked (the digests decide)   |
// | names                  | converted from the ANSI code page   | the stored bytes, whole           | the stored bytes, whole            |
//
// Where the scan's reader has opened the archive, Android's view takes the
// central entries from that reader's table instead of walking the directory
// again, as long as the two readings agree on them:
// - the end record: the scan takes the nearest signature to the end even
//   when fewer than 22 bytes follow it; the installer passes over such a
//   one for the next nearest that fits whole. The scan's is taken when it
//   fits whole (then no nearer one fits either); otherwise the view reads
//   on its own.
// - bytes before the archive: the scan shifts every offset, the installer
//   does not; with any in front the view reads on its own.
// - entry counts and disks: the scan opens only an archive whose counts
//   agree and whose disks are 0, so the count is the installer's total.
// - a central entry: the scan's reader finds entries one after another
//   whatever the directory's size says; the installer ends the list at the
//   first entry that does not lie wholly inside the directory, and so does
//   the view. Past the last entry the reader gives (none found there, or a
//   name it does not keep) the view walks on by itself.
#ifndef APKINFO_ANDROID_APKARCHIVE_H
#define APKINFO_ANDROID_APKARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteSource.h"
#include "common/Status.h"
#include "fileaccess/FileSource.h"
#include "zip/StoredItem.h"
#include "zip/ZipArchive.h"
#include "zip/ZipRecords.h"

namespace apkinfo {

// One central directory entry, as stored.
struct APKEntry {
  std::string_view name;  // the stored bytes, any length, held by what the entry came from
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;
  uint64_t position = 0;  // of the central entry
};

// Receives an entry's bytes piece by piece; false ends the read (with success).
using EntrySink = std::function<bool(const uint8_t* piece, size_t n)>;

// Why the one decoding loop stopped short of an item's bytes.
enum class DataFault {
  kNone,
  kReadFailed,  // the source refused a read
  kNoInflater,  // zlib cannot start
  kEndsEarly,   // the deflate data ends before its stream does
  kDamaged,     // the deflate data does not inflate
  kTooLong,     // it gives more than the most asked for
};

// The archive by Android's installer's rules.
class APKArchive {
 public:
  static constexpr uint64_t kEndSearch = 65557;  // 22-byte record + 65,535-byte comment

  APKArchive() = default;
  // The entries' names may lie in the archive's own storage: moved, never copied.
  APKArchive(const APKArchive&) = delete;
  APKArchive& operator=(const APKArchive&) = delete;
  APKArchive(APKArchive&&) = default;
  APKArchive& operator=(APKArchive&&) = default;

  // Reads the end record and the central directory of source, which must
  // outlive the archive. Fails when there is no end record in the searched
  // tail (kIOError when the tail cannot be read) or its directory does not
  // lie between the archive start and the record. A central entry that is
  // cut short or lacks its signature ends the list there; those before it stay.
  Status Open(ByteSource* source);

  // Open, for a source that holds the bytes of walked, an archive the scan's
  // reader opened: the entries are taken from its table of those it found
  // (GetDirectoryEntry) instead of read again where the two readings agree
  // on them (the rules above), and their names stay where that reader keeps
  // them (walked must outlive the archive). The same answer, entries and
  // failure text as Open(source). Where the reader has found every counted
  // entry inside the directory, each entry is taken from it only when first
  // asked for (Entries, Entry): an archive so opened is not shared between
  // threads before its entries have been read once.
  Status Open(ByteSource* source, ZipHandle* walked);

  const std::vector<APKEntry>& Entries() const;
  // Entries().size() and Entries()[index] (index below Count(), else
  // std::out_of_range), without taking every entry.
  size_t Count() const { return deferred_ ? declared_ : entries_.size(); }
  const APKEntry& Entry(size_t index) const;
  uint64_t EndRecordPosition() const { return endPos_; }
  uint64_t DirectoryOffset() const { return cdOffset_; }
  uint16_t DeclaredEntries() const { return declared_; }
  // The scan's reader whose entries these are, index for index (Open with
  // walked, no bytes before the archive); null when the entries were read here.
  ZipHandle* EntriesOf() const { return walked_; }

  // Extracts entry index (its bytes replace *out) when its declared size is
  // at most limit. Fails kTooLarge above limit, kUnsupported for a method
  // other than stored and deflate, kMalformed when its local header is
  // missing or disagrees with the entry or its data is cut short, does not
  // inflate or fails its CRC-32; the message says which in a few words.
  Status Extract(size_t index, uint32_t limit, std::vector<uint8_t>* out);

  // Judges entry index as Extract does, *item set to its stored data's
  // identity: the stored data is decoded once, whatever number of entries
  // name it, and each entry judged against that one outcome.
  Status Identify(size_t index, uint32_t limit, StoredItem* item);

  // Checks entry index as Extract does before it reads the data (declared
  // size, method, local header), reading no data: kOk with the data's
  // position in the source, otherwise what Extract would answer.
  Status Locate(size_t index, uint32_t limit, uint64_t* dataOffset);

  // The entries whose name is exactly name, last first. among, when given,
  // holds (ascending) the only entries that may bear the name: no other is
  // looked at.
  std::vector<size_t> NamedLastFirst(const std::string& name, const std::vector<uint32_t>* among = nullptr) const;

 private:
  // What decoding one stored item gave, for as many bytes as limit allows.
  struct Decoded {
    DataFault fault = DataFault::kNone;
    uint64_t produced = 0;
    uint32_t crc = 0;
    uint32_t limit = 0;
  };
  Status LocalData(const APKEntry& e, uint64_t* dataOffset);
  const Decoded& Decode(const StoredItem& item, uint32_t limit);
  // Takes the entries from walked_ (the deferred part of Open).
  void TakeEntries() const;
  // Forgets what an earlier Open read: the view reads source, its entries
  // from walked when that is not null.
  void Restart(ByteSource* source, ZipHandle* walked);

  ByteSource* source_ = nullptr;
  // Until the entries are taken (deferred_), the few asked for one by one
  // lie in taken_, by index; then entries_ holds them all.
  mutable std::vector<APKEntry> entries_;
  mutable std::vector<char> names_;  // the names of the entries read here
  ZipHandle* walked_ = nullptr;  // the reader the entries came from, when they did
  mutable bool deferred_ = false;
  mutable std::map<size_t, APKEntry> taken_;
  uint64_t endPos_ = 0;
  uint64_t cdOffset_ = 0;
  uint64_t cdEnd_ = 0;
  uint16_t declared_ = 0;
  StoredItemMap<Decoded> decoded_;
  StoredItem last_;  // the item whose bytes lastBytes_ holds, when hasLast_
  bool hasLast_ = false;
  std::vector<uint8_t> lastBytes_;
};

// The manifest as Android takes it: the last item named exactly
// AndroidManifest.xml that extracts; one that cannot be read or extracted is
// passed over for the one before it. Ok with its bytes and index; kTooLarge
// as soon as a candidate is declared above limit; kNotFound when there is no
// such item; otherwise the failure of the first one tried, its message
// prefixed "item N: ".
// known, when set, may give an item's bytes without extracting them again:
// called with an entry that Locate accepted and its data's position, it
// answers true with a view of exactly the bytes Extract would give (lasting
// as long as known), or false to have the item extracted.
using KnownBytes = std::function<bool(const APKEntry& entry, uint64_t dataOffset, Span* out)>;
Status ExtractManifest(APKArchive& archive, uint32_t limit, std::vector<uint8_t>* out, size_t* index = nullptr,
                       const KnownBytes& known = {});
// The same, *bytes viewing the manifest: the bytes known gave, or those
// extracted into *storage.
// among, when given, holds the only entries that may be named
// AndroidManifest.xml (APKArchive::NamedLastFirst).
Status ExtractManifest(APKArchive& archive, uint32_t limit, Span* bytes, std::vector<uint8_t>* storage,
                       size_t* index, const KnownBytes& known, const std::vector<uint32_t>* among = nullptr);

// The zip records every signature scheme works from, by apksigner's rules.
struct APKLayout {
  uint64_t endRecordOffset = 0;
  uint32_t cdOffset = 0;
  uint32_t cdSize = 0;
  std::vector<uint8_t> endRecord;         // the record and its comment, as stored
  std::vector<uint8_t> centralDirectory;  // cdSize bytes at cdOffset
  std::vector<APKEntry> entries;          // in directory order
  std::vector<char> names;                // the entries' names

  APKLayout() = default;
  // The entries' names lie in names: moved, never copied.
  APKLayout(const APKLayout&) = delete;
  APKLayout& operator=(const APKLayout&) = delete;
  APKLayout(APKLayout&&) = default;
  APKLayout& operator=(APKLayout&&) = default;
};

// The end record field that holds the directory's offset.
constexpr size_t kEndRecordCDOffsetField = ZipEndRecord::kDirectoryOffsetField;

// Reads the end record, the central directory and its entries by
// apksigner's rules. Fails when the file is not a zip archive the schemes
// can read (no end record, ZIP64, a directory outside the file or cut
// short); out is then partly filled.
Status ReadLayout(ByteSource& source, APKLayout* out);

// Where the entry's data begins, from its local header (apksigner's rules).
// Fails (kMalformed) when there is no local header there.
Status EntryDataOffset(ByteSource& source, const APKEntry& entry, uint64_t* offset);

// Delivers the entry's uncompressed bytes to sink piece by piece (stored, or
// inflated for any other method: apksigner's rules) until sink answers
// false, which ends the read with success. Fails when the data lies
// outside the file, does not inflate, or (read to the end) does not come to
// the declared uncompressed size exactly.
Status ReadEntry(ByteSource& source, const APKEntry& entry, const EntrySink& sink);

// ReadEntry into out, for an entry whose declared size is at most maxSize
// (checked before anything is allocated; kTooLarge otherwise). With enough,
// the read ends once enough(*out) holds: out then has at least the bytes it
// needed.
Status ReadEntryBytes(ByteSource& source, const APKEntry& entry, size_t maxSize, std::vector<uint8_t>* out,
                      const std::function<bool(const std::vector<uint8_t>&)>& enough = nullptr);

}  // namespace apkinfo

#endif
