#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/AnomalyCodes.h"
#include "common/ByteReader.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "zip/ZipReader.h"

namespace apkinfo {

namespace {

constexpr uint32_t kEndSignature = ZipEndRecord::kSignature;
constexpr uint32_t kCentralSignature = ZipCentralEntry::kSignature;
constexpr uint32_t kLocalSignature = ZipLocalHeader::kSignature;
constexpr uint32_t kEndRecordSize = ZipEndRecord::kSize;
constexpr uint32_t kCentralFixedSize = ZipCentralEntry::kSize;
constexpr uint32_t kLocalFixedSize = ZipLocalHeader::kSize;
constexpr uint32_t kMaxEndSearch = 65535;
// The end region another reader of the archive searches: the end record and
// the longest comment.
constexpr uint64_t kEndRegion = 65535 + 22;
constexpr uint32_t kSearchWindow = 1028;
constexpr uint32_t kSearchStep = 1024;
// Other end signatures reported at most, so a comment full of them cannot
// flood the sink.
constexpr int kMaxSignatureReports = 8;
// The directory is read this much at a time.
constexpr uint32_t kDirectoryPiece = 1u << 20;
// Local headers read together span at most this many bytes (one read of
// the source) and entries.
constexpr uint64_t kLocalHeaderBatch = ZipSource::kMaxRead;
constexpr uint32_t kMaxHeadersAhead = 512;
constexpr uint32_t kExtraSlack = 4;

// The value of a field whose bytes stop arriving because the data simply ended
// (no read failed). The reader raises no error there; zero makes the
// signature and size comparisons that follow fail plainly.
constexpr uint32_t kCutShortValue = 0;

// A fixed-size record read in one piece from the source's current position.
// Fields are then taken from the bytes that arrived: a record cut short by a
// failed read call cannot be read at all, and in one cut short because the
// data ended a field that lies beyond the bytes is kCutShortValue.
template <uint32_t N>
class RecordBytes {
 public:
  // held, when given, is where the caller has found the record's bytes at
  // hand at the source's position.
  explicit RecordBytes(ZipSource& source, const uint8_t* held = nullptr) {
    // Bytes already at hand are read in place; others are copied in.
    if (held != nullptr) {
      bytes_ = held;
      got_ = N;
      source.Position(source.Tell() + N);
    } else if (source.View(N, &bytes_)) {
      got_ = N;
    } else {
      got_ = source.Read(copy_, N);
      bytes_ = copy_;
    }
    readFailed_ = source.ReadFailed();
  }

  // False when bytes of the record are missing and a read call failed: a
  // field read fails then, the last one at least.
  bool Readable() const { return got_ == N || !readFailed_; }

  // The field at offset (offset + width <= N).
  uint16_t U16(uint32_t offset) const {
    return Arrived().LE16AtOr(offset, static_cast<uint16_t>(kCutShortValue));
  }
  uint32_t U32(uint32_t offset) const { return Arrived().LE32AtOr(offset, kCutShortValue); }

 private:
  ByteReader Arrived() const { return ByteReader(bytes_, got_); }

  const uint8_t* bytes_;
  uint8_t copy_[N];
  uint32_t got_;
  bool readFailed_;
};

std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

ZipDirectory::ZipDirectory(std::unique_ptr<ZipSource> source, Diagnostics* diag)
    : source_(std::move(source)), diag_(diag) {}

uint64_t ZipDirectory::LocateEndRecord(uint64_t* sourceSize) {
  ZipSource& s = *source_;
  *sourceSize = 0;
  if (!s.PositionAtEnd()) return 0;
  const uint64_t size = s.Tell();
  *sourceSize = size;
  const uint32_t maxBack = static_cast<uint32_t>(std::min<uint64_t>(kMaxEndSearch, size));
  // The windows below all lie in the last maxBack bytes: one block read.
  // When it fails, so would the first window's read, which ends the search.
  if (!s.Prefetch(size - maxBack, maxBack)) return 0;

  uint8_t window[kSearchWindow];
  uint64_t found = 0;
  uint32_t back = 4;
  while (back < maxBack && found == 0) {
    back = std::min(back + kSearchStep, maxBack);
    const uint64_t readPos = size - back;
    const uint32_t readSize = static_cast<uint32_t>(std::min<uint64_t>(kSearchWindow, size - readPos));
    if (!s.Position(readPos) || s.Read(window, readSize) < readSize) break;
    // The candidate nearest the end wins; one at position 0 is not taken.
    for (uint32_t off = readSize - 3; off-- > 0;) {
      if (bytes::LoadLE32(window + off) == kEndSignature && readPos + off != 0) {
        found = readPos + off;
        break;
      }
    }
  }

  if (diag_ != nullptr) {
    // Every other signature in the searched range, so that a record hidden
    // behind one in the comment (or one at the very start) is seen.
    // The range was prefetched above and is usually still at hand, read in
    // place; otherwise it is peeked into a copy.
    const uint8_t* held = maxBack >= 4 ? s.Held(size - maxBack, maxBack) : nullptr;
    std::vector<uint8_t> tail;
    if (held == nullptr && maxBack >= 4) {
      tail.resize(maxBack);
      if (s.Peek(size - maxBack, tail.data(), maxBack) == maxBack) held = tail.data();
    }
    if (held != nullptr) {
      int reported = 0;
      // Candidates end with the byte 0x06, which memchr finds far faster than
      // a test at every offset of the 64 KiB; it is rarer here than their
      // first byte, 0x50, which every central entry's signature holds.
      const uint8_t* base = held;
      const uint8_t* end = base + maxBack;
      for (const uint8_t* last = base + 3; last < end; ++last) {
        last = static_cast<const uint8_t*>(memchr(last, 0x06, static_cast<size_t>(end - last)));
        if (last == nullptr) break;
        const uint8_t* p = last - 3;  // a signature must fit whole
        const uint32_t off = static_cast<uint32_t>(p - base);
        uint64_t at = size - maxBack + off;
        if ((found != 0 && at == found) || bytes::LoadLE32(p) != kEndSignature) continue;
        if (reported++ == kMaxSignatureReports) break;
        diag_->Report(anomaly::kZipExtraEndSignature, "offset " + HexText(at),
                      found == 0 ? std::string("end record signature at the start of the source, not taken")
                                 : "another end record signature; the one at " + HexText(found) +
                                       " (nearest the end) is used");
      }
    }
    // A file whose end lies past what a read can reach was not searched.
    if (found == 0)
      diag_->Report(anomaly::kZipEndRecordMissing, "last " + Num(maxBack) + " bytes",
                    size > ZipSource::kMaxPosition
                        ? "the end of the file lies past 2 GiB, where no read reaches: too large to search"
                        : "no end of central directory record found");
  }
  return found;
}

int32_t ZipDirectory::ReadEndRecord() {
  uint64_t size = 0;
  const uint64_t pos = LocateEndRecord(&size);
  sourceSize = size;
  if (pos == 0) return kZipNoDirectory;
  endPos = pos;
  ZipSource& s = *source_;
  if (!s.Position(pos)) return kZipNoDirectory;

  // The signature (offset 0) was found by the search and is not compared again.
  RecordBytes<kEndRecordSize> r(s);
  if (!r.Readable()) return kZipNoDirectory;
  const uint16_t thisDisk = r.U16(4);
  const uint16_t cdDisk = r.U16(6);
  const uint16_t onDisk = r.U16(8);
  const uint16_t total = r.U16(10);
  const uint32_t cdSizeField = r.U32(12);
  const uint32_t cdOffsetField = r.U32(16);
  const uint16_t commentLength = r.U16(20);

  entryCount = onDisk;
  cdSize = cdSizeField;
  cdOffset = cdOffsetField;
  const std::string where = "end record at offset " + HexText(pos);
  int32_t status = kZipOk;
  if (total != onDisk || thisDisk != 0 || cdDisk != 0) status = kZipBadEndRecord;
  if (status == kZipOk && endPos < static_cast<uint64_t>(cdOffset) + cdSize) status = kZipBadEndRecord;

  if (diag_ != nullptr) {
    if (total != onDisk)
      diag_->Report(anomaly::kZipEntryCountMismatch, where,
                    "entries on this disk " + Num(onDisk) + ", total entries " + Num(total));
    if (thisDisk != 0 || cdDisk != 0)
      diag_->Report(anomaly::kZipDiskNumberNonzero, where,
                    "this disk " + Num(thisDisk) + ", directory disk " + Num(cdDisk));
    if (endPos < static_cast<uint64_t>(cdOffset) + cdSize)
      diag_->Report(anomaly::kZipDirectoryPastEndRecord, where,
                    "directory offset " + HexText(cdOffset) + " + size " + HexText(cdSize) + " passes the record");
    const uint64_t after = size - pos;
    if (after < kEndRecordSize || after - kEndRecordSize != commentLength)
      diag_->Report(anomaly::kZipCommentLengthMismatch, where,
                    "comment length " + Num(commentLength) + ", bytes after the record " +
                        (after < kEndRecordSize ? std::string("fewer than 22")
                                                : Num(after - kEndRecordSize)));
  }
  if (status != kZipOk) return status;

  bytesBefore = endPos - cdOffset - cdSize;
  // The walk reads the directory from end to end, and names and look-ahead
  // read it again: it is kept whole, from its start (or the start of the
  // last kEndRegion bytes, which a second reading of the archive searches,
  // when that is nearer the front) to the end. A failed read of it is the
  // first entry's failed read, which stops the walker.
  const uint64_t cdStart = static_cast<uint64_t>(cdOffset) + bytesBefore;
  const uint64_t keepFrom = std::min(cdStart, size > kEndRegion ? size - kEndRegion : 0);
  directoryUnread_ = size > keepFrom && size - keepFrom <= ZipSource::kMaxKept &&
                     !source_->Keep(keepFrom, static_cast<uint32_t>(size - keepFrom));
  // The end record's count is a claim: the table holds no more entries
  // than the bytes from the directory's start to the end of the source can
  // (entries follow one another, 46 bytes each at least), which is every
  // entry the walker can find.
  foundCapacity_ = static_cast<uint32_t>(
      std::min<uint64_t>(entryCount, size > cdStart ? (size - cdStart) / kCentralFixedSize : 0));
  if (foundCapacity_ > 0) found_.reset(new uint32_t[foundCapacity_]);
  if (diag_ != nullptr && bytesBefore > 0)
    diag_->Report(anomaly::kZipBytesBeforeArchive, "offset 0",
                  Num(bytesBefore) + " bytes in front of the archive");
  if (diag_ != nullptr) CheckEntryCount();
  return kZipOk;
}

void ZipDirectory::CheckEntryCount() {
  // Counts the entries that the directory's size holds, one past the
  // record's count at most. A shortfall is reported only when the entries
  // end cleanly at the directory's end: an unreadable entry is the walker's
  // own report.
  const uint64_t end = static_cast<uint64_t>(cdOffset) + cdSize;
  const auto where = [this] { return "central directory at offset " + HexText(cdOffset + bytesBefore); };
  uint64_t position = cdOffset;
  uint32_t count = 0;
  // The directory is usually held whole (ReadEndRecord keeps it) and read in
  // place, in a loop of its own; otherwise piece by piece.
  const uint8_t* whole = source_->Held(cdOffset + bytesBefore, cdSize);
  if (whole != nullptr) {
    uint64_t at = 0;  // from the directory's start
    while (at <= cdSize && cdSize - at >= kCentralFixedSize && bytes::LoadLE32(whole + at) == kCentralSignature) {
      if (count == entryCount) break;
      ++count;
      const uint8_t* fixed = whole + at;
      at += kCentralFixedSize + bytes::LoadLE16(fixed + 28) + bytes::LoadLE16(fixed + 30) + bytes::LoadLE16(fixed + 32);
    }
    // An entry that runs past the directory's end ends the count unreported;
    // otherwise the loop below reports from where the entries stopped, or
    // finds them ended.
    if (at > cdSize) return;
    position = cdOffset + at;
  }
  while (end - position >= kCentralFixedSize) {
    uint8_t copy[kCentralFixedSize];
    const uint8_t* fixed = whole != nullptr ? whole + (position - cdOffset) : nullptr;
    if (fixed == nullptr) {
      // The walker reads the same pieces later; a failed read here leaves no mark.
      PrefetchDirectory(position, /*quietly=*/true);
      // Read in place when the piece is at hand, else peeked into a copy.
      fixed = source_->Held(position + bytesBefore, kCentralFixedSize);
      if (fixed == nullptr && source_->Peek(position + bytesBefore, copy, sizeof copy) == sizeof copy) fixed = copy;
    }
    if (fixed == nullptr || bytes::LoadLE32(fixed) != kCentralSignature) break;
    if (count == entryCount) {
      diag_->Report(anomaly::kZipEntryCountMismatch, where(),
                    "the end record counts " + Num(entryCount) + " entries; the directory holds more, from " +
                        HexText(position + bytesBefore) + " on, never described");
      return;
    }
    ++count;
    // Name, extra field and comment lengths.
    position += static_cast<uint64_t>(kCentralFixedSize) + bytes::LoadLE16(fixed + 28) +
                bytes::LoadLE16(fixed + 30) + bytes::LoadLE16(fixed + 32);
    if (position > end) break;
  }
  if (count < entryCount && position == end)
    diag_->Report(anomaly::kZipEntryCountMismatch, where(),
                  "the end record counts " + Num(entryCount) + " entries; the directory's " + Num(cdSize) +
                      " bytes hold " + Num(count));
}

bool ZipDirectory::PrefetchDirectory(uint64_t position, bool quietly) {
  // The directory is read in large pieces as the walker reaches them; the
  // rest of the archive is no concern of the walk.
  const uint64_t end = static_cast<uint64_t>(cdOffset) + cdSize;
  if (position >= end) return true;
  if (directoryUnread_ && !quietly) return false;
  const uint64_t at = position + bytesBefore;
  if (source_->Held(at, kCentralFixedSize) != nullptr) return true;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - position, kDirectoryPiece));
  return quietly ? source_->PrefetchQuietly(at, n) : source_->Prefetch(at, n);
}

bool ZipDirectory::PrefetchLocalHeaders(uint64_t at, uint32_t length, const uint8_t** held) {
  ZipSource& s = *source_;
  *held = nullptr;
  if (!s.IsFile()) return true;
  *held = s.Held(at, length);
  if (*held != nullptr) return true;
  // The local headers of the entries that follow, when they lie close after
  // this one, come in the same read: the gap between them is cheaper to read
  // than a call of its own. Only entries already at hand are looked at.
  // Only a walk that reaches entries it has not checked before goes on to
  // them; going back for one item (its extraction once the walk is over)
  // reads that item's header alone.
  const bool forward = entryNumber > highestChecked_;
  if (forward) highestChecked_ = entryNumber;
  const uint32_t gap = forward ? s.MergeGap() : 0;
  uint64_t end = at + length + kExtraSlack;
  uint64_t position = entryPosition + kCentralFixedSize + entry.nameLength + entry.extraLength + entry.commentLength;
  for (uint32_t ahead = entryNumber + 1; gap > 0 && ahead < entryCount && ahead - entryNumber <= kMaxHeadersAhead;
       ++ahead) {
    const uint8_t* e = s.Held(position + bytesBefore, kCentralFixedSize);
    if (e == nullptr || bytes::LoadLE32(e) != kCentralSignature) break;
    const uint64_t local = bytes::LoadLE32(e + 42) + bytesBefore;
    const uint16_t nameLength = bytes::LoadLE16(e + 28);
    const uint16_t extraLength = bytes::LoadLE16(e + 30);
    if (local < at || (local > end && local - end > gap)) break;
    // The local extra field is often a little longer than the central one:
    // zipalign pads it by up to 3 bytes.
    const uint64_t localEnd = local + kLocalFixedSize + nameLength + extraLength + kExtraSlack;
    if (localEnd - at > kLocalHeaderBatch) break;
    end = std::max(end, localEnd);
    position += static_cast<uint64_t>(kCentralFixedSize) + nameLength + extraLength + bytes::LoadLE16(e + 32);
  }
  return s.Prefetch(at, static_cast<uint32_t>(end - at));
}

int32_t ZipDirectory::ReadCentralEntry(uint64_t position, CentralEntry* out, char* name,
                                       uint32_t nameCapacity) {
  ZipSource& s = *source_;
  // A failed read of the piece is the entry's failed read.
  if (!s.CanSeek() || !PrefetchDirectory(position)) return kZipNoDirectory;
  if (!s.Position(position + bytesBefore)) return kZipNoDirectory;
  RecordBytes<kCentralFixedSize> r(s);
  if (!r.Readable()) return kZipNoDirectory;
  CentralEntry e;
  int32_t status = r.U32(0) == kCentralSignature ? kZipOk : kZipBadCentralSignature;
  e.versionMadeBy = r.U16(4);
  e.versionNeeded = r.U16(6);
  e.flags = r.U16(8);
  e.method = r.U16(10);
  e.dosTimeDate = r.U32(12);
  e.crc32 = r.U32(16);
  e.compressedSize = r.U32(20);
  e.uncompressedSize = r.U32(24);
  e.nameLength = r.U16(28);
  e.extraLength = r.U16(30);
  e.commentLength = r.U16(32);
  e.diskStart = r.U16(34);
  e.internalAttributes = r.U16(36);
  e.externalAttributes = r.U32(38);
  e.localHeaderOffset = r.U32(42);

  if (name != nullptr && nameCapacity > 0 && status == kZipOk) status = ReadName(e.nameLength, name, nameCapacity);
  if (status == kZipOk) *out = e;
  return status;
}

int32_t ZipDirectory::ReadName(uint16_t nameLength, char* name, uint32_t nameCapacity) {
  ZipSource& s = *source_;
  const uint32_t want = std::min<uint32_t>(nameLength, nameCapacity - 1);
  // A name cut short by the end of the data keeps the bytes that arrived;
  // the rest of the buffer is zero.
  const uint32_t got = s.Read(name, want);
  std::fill(name + got, name + nameCapacity, '\0');
  return got < want && s.ReadFailed() ? kZipNoDirectory : kZipOk;
}

int32_t ZipDirectory::ReadCurrentName(char* name, uint32_t nameCapacity, uint32_t* got) {
  // The fixed part was read at this position when the walker arrived, and
  // reading it again gives the same fields; the name follows it.
  ZipSource& s = *source_;
  *got = 0;
  const uint64_t at = entryPosition + bytesBefore + kCentralFixedSize;
  const uint32_t want = std::min<uint32_t>(entry.nameLength, nameCapacity - 1);
  // A name in the directory the source keeps is copied from where it lies,
  // leaving the source where the read would.
  if (const uint8_t* kept = s.Lasting(at, want)) {
    memcpy(name, kept, want);
    name[want] = '\0';
    *got = want;
    s.Position(at + want);
    return kZipOk;
  }
  if (!s.Position(at)) return kZipNoDirectory;
  *got = s.Read(name, want);
  name[*got] = '\0';
  return *got < want && s.ReadFailed() ? kZipNoDirectory : kZipOk;
}

void ZipDirectory::NoteFound() {
  if (static_cast<uint32_t>(entryNumber) == foundCount_ && foundCount_ < foundCapacity_)
    found_[foundCount_++] = static_cast<uint32_t>(entryPosition - cdOffset);
}

void ZipDirectory::ReadCurrentEntry() {
  entryStatus = ReadCentralEntry(entryPosition, &entry, nullptr, 0);
  entryValid = entryStatus == kZipOk;
  if (entryValid) NoteFound();
  if (!entryValid && diag_ != nullptr && !reportedUnreadable_ &&
      static_cast<uint32_t>(entryNumber) < entryCount) {
    // The walker stops here for good, so one report covers every later index.
    reportedUnreadable_ = true;
    diag_->Report(anomaly::kZipCentralEntryUnreadable,
                  "entry " + Num(entryNumber) + " at offset " + HexText(entryPosition + bytesBefore),
                  entryStatus == kZipBadCentralSignature ? "no central directory signature"
                                                  : "the entry cannot be read");
  }
}

void ZipDirectory::First() {
  entryNumber = 0;
  entryPosition = cdOffset;
  ReadCurrentEntry();
}

void ZipDirectory::Next() {
  ++entryNumber;
  if (!entryValid || static_cast<uint32_t>(entryNumber) == entryCount) return;
  entryPosition += static_cast<uint64_t>(kCentralFixedSize) + entry.nameLength + entry.extraLength +
                   entry.commentLength;
  ReadCurrentEntry();
}

void ZipDirectory::WalkTo(int32_t index) {
  // The nearest entry found at or before index, when the walker would
  // otherwise go back to the first entry or walk past it.
  const int32_t nearest = std::min<int32_t>(index, static_cast<int32_t>(foundCount_) - 1);
  if (nearest >= 0 && (index < entryNumber || nearest > entryNumber)) {
    entryNumber = nearest;
    entryPosition = cdOffset + static_cast<uint64_t>(found_[static_cast<uint32_t>(nearest)]);
    ReadCurrentEntry();
  } else if (index < entryNumber) {
    First();
  }
  while (entryNumber < index) Next();
}

bool ZipDirectory::FindEntry(uint32_t index, uint64_t* position) {
  if (index >= foundCapacity_) return false;
  // On from the last entry found (the first when none was), as Next goes;
  // fixed parts are read in place when held, otherwise peeked.
  uint32_t at = foundCount_ > 0 ? foundCount_ - 1 : 0;
  uint64_t p = foundCount_ > 0 ? cdOffset + static_cast<uint64_t>(found_[at]) : cdOffset;
  for (; foundCount_ <= index; ++at) {
    uint8_t copy[kCentralFixedSize];
    const uint8_t* fixed = source_->Held(p + bytesBefore, kCentralFixedSize);
    if (fixed == nullptr && source_->Peek(p + bytesBefore, copy, sizeof copy) == sizeof copy) fixed = copy;
    if (fixed == nullptr || bytes::LoadLE32(fixed) != kCentralSignature) return false;
    if (at == foundCount_) found_[foundCount_++] = static_cast<uint32_t>(p - cdOffset);
    p += static_cast<uint64_t>(kCentralFixedSize) + bytes::LoadLE16(fixed + 28) + bytes::LoadLE16(fixed + 30) +
         bytes::LoadLE16(fixed + 32);
  }
  *position = cdOffset + static_cast<uint64_t>(found_[index]);
  return true;
}

namespace {

// A local header's fixed fields as they arrived; readable is false when a
// read call failed before all of them did.
struct LocalFields {
  bool readable;
  uint32_t signature;
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};

LocalFields ReadLocalFields(ZipSource& s, const uint8_t* held) {
  RecordBytes<kLocalFixedSize> r(s, held);
  // Version needed (offset 4) and time and date (10) are not compared.
  return LocalFields{r.Readable(), r.U32(0),  r.U16(6),  r.U16(8), r.U32(14),
                     r.U32(18),    r.U32(22), r.U16(26), r.U16(28)};
}

// How the local fields compare with the central entry's.
struct LocalVerdict {
  bool signatureOk, methodOk, methodSupported, crcOk, compressedOk, uncompressedOk, nameOk;
  bool passed;
};

LocalVerdict CompareWithCentral(const LocalFields& l, const CentralEntry& c) {
  // Data descriptors (flag bit 3) carry the CRC and sizes after the data.
  const bool descriptor = (l.flags & 0x0008) != 0;
  LocalVerdict v;
  v.signatureOk = l.signature == kLocalSignature;
  v.methodOk = l.method == c.method;
  v.methodSupported = l.method == 0 || l.method == 8;
  v.crcOk = descriptor || l.crc == c.crc32;
  v.compressedOk = descriptor || l.compressedSize == c.compressedSize;
  v.uncompressedOk = descriptor || l.uncompressedSize == c.uncompressedSize;
  v.nameOk = l.nameLength == c.nameLength;
  v.passed = l.readable && v.signatureOk && v.methodOk && v.methodSupported && v.crcOk && v.compressedOk &&
             v.uncompressedOk && v.nameOk;
  return v;
}

// The reports of a local header that failed its check, at where.
void ReportLocalHeader(Diagnostics* diag, const std::string& where, const LocalFields& l, const LocalVerdict& v,
                       const CentralEntry& c) {
  auto mismatch = [&](bool fieldOk, const char* field, uint64_t local, uint64_t central) {
    if (!fieldOk)
      diag->Report(anomaly::kZipLocalHeaderMismatch, where,
                   std::string(field) + ": local " + HexText(local) + ", central " + HexText(central));
  };
  if (!l.readable) {
    diag->Report(anomaly::kZipLocalHeaderUnreadable, where, "a local header field cannot be read");
  } else if (!v.signatureOk) {
    diag->Report(anomaly::kZipLocalHeaderMismatch, where, "signature: " + HexText(l.signature));
  } else {
    mismatch(v.methodOk, "method", l.method, c.method);
    mismatch(v.crcOk, "crc-32", l.crc, c.crc32);
    mismatch(v.compressedOk, "compressed size", l.compressedSize, c.compressedSize);
    mismatch(v.uncompressedOk, "uncompressed size", l.uncompressedSize, c.uncompressedSize);
    mismatch(v.nameOk, "name length", l.nameLength, c.nameLength);
  }
  const bool centralSupported = c.method == 0 || c.method == 8;
  if (l.readable && (!v.methodSupported || !centralSupported))
    diag->Report(anomaly::kZipUnsupportedMethod, where,
                 l.method == c.method ? "method " + Num(l.method)
                                      : "local method " + Num(l.method) + ", central method " + Num(c.method));
}

}  // namespace

bool ZipDirectory::CheckLocalHeader(int32_t itemIndex, LocalHeader* out, const char* centralName,
                                   uint32_t centralBytes) {
  const CentralEntry& c = entry;
  const uint64_t at = static_cast<uint64_t>(c.localHeaderOffset) + bytesBefore;
  ZipSource& s = *source_;
  if (!s.CanSeek()) return false;
  // The local header, its name and (if the central one is a guide) its extra
  // field; a failed read of them is the header's failed read. held: where
  // they were found at hand, when they were.
  const uint8_t* held = nullptr;
  if (!PrefetchLocalHeaders(at, kLocalFixedSize + c.nameLength + c.extraLength, &held)) {
    if (diag_ != nullptr)
      diag_->Report(anomaly::kZipLocalHeaderUnreadable, ItemWhere(itemIndex) + ", local header at offset " + HexText(at),
                    "a local header field cannot be read");
    return false;
  }
  // With a sink the local name is compared too, read where the fixed part is.
  if (held == nullptr && diag_ != nullptr) held = s.Held(at, kLocalFixedSize + c.nameLength);
  // Positioning moves no bytes: held stays where it points.
  if (!s.Position(at)) return false;
  const LocalFields local = ReadLocalFields(s, held);
  const LocalVerdict verdict = CompareWithCentral(local, c);
  if (!verdict.passed) {
    if (diag_ != nullptr)
      ReportLocalHeader(diag_, ItemWhere(itemIndex) + ", local header at offset " + HexText(at), local, verdict, c);
    return false;
  }
  // The check compares only the name's length; a reader that takes the local
  // name would see another item. The names' lengths are equal here.
  if (diag_ != nullptr) {
    const bool same = held != nullptr && centralName != nullptr && centralBytes == local.nameLength
                          ? memcmp(held + kLocalFixedSize, centralName, local.nameLength) == 0
                          : NameBytesMatch(at + kLocalFixedSize, local.nameLength, centralName, centralBytes);
    if (!same)
      diag_->Report(anomaly::kZipLocalHeaderMismatch, ItemWhere(itemIndex) + ", local header at offset " + HexText(at),
                    "name: the local header stores other name bytes");
  }

  out->flags = local.flags;
  out->extraOffset = static_cast<uint64_t>(c.localHeaderOffset) + kLocalFixedSize + c.nameLength;
  out->extraLength = local.extraLength;
  out->dataOffset = out->extraOffset + local.extraLength;
  return true;
}

bool ZipDirectory::NameBytesMatch(uint64_t localNameAt, uint16_t length, const char* centralName,
                                  uint32_t centralBytes) {
  ZipSource& s = *source_;
  // Both names are usually at hand in the source, and are compared in place.
  const uint8_t* localHeld = s.Held(localNameAt, length);
  if (localHeld != nullptr && centralName != nullptr && centralBytes == length)
    return memcmp(localHeld, centralName, length) == 0;
  const uint8_t* centralHeld = localHeld != nullptr ? s.Held(entryPosition + bytesBefore + kCentralFixedSize, length)
                                                    : nullptr;
  if (localHeld != nullptr && centralHeld != nullptr) return memcmp(localHeld, centralHeld, length) == 0;
  // Names are short: both fit on the stack unless they are long (up to
  // 65,535 bytes each), and then go to the heap. This runs for every item
  // of a scan that reports.
  uint8_t shortNames[2 * 256];
  std::unique_ptr<uint8_t[]> longNames;
  uint8_t* local = shortNames;
  if (length > 256) {
    longNames.reset(new uint8_t[2 * static_cast<size_t>(length)]);
    local = longNames.get();
  }
  uint8_t* central = local + length;
  const bool localRead = s.Peek(localNameAt, local, length) == length;
  const bool centralRead = s.Peek(entryPosition + bytesBefore + kCentralFixedSize, central, length) == length;
  // A name that cannot be read is no disagreement of its own: the item's
  // other reports tell why.
  return !localRead || !centralRead || memcmp(local, central, length) == 0;
}

uint32_t ZipDirectory::PeekForReport(uint64_t position, void* out, uint32_t n) {
  return diag_ != nullptr ? source_->Peek(position, out, n) : 0;
}

std::string ZipDirectory::ItemWhere(int32_t itemIndex) {
  if (diag_ == nullptr) return std::string();
  char name[260] = {};
  source_->Peek(entryPosition + bytesBefore + kCentralFixedSize, name,
                std::min<uint32_t>(entry.nameLength, sizeof name - 1));
  return "item " + std::to_string(itemIndex) + " '" + name + "'";
}

}  // namespace apkinfo
