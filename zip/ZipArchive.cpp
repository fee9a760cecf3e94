#include "zip/ZipArchive.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "common/AnomalyCodes.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "common/WordHash.h"
#include "fileaccess/ReadableFile.h"
#include "zip/ZipReader.h"

namespace apkinfo {

std::atomic<int32_t> ZipLastError{0};

uint32_t ZipAttributes(uint32_t external) {
  uint32_t a = FILE_ATTRIBUTE_NORMAL;
  // The high half holds a Unix mode when the archive was made there:
  // 0x40000000 is its directory bit, 0x00800000 its owner-writable bit.
  if ((external & 0x40000000u) != 0 || (external & 0x10u) != 0)
    a = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY;
  if ((external & 0x20u) != 0) a |= FILE_ATTRIBUTE_ARCHIVE;
  if ((external & 0x02u) != 0) a |= FILE_ATTRIBUTE_HIDDEN;
  if ((external & 0x00800000u) == 0 || (external & 0x01u) != 0) a |= FILE_ATTRIBUTE_READONLY;
  if ((external & 0x04u) != 0) a |= FILE_ATTRIBUTE_SYSTEM;
  return a;
}

FILETIME UnixTimeToFileTime(int32_t seconds) {
  SYSTEMTIME st = {};
  if (seconds < 0) {
    st.wYear = 2012;
    st.wMonth = 1;
    st.wDay = 1;
    st.wDayOfWeek = 0;  // a Sunday
  } else {
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    // Civil date from days since 1970-01-01, with March as the first month
    // of the computing year so that the leap day falls at its end.
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wDayOfWeek = static_cast<WORD>((days + 4) % 7);  // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(rest / 3600);
    st.wMinute = static_cast<WORD>(rest / 60 % 60);
    st.wSecond = static_cast<WORD>(rest % 60);
  }
  FILETIME ft = {0, 0};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

bool ParseExtendedTimestamp(const uint8_t* extra, uint32_t length, NarrowItemInfo* info, std::string* why) {
  // Only the first "UT" block counts. Its data size is taken from the low
  // byte alone, as a signed value; a block whose data ends exactly at the end
  // of the field is malformed, since each time slot is tested for room
  // whether or not its flag is set.
  const int64_t e = length;
  int64_t epos = 0;
  while (epos + 4 < e) {
    const int64_t size = static_cast<int8_t>(extra[epos + 2]);
    if (size < 0 || size >= e) {
      if (why != nullptr)
        *why = "block at " + std::to_string(epos) + " has data size byte " + HexText(extra[epos + 2]) +
               " in a field of " + std::to_string(e) + " bytes";
      return false;
    }
    if (extra[epos] != 'U' || extra[epos + 1] != 'T') {
      epos += 4 + size;
      continue;
    }
    const uint8_t flags = extra[epos + 4];
    epos += 5;
    FILETIME* slots[3] = {&info->writeTime, &info->accessTime, &info->creationTime};
    static const char* const kSlotNames[3] = {"modification", "access", "creation"};
    for (int bit = 0; bit < 3; ++bit) {
      const bool present = (flags & (1u << bit)) != 0;
      if (epos >= e || (present && e - epos < 4)) {
        if (why != nullptr)
          *why = std::string("flags ") + HexText(flags) + ": no room for the " + kSlotNames[bit] + " time at " +
                 std::to_string(epos) + " of " + std::to_string(e) + " bytes";
        return false;
      }
      if (!present) continue;
      *slots[bit] = UnixTimeToFileTime(static_cast<int32_t>(bytes::LoadLE32(extra + epos)));
      epos += 4;
    }
    return true;
  }
  return true;
}

namespace {

constexpr uint64_t kLowBytes = 0x0101010101010101ull, kHighBits = 0x8080808080808080ull;

// The key of a name that holds a zero byte or one of 0x80 or above among its
// first most bytes, eight bytes at a time: in a word with a zero byte the
// lowest of the marked bits lies at the first zero.
ZipNameKey KeyOfUnusualName(const uint8_t* p, uint32_t most) {
  WordHash hash;
  uint64_t high = 0;
  for (uint32_t i = 0;; i += 8) {
    // The next eight bytes; past most, zero bytes, which end the name there.
    uint64_t w = 0;
    if (i + 8 <= most) {
      w = bytes::LoadLE64(p + i);
    } else if (most >= 8) {
      if (i < most) w = bytes::LoadLE64(p + most - 8) >> (8 * (8 - (most - i)));
    } else {
      for (uint32_t k = 0; i + k < most; ++k) w |= static_cast<uint64_t>(p[i + k]) << (8 * k);
    }
    const uint64_t zeros = (w - kLowBytes) & ~w & kHighBits;
    if (zeros == 0) {
      high |= w;
      hash.Word(w);
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(zeros)) / 8;
    const uint64_t before = k == 0 ? 0 : w & (~0ull >> (64 - 8 * k));
    if (k > 0) hash.Word(before);
    ZipNameKey key;
    key.length = i + k;
    key.plain = ((high | before) & kHighBits) == 0;
    key.hash = hash.Finish(key.length, 0);
    return key;
  }
}

// StoredNameKey, inline for the reader's walk.
inline ZipNameKey KeyOfName(const char* name, uint32_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
  const uint32_t most = length < 259 ? length : 259;
  if (most < 8) return KeyOfUnusualName(p, most);
  // Most names hold neither a zero byte nor one of 0x80 or above: the bytes
  // of a word are all 0x01 to 0x7F exactly when neither the word nor the
  // word less 0x01 in each byte has a top bit set. Such a name is hashed
  // whole in one pass, its last bytes as the top of the word that ends it
  // (with 0x01, neither zero nor high, above them for the test).
  WordHash hash;
  uint64_t marks = 0;
  uint32_t i = 0;
  for (; i + 8 <= most; i += 8) {
    const uint64_t w = bytes::LoadLE64(p + i);
    marks |= (w - kLowBytes) | w;
    hash.Word(w);
  }
  if (i < most) {
    const uint32_t rest = most - i;
    const uint64_t w = bytes::LoadLE64(p + most - 8) >> (8 * (8 - rest));
    const uint64_t tested = w | (kLowBytes << (8 * rest));
    marks |= (tested - kLowBytes) | tested;
    hash.Word(w);
  }
  if ((marks & kHighBits) != 0) return KeyOfUnusualName(p, most);
  ZipNameKey key;
  key.length = most;
  key.plain = true;
  key.hash = hash.Finish(most, 0);
  return key;
}

}  // namespace

ZipNameKey StoredNameKey(const char* name, uint32_t length) { return KeyOfName(name, length); }

namespace {

// Writes every byte of *out; called only on success, so a failed call leaves
// out unchanged.
void Deliver(const NarrowItemInfo& n, ZipItemInfo* out) {
  out->index = n.index;
  const void* nul = memchr(n.name, 0, 259);
  const int length = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - n.name) : 259;
  // Each byte of the ANSI code page yields at most one unit, so 259 bytes
  // always fit in the 259 units of room; the units after the converted ones
  // are zero, the 260th included.
  const int units = length > 0 ? MultiByteToWideChar(CP_ACP, 0, n.name, length, out->name, 259) : 0;
  const size_t kept = units > 0 ? static_cast<size_t>(units) : 0;
  memset(out->name + kept, 0, sizeof out->name - kept * sizeof out->name[0]);
  out->attributes = n.attributes;
  out->accessTime = n.accessTime;
  out->creationTime = n.creationTime;
  out->writeTime = n.writeTime;
  out->compressedSize = n.compressedSize;
  out->uncompressedSize = n.uncompressedSize;
}

ZipHandle* Open(int32_t kind, const void* source, uint32_t length, Diagnostics* diag, FileOpener* files,
                int32_t* status, ZipFileTrouble* trouble) {
  std::unique_ptr<ZipSource> src;
  if (kind == kZipSourceFile) {
    FileOpener& opener = files != nullptr ? *files : FileOpener::Default();
    std::unique_ptr<ReadableFile> file = opener.Open(static_cast<LPCWSTR>(source));
    if (!file) {
      *status = kZipCannotOpenFile;
      return nullptr;
    }
    src.reset(new ZipSource(std::move(file)));
    // A pipe or a device would only be searched for an end record that
    // cannot be found there; nothing is read from it.
    if (!src->CanSeek()) {
      *trouble = ZipFileTrouble::kNotRegularFile;
      *status = kZipNoDirectory;
      return nullptr;
    }
  } else if (kind == kZipSourceMemory && (source != nullptr || length == 0)) {
    src.reset(new ZipSource(static_cast<const uint8_t*>(source), length));
  } else {
    *status = kZipBadArgument;
    return nullptr;
  }

  std::unique_ptr<ZipDirectory> dir(new ZipDirectory(std::move(src), diag));
  *status = dir->ReadEndRecord();
  if (*status != kZipOk) {
    if (kind == kZipSourceFile && dir->sourceSize > ZipSource::kMaxPosition) *trouble = ZipFileTrouble::kTooLarge;
    return nullptr;  // the directory closes the file
  }
  // The first entry's validity does not decide the opening.
  dir->First();
  std::unique_ptr<ZipReader> reader(new ZipReader(std::move(dir)));
  ZipHandle* handle = new ZipHandle{kZipHandleReader, nullptr};
  handle->reader = reader.release();
  return handle;
}

// The local extra field of the directory's current entry into extra, which
// holds at least local.extraLength bytes. kZipExtraUnreadable when it cannot
// be positioned at or does not all arrive.
int32_t ReadLocalExtra(ZipDirectory& d, int32_t index, const LocalHeader& local, uint8_t* extra) {
  // An empty one needs no read: the source could be positioned (the local
  // header was just read from it) and nothing has to arrive.
  if (local.extraLength == 0) return kZipOk;
  ZipSource& s = d.Source();
  if (!s.Position(local.extraOffset + d.bytesBefore)) return kZipExtraUnreadable;
  if (s.Read(extra, local.extraLength) < local.extraLength) {
    if (d.Diag() != nullptr)
      d.Diag()->Report(anomaly::kZipLocalExtraUnreadable, d.ItemWhere(index),
                       std::to_string(local.extraLength) + " bytes at offset " +
                           HexText(local.extraOffset + d.bytesBefore) + " do not all arrive");
    return kZipExtraUnreadable;
  }
  return kZipOk;
}

// Fills n from the current central entry, its local header and local extra
// field (whose extended timestamp block, if any, gives the times).
// kZipItemDamaged when the timestamp block is malformed.
int32_t FillRecord(ZipReader& r, int32_t index, const LocalHeader& local, const uint8_t* extra, NarrowItemInfo& n) {
  ZipDirectory& d = *r.dir;
  const CentralEntry& c = d.entry;
  Diagnostics* diag = d.Diag();
  n.index = d.entryNumber;
  n.dataOffset = local.dataOffset;
  n.crc32 = c.crc32;
  n.method = c.method;
  n.compressedSize = static_cast<int32_t>(c.compressedSize);
  n.uncompressedSize = static_cast<int32_t>(c.uncompressedSize);
  n.attributes = ZipAttributes(c.externalAttributes);
  n.accessTime = n.creationTime = n.writeTime = r.DosTime(c.dosTimeDate);
  std::string why;
  // An empty extra field holds no timestamp block.
  if (local.extraLength > 0 &&
      !ParseExtendedTimestamp(extra, local.extraLength, &n, diag != nullptr ? &why : nullptr)) {
    if (diag != nullptr) diag->Report(anomaly::kZipBadExtendedTimestamp, d.ItemWhere(index), why);
    return kZipItemDamaged;
  }
  return kZipOk;
}

// The description of the item at index in its narrow form: *record points at
// the cache (or, for index -1, the count record) until the next call on the
// handle. GetItemInfo delivers it; the scan reads it directly.
int32_t DescribeRecord(ZipHandle* handle, int32_t index, const NarrowItemInfo** record) {
  if (handle == nullptr) return kZipBadArgument;
  if (handle->kind != kZipHandleReader) return kZipNotReader;
  ZipReader& r = *handle->reader;
  ZipDirectory& d = *r.dir;
  if (index < -1 || (index >= 0 && static_cast<uint32_t>(index) >= d.entryCount)) return kZipBadArgument;
  r.CloseStream();

  if (index != -1 && index == r.cacheIndex) {
    *record = &r.Cache();
    return kZipOk;
  }
  if (index == -1) {
    r.countRecord = NarrowItemInfo();
    r.countRecord.index = static_cast<int32_t>(d.entryCount);
    *record = &r.countRecord;
    return kZipOk;
  }

  d.WalkTo(index);
  // When the walker could not reach the index, the entry it holds is an
  // earlier one: answer the status of the failed directory read (-1, or
  // -103 for a missing entry signature) rather than read that entry again.
  // A directory that cannot be read ends a scan at once; every later index
  // answers the same.
  if (!d.entryValid) return d.entryStatus;
  // Built in the spare record, which becomes the cache only on success.
  NarrowItemInfo& n = r.Spare();
  const int32_t entryStatus = d.ReadCurrentName(n.name, sizeof n.name, &n.nameBytes);
  if (entryStatus != kZipOk) return entryStatus;
  Diagnostics* diag = d.Diag();
  if (diag != nullptr) {
    // The repeated-name report's key, from the copy just made, and the
    // bytes it keeps instead of a copy of its own.
    n.key = KeyOfName(n.name, n.nameBytes);
    n.lastingKey = reinterpret_cast<const char*>(
        d.Source().Lasting(d.entryPosition + d.bytesBefore + ZipCentralEntry::kSize, n.key.length));
  }
  if (diag != nullptr && (d.entry.flags & 0x0001) != 0)
    diag->Report(anomaly::kZipEncrypted, d.ItemWhere(index), "general purpose flag bit 0 (encryption) is set");

  LocalHeader local;
  if (!d.CheckLocalHeader(index, &local, n.name, n.nameBytes)) return kZipItemDamaged;

  // Extra fields are short; a long one (up to 65,535 bytes) goes to the heap.
  uint8_t shortExtra[256];
  std::unique_ptr<uint8_t[]> longExtra;
  uint8_t* extra = shortExtra;
  if (local.extraLength > sizeof shortExtra) {
    longExtra.reset(new uint8_t[local.extraLength]);
    extra = longExtra.get();
  }
  const int32_t extraStatus = ReadLocalExtra(d, index, local, extra);
  if (extraStatus != kZipOk) return extraStatus;
  const int32_t filled = FillRecord(r, index, local, extra, n);
  if (filled != kZipOk) return filled;

  r.CommitSpare(index);
  *record = &r.Cache();
  return kZipOk;
}

int32_t Describe(ZipHandle* handle, int32_t index, ZipItemInfo* out) {
  if (handle == nullptr || out == nullptr) return kZipBadArgument;
  const NarrowItemInfo* record = nullptr;
  const int32_t code = DescribeRecord(handle, index, &record);
  if (code == kZipOk) Deliver(*record, out);
  return code;
}

int32_t Unzip(ZipHandle* handle, int32_t index, void* buffer, uint32_t capacity) {
  if (handle == nullptr) return kZipBadArgument;
  if (handle->kind != kZipHandleReader) return kZipNotReader;
  if (buffer == nullptr && capacity > 0) return kZipBadArgument;
  ZipReader& r = *handle->reader;
  ZipDirectory& d = *r.dir;
  // With no current item (-1), index -1 is a bad index like any other.
  if (index != r.currentItem || r.currentItem < 0) {
    r.CloseStream();
    if (index < 0 || static_cast<uint32_t>(index) >= d.entryCount) return kZipBadArgument;
    d.WalkTo(index);
    r.stream = ZipItemStream::Open(d, index);
    r.currentItem = index;
  }
  const int64_t produced = r.stream ? r.stream->Read(static_cast<uint8_t*>(buffer), capacity) : -1;
  if (produced > 0) return kZipMoreData;
  r.CloseStream();
  return produced == 0 ? kZipOk : kZipItemReadFailed;
}

}  // namespace

ZipHandle* OpenArchive(int32_t kind, const void* source, uint32_t length, Diagnostics* diag,
                       int32_t* statusOut, FileOpener* files, ZipFileTrouble* troubleOut) {
  int32_t status = kZipOk;
  ZipFileTrouble trouble = ZipFileTrouble::kNone;
  ZipHandle* handle = Open(kind, source, length, diag, files, &status, &trouble);
  StoreZipLastError(status);
  if (statusOut != nullptr) *statusOut = status;
  if (troubleOut != nullptr) *troubleOut = trouble;
  return handle;
}

int32_t GetItemInfo(ZipHandle* handle, int32_t index, ZipItemInfo* out) {
  const int32_t code = Describe(handle, index, out);
  StoreZipLastError(code);
  return code;
}

int32_t GetItemName(ZipHandle* handle, int32_t index, ZipItemName* out) {
  const NarrowItemInfo* record = nullptr;
  const int32_t code = out != nullptr ? DescribeRecord(handle, index, &record) : kZipBadArgument;
  StoreZipLastError(code);
  if (code != kZipOk) return code;
  out->name = record->name;
  out->length = record->nameBytes;
  out->uncompressedSize = record->uncompressedSize;
  out->key = record->key;
  out->lastingKey = record->lastingKey;
  return kZipOk;
}

int32_t GetItemData(ZipHandle* handle, int32_t index, ZipItemData* out) {
  const NarrowItemInfo* record = nullptr;
  const int32_t code = out != nullptr && index >= 0 ? DescribeRecord(handle, index, &record) : kZipBadArgument;
  StoreZipLastError(code);
  if (code != kZipOk) return code;
  out->dataOffset = record->dataOffset;
  out->compressedSize = static_cast<uint32_t>(record->compressedSize);
  out->uncompressedSize = static_cast<uint32_t>(record->uncompressedSize);
  out->crc32 = record->crc32;
  out->method = record->method;
  return kZipOk;
}

int32_t UnzipToBuffer(ZipHandle* handle, int32_t index, void* buffer, uint32_t capacity) {
  return Unzip(handle, index, buffer, capacity);
}

bool GetExtractedWhole(ZipHandle* handle, int32_t index, ZipItemData* where) {
  if (handle == nullptr || handle->kind != kZipHandleReader || where == nullptr) return false;
  const ZipReader& r = *handle->reader;
  return index >= 0 && r.currentItem == index && r.stream && r.stream->CameOutWhole(where);
}

int32_t CloseArchive(ZipHandle* handle) {
  int32_t code = kZipOk;
  if (handle == nullptr) {
    code = kZipBadArgument;
  } else if (handle->kind != kZipHandleReader) {
    code = kZipNotReader;  // not ours: left alone
  } else {
    delete handle->reader;
    delete handle;
  }
  StoreZipLastError(code);
  return code;
}

bool GetDirectoryStartForReport(ZipHandle* handle, uint64_t* position) {
  if (handle == nullptr || handle->kind != kZipHandleReader || position == nullptr) return false;
  const ZipDirectory& d = *handle->reader->dir;
  if (d.Diag() == nullptr) return false;
  *position = static_cast<uint64_t>(d.cdOffset) + d.bytesBefore;
  return true;
}

uint32_t PeekArchiveForReport(ZipHandle* handle, uint64_t position, void* out, uint32_t n) {
  if (handle == nullptr || handle->kind != kZipHandleReader || (out == nullptr && n > 0)) return 0;
  return handle->reader->dir->PeekForReport(position, out, n);
}

uint64_t GetSourceSize(ZipHandle* handle) {
  if (handle == nullptr || handle->kind != kZipHandleReader) return 0;
  return handle->reader->dir->Source().Size();
}

uint32_t ReadSourceBytes(ZipHandle* handle, uint64_t position, void* out, uint32_t n) {
  if (handle == nullptr || handle->kind != kZipHandleReader || (out == nullptr && n > 0)) return 0;
  return handle->reader->dir->Source().Peek(position, out, n);
}

int32_t GetDirectoryEntry(ZipHandle* handle, int32_t index, ZipDirectoryEntry* out) {
  if (handle == nullptr || handle->kind != kZipHandleReader || out == nullptr || index < 0) return kZipBadArgument;
  ZipReader& r = *handle->reader;
  ZipDirectory& d = *r.dir;
  if (static_cast<uint32_t>(index) >= d.entryCount) return kZipBadArgument;
  uint64_t position = 0;
  if (!d.FindEntry(static_cast<uint32_t>(index), &position)) return kZipNoDirectory;
  ZipSource& s = d.Source();
  const uint64_t at = position + d.bytesBefore;
  uint8_t copy[ZipCentralEntry::kSize];
  // The kept directory is looked at first: it is found without a search.
  const uint8_t* fixed = s.Lasting(at, sizeof copy);
  if (fixed == nullptr) fixed = s.Held(at, sizeof copy);
  if (fixed == nullptr) {
    if (s.Peek(at, copy, sizeof copy) != sizeof copy) return kZipNoDirectory;
    fixed = copy;
  }
  ZipDirectoryEntry e;
  ByteReader fields(fixed, sizeof copy);
  e.fields.Read(fields);
  const uint16_t n = e.fields.nameLength;
  const uint8_t* name = n > 0 ? s.Lasting(at + ZipCentralEntry::kSize, n) : nullptr;
  e.nameLasts = n == 0 || name != nullptr;
  if (n > 0 && name == nullptr) name = s.Held(at + ZipCentralEntry::kSize, n);
  if (n > 0 && name == nullptr) {
    // Not held in one piece: a copy, in memory the reader keeps for it.
    r.nameCopy.resize(n);
    if (s.Peek(at + ZipCentralEntry::kSize, &r.nameCopy[0], n) != n) return kZipNoDirectory;
    name = reinterpret_cast<const uint8_t*>(r.nameCopy.data());
  }
  e.name = n > 0 ? reinterpret_cast<const char*>(name) : "";
  e.position = at;
  *out = e;
  return kZipOk;
}

bool GetDirectoryPlace(ZipHandle* handle, ZipDirectoryPlace* out) {
  if (handle == nullptr || handle->kind != kZipHandleReader || out == nullptr) return false;
  const ZipDirectory& d = *handle->reader->dir;
  *out = ZipDirectoryPlace{d.endPos, d.bytesBefore, d.cdOffset, d.cdSize, d.entryCount};
  return true;
}

}  // namespace apkinfo
