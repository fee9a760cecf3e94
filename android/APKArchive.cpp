#include "android/APKArchive.h"

#include <zlib.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "common/CRC32.h"

namespace apkinfo {

namespace {

const size_t kPiece = 65536;
const size_t kWindow = 1 << 20;

std::string Num(uint64_t v) { return std::to_string(v); }

// Which end record a reading takes among the signatures in the tail.
enum class EndRule {
  kNearestSignature,  // Android's installer: the one nearest the end that fits whole
  kCommentToEnd,      // apksigner: the one nearest the end whose comment runs exactly to the end
};

// Where the end record search ended.
enum class EndSearch { kFound, kTooShort, kUnreadable, kNone };

// Searches the tail of source for the end record by rule: most archives
// have no comment, so the last 4 KiB are searched first, then the whole
// 65,557 bytes. kFound with the record, its position and (record) the bytes
// from it to the end of the file; *searched is how far back the search went.
EndSearch FindEndRecord(ByteSource& source, EndRule rule, ZipEndRecord* record, uint64_t* position,
                        std::vector<uint8_t>* tailFromRecord, uint64_t* searched) {
  const uint64_t size = source.Size();
  *searched = 0;
  if (size < ZipEndRecord::kSize) return EndSearch::kTooShort;
  std::vector<uint8_t> tail;
  for (uint64_t span : {uint64_t{4096}, APKArchive::kEndSearch}) {
    const uint64_t back = std::min<uint64_t>(size, span);
    *searched = back;
    tail.resize(static_cast<size_t>(back));
    if (!source.ReadAt(size - back, tail.data(), tail.size())) return EndSearch::kUnreadable;
    for (size_t at = tail.size() - ZipEndRecord::kSize + 1; at-- > 0;) {
      ByteReader r(tail.data() + at, tail.size() - at);
      if (!record->Read(r) || record->signature != ZipEndRecord::kSignature) continue;
      if (rule == EndRule::kCommentToEnd && record->commentLength != r.Remaining()) continue;
      *position = size - back + at;
      tailFromRecord->assign(tail.begin() + static_cast<std::ptrdiff_t>(at), tail.end());
      return EndSearch::kFound;
    }
    if (back == size) break;
  }
  return EndSearch::kNone;
}

// How a directory walk ended.
enum class WalkEnd {
  kWhole,          // every counted entry read
  kNoEntry,        // an entry cut short by the directory's end, or without its signature
  kPastDirectory,  // an entry's name, extra field or comment runs past the directory's end
};

// The entry of central entry c, named name, at position.
APKEntry EntryOf(const ZipCentralEntry& c, std::string_view name, uint64_t position) {
  APKEntry e;
  e.name = name;
  e.flags = c.flags;
  e.method = c.method;
  e.crc32 = c.crc32;
  e.compressedSize = c.compressedSize;
  e.uncompressedSize = c.uncompressedSize;
  e.localHeaderOffset = c.localHeaderOffset;
  e.position = position;
  return e;
}

// Walks count central entries in the size bytes at start of source,
// appending each to *out with its position (start counted as base) and its
// name's bytes to *names, which the appended entries' names then point
// into. The directory is read through a window of at most 1 MiB (an entry
// with its name, extra field and comment is at most 196,651 bytes), so that
// a directory's declared size never decides how much is allocated.
// *at receives the index of the entry that ended the walk.
WalkEnd WalkDirectory(ByteSource& source, uint64_t start, uint64_t size, uint32_t count, uint64_t base,
                      std::vector<APKEntry>* out, std::vector<char>* names, uint32_t* at) {
  const uint64_t end = start + size;
  std::vector<uint8_t> window;
  uint64_t windowAt = start;
  auto bytesAt = [&](uint64_t pos, size_t n) -> const uint8_t* {
    if (pos > end || n > end - pos) return nullptr;
    if (pos < windowAt || pos + n > windowAt + window.size()) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(end - pos, std::max<size_t>(n, kWindow)));
      window.resize(take);
      windowAt = pos;
      if (!source.ReadAt(pos, window.data(), take)) {
        window.clear();
        return nullptr;
      }
    }
    return window.data() + (pos - windowAt);
  };
  const size_t first = out->size();
  const size_t firstName = names->size();
  out->reserve(out->size() + static_cast<size_t>(std::min<uint64_t>(count, size / ZipCentralEntry::kSize)));
  WalkEnd how = WalkEnd::kWhole;
  uint64_t pos = start;
  uint32_t i = 0;
  for (; i < count; ++i) {
    const uint8_t* p = bytesAt(pos, ZipCentralEntry::kSize);
    ZipCentralEntry c;
    ByteReader fixed(p, p == nullptr ? 0 : ZipCentralEntry::kSize);
    if (!c.Read(fixed) || c.signature != ZipCentralEntry::kSignature) {
      how = WalkEnd::kNoEntry;
      break;
    }
    p = bytesAt(pos, c.Length());
    if (p == nullptr) {
      how = WalkEnd::kPastDirectory;
      break;
    }
    // The name's place in *names, pointed at once the walk is over and
    // *names no longer grows.
    const APKEntry e = EntryOf(c, std::string_view(nullptr, c.nameLength), base + (pos - start));
    names->insert(names->end(), p + ZipCentralEntry::kSize, p + ZipCentralEntry::kSize + c.nameLength);
    out->push_back(e);
    pos += c.Length();
  }
  *at = i;
  const char* name = names->data() + firstName;
  for (size_t k = first; k < out->size(); ++k) {
    APKEntry& e = (*out)[k];
    e.name = std::string_view(name, e.name.size());
    name += e.name.size();
  }
  return how;
}

// The fixed part of the local header at offset; false when it cannot be read.
bool ReadLocalHeader(ByteSource& source, uint64_t offset, ZipLocalHeader* out) {
  uint8_t h[ZipLocalHeader::kSize];
  if (!source.ReadAt(offset, h, sizeof h)) return false;
  ByteReader r(h, sizeof h);
  return out->Read(r);
}

// Delivers the bytes of the stored item (method 0 or 8) to sink piece by
// piece until sink answers false (no fault), the stored bytes end (method 0)
// or the deflate stream ends; *produced counts the bytes delivered, at most
// most. A source held in memory is read in place.
DataFault StreamData(ByteSource& source, const StoredItem& item, uint64_t most, const EntrySink& sink,
                     uint64_t* produced) {
  *produced = 0;
  const uint8_t* mapped = source.Data();
  const bool inSource = item.dataOffset <= source.Size() && item.length <= source.Size() - item.dataOffset;
  if (item.method == 0) {
    if (item.length > most) return DataFault::kTooLong;
    if (mapped != nullptr) {
      if (!inSource) return DataFault::kReadFailed;
      *produced = item.length;
      sink(mapped + item.dataOffset, static_cast<size_t>(item.length));
      return DataFault::kNone;
    }
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kPiece, item.length)));
    for (uint64_t done = 0; done < item.length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, item.length - done));
      if (!source.ReadAt(item.dataOffset + done, piece.data(), n)) return DataFault::kReadFailed;
      done += n;
      *produced = done;
      if (!sink(piece.data(), n)) return DataFault::kNone;
    }
    return DataFault::kNone;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return DataFault::kNoInflater;
  struct Ender {
    z_stream* zs;
    ~Ender() { inflateEnd(zs); }
  } ender{&zs};
  std::vector<uint8_t> input(mapped != nullptr ? 0 : static_cast<size_t>(std::min<uint64_t>(kPiece, item.length)));
  std::vector<uint8_t> output(kPiece);
  uint64_t consumed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      if (consumed == item.length) return DataFault::kEndsEarly;
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(mapped != nullptr ? UINT32_MAX : kPiece, item.length - consumed));
      if (mapped != nullptr) {
        if (!inSource) return DataFault::kReadFailed;
        zs.next_in = const_cast<Bytef*>(mapped + item.dataOffset + consumed);
      } else {
        if (!source.ReadAt(item.dataOffset + consumed, input.data(), n)) return DataFault::kReadFailed;
        zs.next_in = input.data();
      }
      zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    // A small first piece, so that a reader that needs only the start of
    // an entry (a .SF's main section) stops early.
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(*produced == 0 ? std::min<size_t>(4096, output.size()) : output.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return DataFault::kDamaged;
    const size_t n = static_cast<size_t>(zs.next_out - output.data());
    if (n > most - *produced) return DataFault::kTooLong;
    *produced += n;
    if (n != 0 && !sink(output.data(), n)) return DataFault::kNone;
  }
  return DataFault::kNone;
}

}  // namespace

void APKArchive::Restart(ByteSource* source, ZipHandle* walked) {
  source_ = source;
  entries_.clear();
  names_.clear();
  taken_.clear();
  walked_ = walked;
  deferred_ = false;
}

Status APKArchive::Open(ByteSource* source) {
  Restart(source, nullptr);
  ZipEndRecord rec;
  std::vector<uint8_t> tail;
  uint64_t searched = 0;
  switch (FindEndRecord(*source, EndRule::kNearestSignature, &rec, &endPos_, &tail, &searched)) {
    case EndSearch::kFound: break;
    case EndSearch::kTooShort: return Status::Malformed("fewer than 22 bytes");
    case EndSearch::kUnreadable: return Status::IOError("the last " + Num(searched) + " bytes cannot be read");
    case EndSearch::kNone:
      return Status::Malformed("no end of central directory record in the last " + Num(searched) + " bytes");
  }
  declared_ = rec.entries;
  cdOffset_ = rec.directoryOffset;
  const uint64_t cdSize = rec.directorySize;
  if (cdOffset_ > endPos_ || cdSize > endPos_ - cdOffset_) {
    return Status::Malformed("the central directory (offset " + Num(cdOffset_) + ", " + Num(cdSize) +
                             " bytes) runs past the end record at " + Num(endPos_));
  }
  cdEnd_ = cdOffset_ + cdSize;
  uint32_t at = 0;
  WalkDirectory(*source, cdOffset_, cdSize, declared_, cdOffset_, &entries_, &names_, &at);
  return Status::Ok();
}

Status APKArchive::Open(ByteSource* source, ZipHandle* walked) {
  ZipDirectoryPlace place;
  // The rules of the table above, under which the scan's entries are the
  // installer's: no bytes before the archive, and an end record that fits
  // whole (the scan opened it, so its counts agree and it lies past the
  // directory).
  if (walked == nullptr || !GetDirectoryPlace(walked, &place) || place.bytesBefore != 0 ||
      place.endRecordPosition > source->Size() || source->Size() - place.endRecordPosition < ZipEndRecord::kSize)
    return Open(source);
  Restart(source, walked);
  endPos_ = place.endRecordPosition;
  declared_ = static_cast<uint16_t>(place.entryCount);
  cdOffset_ = place.directoryOffset;
  cdEnd_ = cdOffset_ + place.directorySize;
  // The reader finds entries one after another from the directory's offset,
  // so when it finds the last counted one inside the directory, every entry
  // before it lies there too: the installer's list is every counted entry,
  // each taken when it is asked for.
  ZipDirectoryEntry last;
  if (declared_ > 0 && GetDirectoryEntry(walked, declared_ - 1, &last) == kZipOk && last.nameLasts &&
      last.position <= cdEnd_ && last.fields.Length() <= cdEnd_ - last.position) {
    deferred_ = true;
    return Status::Ok();
  }
  TakeEntries();
  return Status::Ok();
}

void APKArchive::TakeEntries() const {
  deferred_ = false;
  entries_.clear();
  names_.clear();
  entries_.reserve(std::min<uint64_t>(declared_, (cdEnd_ - cdOffset_) / ZipCentralEntry::kSize));
  uint64_t pos = cdOffset_;
  uint32_t i = 0;
  for (; i < declared_; ++i) {
    ZipDirectoryEntry d;
    if (GetDirectoryEntry(walked_, static_cast<int32_t>(i), &d) != kZipOk || !d.nameLasts || d.position != pos) break;
    const ZipCentralEntry& c = d.fields;
    // The installer's list ends at an entry that does not lie wholly inside the directory.
    if (c.Length() > cdEnd_ - pos) return;
    entries_.push_back(EntryOf(c, std::string_view(d.name, c.nameLength), pos));
    pos += c.Length();
  }
  // Entries the scan's reader cannot give (none where it finds no entry, or
  // whose names it does not keep) are read here.
  uint32_t at = 0;
  if (i < declared_) WalkDirectory(*source_, pos, cdEnd_ - pos, declared_ - i, pos, &entries_, &names_, &at);
}

const std::vector<APKEntry>& APKArchive::Entries() const {
  if (deferred_) TakeEntries();
  return entries_;
}

const APKEntry& APKArchive::Entry(size_t index) const {
  // Past the count, entries_ (empty until the entries are taken) refuses the index.
  if (deferred_ && index < declared_) {
    auto it = taken_.find(index);
    if (it != taken_.end()) return it->second;
    ZipDirectoryEntry d;
    if (GetDirectoryEntry(walked_, static_cast<int32_t>(index), &d) == kZipOk && d.nameLasts)
      return taken_.emplace(index, EntryOf(d.fields, std::string_view(d.name, d.fields.nameLength), d.position))
          .first->second;
    // What the reader cannot give is read as Open would have read it.
    TakeEntries();
  }
  return entries_.at(index);
}

Status APKArchive::LocalData(const APKEntry& e, uint64_t* dataOffset) {
  ZipLocalHeader h;
  if (!ReadLocalHeader(*source_, e.localHeaderOffset, &h))
    return Status::Malformed("its local header at " + Num(e.localHeaderOffset) + " cannot be read");
  if (h.signature != ZipLocalHeader::kSignature)
    return Status::Malformed("no local header signature at " + Num(e.localHeaderOffset));
  if ((h.flags & 8) == 0) {
    if (h.crc32 != e.crc32) return Status::Malformed("its local CRC-32 differs from the central one");
    if (h.compressedSize != e.compressedSize || h.uncompressedSize != e.uncompressedSize)
      return Status::Malformed("its local sizes differ from the central ones");
  }
  const size_t n = h.nameLength;
  if (n != e.name.size())
    return Status::Malformed("its local name length " + Num(n) + " differs from the central " + Num(e.name.size()));
  std::string local(n, '\0');
  if (!source_->ReadAt(e.localHeaderOffset + ZipLocalHeader::kSize, &local[0], n) || local != e.name)
    return Status::Malformed("its local name differs from the central one");
  const uint64_t data = static_cast<uint64_t>(e.localHeaderOffset) + ZipLocalHeader::kSize + n + h.extraLength;
  if (data > cdOffset_ || e.compressedSize > cdOffset_ - data)
    return Status::Malformed("its data runs into the central directory");
  *dataOffset = data;
  return Status::Ok();
}

Status APKArchive::Locate(size_t index, uint32_t limit, uint64_t* dataOffset) {
  const APKEntry& e = Entry(index);
  if (e.uncompressedSize > limit)
    return Status::TooLarge("declared " + Num(e.uncompressedSize) + " bytes, above " + Num(limit));
  if (e.method != 0 && e.method != 8) return Status::Unsupported("method " + Num(e.method));
  return LocalData(e, dataOffset);
}

const APKArchive::Decoded& APKArchive::Decode(const StoredItem& item, uint32_t limit) {
  auto it = decoded_.find(item);
  // A stream found too long for a smaller limit is decoded again for a larger one.
  if (it != decoded_.end() && !(it->second.fault == DataFault::kTooLong && it->second.limit < limit))
    return it->second;
  Decoded d;
  d.limit = limit;
  uint32_t crc = kCRC32Empty;
  lastBytes_.clear();
  d.fault = StreamData(*source_, item, limit,
                       [&](const uint8_t* p, size_t n) {
                         lastBytes_.insert(lastBytes_.end(), p, p + n);
                         crc = CRC32Update(crc, p, n);
                         return true;
                       },
                       &d.produced);
  d.crc = crc;
  last_ = item;
  hasLast_ = d.fault == DataFault::kNone;
  if (!hasLast_) lastBytes_.clear();
  return decoded_[item] = d;
}

Status APKArchive::Identify(size_t index, uint32_t limit, StoredItem* item) {
  const APKEntry& e = Entry(index);
  uint64_t data = 0;
  if (Status located = Locate(index, limit, &data); !located.ok()) return located;
  *item = StoredItem{data, e.compressedSize, e.method};
  const Decoded& d = Decode(*item, limit);
  if (e.method == 0 && (e.compressedSize != e.uncompressedSize || d.fault != DataFault::kNone))
    return Status::Malformed("stored data of " + Num(e.compressedSize) + " bytes for " + Num(e.uncompressedSize));
  if (d.fault == DataFault::kNoInflater) return Status::OutOfMemory("inflate cannot start");
  const bool ended = d.fault == DataFault::kNone;
  if (!ended || d.produced != e.uncompressedSize) {
    const bool tooLong = d.fault == DataFault::kTooLong || d.produced > e.uncompressedSize;
    return Status::Malformed("its deflate data gives " + Num(tooLong ? e.uncompressedSize : d.produced) +
                             " bytes of " + Num(e.uncompressedSize) +
                             (ended && !tooLong ? "" : " without ending cleanly"));
  }
  if (d.crc != e.crc32)
    return Status::Malformed("its CRC-32 " + Num(d.crc) + " differs from the stored " + Num(e.crc32));
  return Status::Ok();
}

Status APKArchive::Extract(size_t index, uint32_t limit, std::vector<uint8_t>* out) {
  StoredItem item;
  if (Status identified = Identify(index, limit, &item); !identified.ok()) return identified;
  // The bytes of the stream decoded last are at hand; another is decoded
  // again (a second entry that extracts from a stream met before).
  if (!hasLast_ || last_ != item) {
    decoded_.erase(item);
    Decode(item, limit);
    // A source that answers otherwise the second time.
    if (!hasLast_ || last_ != item) return Status::Malformed("its data reads differently a second time");
  }
  *out = lastBytes_;
  return Status::Ok();
}

std::vector<size_t> APKArchive::NamedLastFirst(const std::string& name, const std::vector<uint32_t>* among) const {
  std::vector<size_t> out;
  if (among == nullptr) {
    const std::vector<APKEntry>& all = Entries();
    for (size_t i = all.size(); i-- > 0;)
      if (all[i].name == name) out.push_back(i);
    return out;
  }
  for (size_t k = among->size(); k-- > 0;) {
    const size_t i = (*among)[k];
    if (i < Count() && Entry(i).name == name) out.push_back(i);
  }
  // An entry the reader could not give has the list read again, and perhaps shorter.
  out.erase(std::remove_if(out.begin(), out.end(), [this](size_t i) { return i >= Count(); }), out.end());
  return out;
}

Status ExtractManifest(APKArchive& archive, uint32_t limit, Span* bytes, std::vector<uint8_t>* storage,
                       size_t* index, const KnownBytes& known, const std::vector<uint32_t>* among) {
  Status first = Status::NotFound("no item named AndroidManifest.xml");
  // Entries that name one stored item are judged against one decoding of
  // it (Identify), so thousands of copies of a broken item cost one.
  for (size_t i : archive.NamedLastFirst("AndroidManifest.xml", among)) {
    Status r;
    uint64_t data = 0;
    bool given = false;
    if (!known) {
      r = archive.Extract(i, limit, storage);
    } else if ((r = archive.Locate(i, limit, &data)).ok() && !(given = known(archive.Entry(i), data, bytes))) {
      r = archive.Extract(i, limit, storage);
    }
    if (r.ok() || r.code() == Status::Code::kTooLarge) {
      if (r.ok() && !given) *bytes = Span{storage->data(), storage->size()};
      if (r.ok() && index != nullptr) *index = i;
      return r;
    }
    if (first.code() == Status::Code::kNotFound) first = r.Context("item " + std::to_string(i));
  }
  return first;
}

Status ExtractManifest(APKArchive& archive, uint32_t limit, std::vector<uint8_t>* out, size_t* index,
                       const KnownBytes& known) {
  Span bytes;
  const Status r = ExtractManifest(archive, limit, &bytes, out, index, known);
  if (r.ok() && bytes.data != out->data()) out->assign(bytes.data, bytes.data + bytes.size);
  return r;
}

Status ReadLayout(ByteSource& source, APKLayout* out) {
  ZipEndRecord e;
  uint64_t searched = 0;
  switch (FindEndRecord(source, EndRule::kCommentToEnd, &e, &out->endRecordOffset, &out->endRecord, &searched)) {
    case EndSearch::kFound: break;
    case EndSearch::kTooShort: return Status::Malformed("too short for a zip end record");
    case EndSearch::kUnreadable: return Status::IOError("cannot read the end of the file");
    case EndSearch::kNone: return Status::Malformed("no zip end record");
  }
  out->cdSize = e.directorySize;
  out->cdOffset = e.directoryOffset;
  if (e.disk != 0 || e.directoryDisk != 0 || e.entriesOnDisk != e.entries)
    return Status::Unsupported("a multi-disk archive");
  if (out->cdOffset == 0xffffffff || out->cdSize == 0xffffffff || e.entries == 0xffff)
    return Status::Unsupported("a ZIP64 archive");
  if (out->cdOffset > out->endRecordOffset || out->cdSize > out->endRecordOffset - out->cdOffset)
    return Status::Malformed("the central directory (offset " + std::to_string(out->cdOffset) + ", size " +
                             std::to_string(out->cdSize) + ") does not end before the end record");
  out->centralDirectory.resize(out->cdSize);
  if (!source.ReadAt(out->cdOffset, out->centralDirectory.data(), out->cdSize))
    return Status::IOError("cannot read the central directory");
  out->entries.clear();
  out->entries.reserve(e.entries);
  out->names.clear();
  MemorySource directory(out->centralDirectory.data(), out->centralDirectory.size());
  uint32_t at = 0;
  switch (WalkDirectory(directory, 0, out->cdSize, e.entries, out->cdOffset, &out->entries, &out->names, &at)) {
    case WalkEnd::kWhole: return Status::Ok();
    case WalkEnd::kNoEntry:
      return Status::Malformed("central directory entry " + std::to_string(at) + " is cut short or has no signature");
    case WalkEnd::kPastDirectory:
      return Status::Malformed("central directory entry " + std::to_string(at) + " runs past the directory");
  }
  return Status::Malformed("central directory entry " + std::to_string(at) + " does not read");
}

Status EntryDataOffset(ByteSource& source, const APKEntry& entry, uint64_t* offset) {
  ZipLocalHeader h;
  if (!ReadLocalHeader(source, entry.localHeaderOffset, &h) || h.signature != ZipLocalHeader::kSignature)
    return Status::Malformed("no local header at offset " + std::to_string(entry.localHeaderOffset));
  *offset = uint64_t{entry.localHeaderOffset} + ZipLocalHeader::kSize + h.nameLength + h.extraLength;
  return Status::Ok();
}

Status ReadEntry(ByteSource& source, const APKEntry& entry, const EntrySink& sink) {
  if (entry.flags & 1) return Status::Unsupported("encrypted");
  uint64_t dataOffset = 0;
  if (Status located = EntryDataOffset(source, entry, &dataOffset); !located.ok()) return located;
  const uint64_t size = source.Size();
  if (dataOffset > size || entry.compressedSize > size - dataOffset)
    return Status::Malformed("its data runs past the end of the file");
  // Any method but stored is inflated: apksigner verifies a signature block
  // whose entry names method 21 over deflate data.
  if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize)
    return Status::Malformed("stored with a compressed size other than its size");
  bool stopped = false;
  uint64_t produced = 0;
  const DataFault fault = StreamData(source, StoredItem{dataOffset, entry.compressedSize, entry.method},
                                     entry.uncompressedSize,
                                     [&](const uint8_t* p, size_t n) { return !(stopped = !sink(p, n)); }, &produced);
  switch (fault) {
    case DataFault::kNone: break;
    case DataFault::kReadFailed: return Status::IOError("a read failed");
    case DataFault::kNoInflater: return Status::OutOfMemory("the inflater cannot start");
    case DataFault::kEndsEarly: return Status::Malformed("its deflate data ends early");
    case DataFault::kDamaged: return Status::Malformed("its deflate data is damaged");
    case DataFault::kTooLong:
      return Status::Malformed("it inflates to more than its declared " + std::to_string(entry.uncompressedSize) +
                               " bytes");
  }
  if (!stopped && produced != entry.uncompressedSize)
    return Status::Malformed("it inflates to " + std::to_string(produced) + " bytes, not its declared " +
                             std::to_string(entry.uncompressedSize));
  return Status::Ok();
}

Status ReadEntryBytes(ByteSource& source, const APKEntry& entry, size_t maxSize, std::vector<uint8_t>* out,
                      const std::function<bool(const std::vector<uint8_t>&)>& enough) {
  if (entry.uncompressedSize > maxSize)
    return Status::TooLarge("larger than " + std::to_string(maxSize) + " bytes (" +
                            std::to_string(entry.uncompressedSize) + ")");
  out->clear();
  out->reserve(entry.uncompressedSize);
  return ReadEntry(
      source, entry,
      [out, &enough](const uint8_t* p, size_t n) {
        out->insert(out->end(), p, p + n);
        return !enough || !enough(*out);
      });
}

}  // namespace apkinfo

