/*
 * Reads a zip package's directory into a list of entries and extracts single items from it. Open
 * finds the end record, checks where the central directory lies and fills the list; it has to
 * succeed first, because Locate and Extract work from the source pointer and directory offset it
 * stored. Extract runs Locate for the checks that need no item data, then copies or inflates the
 * data and compares its CRC-32. ExtractManifest drives these steps over the entries of one name,
 * from last to first. FileSource supplies the bytes when the archive is a disk file.
 */
#include "android/ApkArchive.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "common/Bytes.h"
#include "fileaccess/FileAccess.h"

namespace android {

namespace {

// Signatures are compared after a little-endian load, so 0x06054b50 stands for the bytes 50 4b 05
// 06 in the file.
const uint32_t kEndSignature = 0x06054b50;
const uint32_t kCentralSignature = 0x02014b50;
const uint32_t kLocalSignature = 0x04034b50;
// The fixed parts only; names, extra fields and comments follow them and are added from their
// stored lengths.
const size_t kEndRecord = 22;
const size_t kCentralEntry = 46;
const size_t kLocalHeader = 30;
const size_t kChunk = 65536;
const size_t kWindow = 1 << 20;

std::string Num(uint64_t v) { return std::to_string(v); }

void Say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

FileSource::FileSource(const WCHAR* path)
    : file_(FileAccess::Open(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr)) {
  if (!IsOpen()) return;
  // Pipes and devices have no fixed size and no random access, which ReadAt depends on, so the
  // handle is given up and the object counts as not open.
  if (GetFileType(file_) != FILE_TYPE_DISK) {
    FileAccess::Close(file_);
    file_ = INVALID_HANDLE_VALUE;
    return;
  }
  LONG high = 0;
  const DWORD low = FileAccess::SetPointer(file_, 0, &high, FILE_END);
  // 0xffffffff can also be the low half of a real size, so it means failure only together with a
  // high half of -1. size_ then stays 0 and ReadAt refuses every read of one byte or more.
  if (low == INVALID_SET_FILE_POINTER && high == -1) return;
  // Both halves go through unsigned types so that no sign bit spreads: high 1 and low 0x10 give
  // 0x100000010.
  size_ = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
}

FileSource::~FileSource() {
  if (IsOpen()) FileAccess::Close(file_);
}

bool FileSource::ReadAt(uint64_t pos, void* out, size_t n) {
  // Comparing n with size_ - pos, after pos is known to be in range, avoids a sum that could wrap.
  if (!IsOpen() || pos > size_ || n > size_ - pos) return false;
  LONG high = static_cast<LONG>(pos >> 32);
  FileAccess::SetPointer(file_, static_cast<LONG>(static_cast<uint32_t>(pos)), &high, FILE_BEGIN);
  uint8_t* dst = static_cast<uint8_t*>(out);
  // A short read is continued from where it stopped. Zero bytes before n is reached is a failure,
  // and out may then be partly filled.
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!FileAccess::Read(file_, dst, want, &got, nullptr) || got == 0) return false;
    dst += got;
    n -= got;
  }
  return true;
}

bool ApkArchive::Open(ByteSource* source, std::string* why) {
  source_ = source;
  // Cleared before any check, so a failed Open leaves an empty list and not the entries of an
  // earlier source.
  entries_.clear();
  const uint64_t size = source->Size();
  if (size < kEndRecord) {
    Say(why, "fewer than 22 bytes");
    return false;
  }
  // The record nearest the end that fits whole: most archives have no
  // comment, so the last 4 KiB are searched first, then the whole tail.
  std::vector<uint8_t> tail;
  uint64_t back = 0;
  size_t at = 0;
  bool found = false;
  // A source of 4096 bytes or fewer is covered whole by the first span, and back == size then ends
  // the loop without a second read.
  for (uint64_t span : {uint64_t{4096}, kEndSearch}) {
    back = std::min<uint64_t>(size, span);
    tail.resize(static_cast<size_t>(back));
    if (!source->ReadAt(size - back, tail.data(), tail.size())) {
      Say(why, "the last " + Num(back) + " bytes cannot be read");
      return false;
    }
    // The size check above guarantees at least 22 bytes here, so the start cannot wrap. Zero is
    // tested after the comparison because at is unsigned and offset 0 must still be examined.
    for (at = tail.size() - kEndRecord;; --at) {
      if (bytes::LoadLE32(tail.data() + at) == kEndSignature) {
        found = true;
        break;
      }
      if (at == 0) break;
    }
    if (found || back == size) break;
  }
  if (!found) {
    Say(why, "no end of central directory record in the last " + Num(back) + " bytes");
    return false;
  }
  const uint8_t* rec = tail.data() + at;
  // Turns the offset in the tail into one in the source: size 10000, back 4096 and at 4074 give
  // 9978, the last 22 bytes.
  endPos_ = size - back + at;
  declared_ = bytes::LoadLE16(rec + 10);
  const uint64_t cdSize = bytes::LoadLE32(rec + 12);
  cdOffset_ = bytes::LoadLE32(rec + 16);
  // The offset is tested first so that the subtraction cannot wrap. A gap between directory and
  // end record is accepted.
  if (cdOffset_ > endPos_ || cdSize > endPos_ - cdOffset_) {
    Say(why, "the central directory (offset " + Num(cdOffset_) + ", " + Num(cdSize) +
                 " bytes) runs past the end record at " + Num(endPos_));
    return false;
  }
  cdEnd_ = cdOffset_ + cdSize;
  // The directory is read through a window of at most 1 MiB (an entry with
  // its name, extra field and comment is at most 196,651 bytes), so that a
  // directory's declared size never decides how much is allocated.
  std::vector<uint8_t> window;
  uint64_t windowAt = cdOffset_;
  // The pointer returned holds only until the next call, which may refill the window and move its
  // storage.
  auto bytesAt = [&](uint64_t pos, size_t n) -> const uint8_t* {
    if (pos > cdEnd_ || n > cdEnd_ - pos) return nullptr;
    if (pos < windowAt || pos + n > windowAt + window.size()) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(cdEnd_ - pos, std::max<size_t>(n, kWindow)));
      window.resize(take);
      windowAt = pos;
      if (!source->ReadAt(pos, window.data(), take)) {
        // Emptied so that a later call reads again and does not take half-filled bytes for
        // directory data.
        window.clear();
        return nullptr;
      }
    }
    return window.data() + (pos - windowAt);
  };
  uint64_t pos = cdOffset_;
  for (uint32_t i = 0; i < declared_; ++i) {
    const uint8_t* p = bytesAt(pos, kCentralEntry);
    if (p == nullptr || bytes::LoadLE32(p) != kCentralSignature) break;
    const size_t n = bytes::LoadLE16(p + 28), m = bytes::LoadLE16(p + 30), k = bytes::LoadLE16(p + 32);
    ApkEntry e;
    e.flags = bytes::LoadLE16(p + 8);
    e.method = bytes::LoadLE16(p + 10);
    e.crc32 = bytes::LoadLE32(p + 16);
    e.compressedSize = bytes::LoadLE32(p + 20);
    e.uncompressedSize = bytes::LoadLE32(p + 24);
    e.localHeaderOffset = bytes::LoadLE32(p + 42);
    e.position = pos;
    // The window may end just after the 46 fixed bytes, so the whole entry is requested anew. This
    // can move the data, which is why the fixed fields were copied first and the name is taken
    // from the new pointer.
    p = bytesAt(pos, kCentralEntry + n + m + k);
    if (p == nullptr) break;
    e.name.assign(reinterpret_cast<const char*>(p + kCentralEntry), n);
    entries_.push_back(std::move(e));
    pos += kCentralEntry + n + m + k;
  }
  return true;
}

bool ApkArchive::LocalData(const ApkEntry& e, uint64_t* dataOffset, std::string* why) {
  uint8_t h[kLocalHeader];
  if (!source_->ReadAt(e.localHeaderOffset, h, sizeof h)) {
    Say(why, "its local header at " + Num(e.localHeaderOffset) + " cannot be read");
    return false;
  }
  if (bytes::LoadLE32(h) != kLocalSignature) {
    Say(why, "no local header signature at " + Num(e.localHeaderOffset));
    return false;
  }
  const uint16_t flags = bytes::LoadLE16(h + 6);
  // With bit 3 set, zip keeps the CRC-32 and sizes after the data and the local fields need not
  // hold them, so only the central values count.
  if ((flags & 8) == 0) {
    if (bytes::LoadLE32(h + 14) != e.crc32) {
      Say(why, "its local CRC-32 differs from the central one");
      return false;
    }
    if (bytes::LoadLE32(h + 18) != e.compressedSize || bytes::LoadLE32(h + 22) != e.uncompressedSize) {
      Say(why, "its local sizes differ from the central ones");
      return false;
    }
  }
  const size_t n = bytes::LoadLE16(h + 26), extra = bytes::LoadLE16(h + 28);
  if (n != e.name.size()) {
    Say(why, "its local name length " + Num(n) + " differs from the central " + Num(e.name.size()));
    return false;
  }
  std::string local(n, '\0');
  if (!source_->ReadAt(e.localHeaderOffset + kLocalHeader, &local[0], n) || local != e.name) {
    Say(why, "its local name differs from the central one");
    return false;
  }
  // The local extra length is used because it may differ from the central one. The sum is 64-bit:
  // a header at 4294967295 cannot wrap it.
  const uint64_t data = static_cast<uint64_t>(e.localHeaderOffset) + kLocalHeader + n + extra;
  if (data > cdOffset_ || e.compressedSize > cdOffset_ - data) {
    Say(why, "its data runs into the central directory");
    return false;
  }
  *dataOffset = data;
  return true;
}

ExtractResult ApkArchive::Locate(size_t index, uint32_t limit, uint64_t* dataOffset, std::string* why) {
  const ApkEntry& e = entries_.at(index);
  // The size test comes before the method test, so an oversized item of an unknown method answers
  // kTooLarge, which ends the search in ExtractManifest.
  if (e.uncompressedSize > limit) {
    Say(why, "declared " + Num(e.uncompressedSize) + " bytes, above " + Num(limit));
    return ExtractResult::kTooLarge;
  }
  if (e.method != 0 && e.method != 8) {
    Say(why, "method " + Num(e.method));
    return ExtractResult::kUnsupported;
  }
  if (!LocalData(e, dataOffset, why)) return ExtractResult::kUnreadable;
  return ExtractResult::kOk;
}

ExtractResult ApkArchive::Extract(size_t index, uint32_t limit, std::vector<uint8_t>* out, std::string* why) {
  const ApkEntry& e = entries_.at(index);
  uint64_t data = 0;
  const ExtractResult located = Locate(index, limit, &data, why);
  if (located != ExtractResult::kOk) return located;
  // Allocated only after Locate has held the declared size to limit. *out is replaced at the very
  // end, so a failure leaves it as it was.
  std::vector<uint8_t> bytes(e.uncompressedSize);
  if (e.method == 0) {
    if (e.compressedSize != e.uncompressedSize || !source_->ReadAt(data, bytes.data(), bytes.size())) {
      Say(why, "stored data of " + Num(e.compressedSize) + " bytes for " + Num(e.uncompressedSize));
      return ExtractResult::kDamaged;
    }
  } else {
    z_stream z;
    memset(&z, 0, sizeof z);
    // Negative window bits make zlib expect raw deflate data, as zip stores it, without a zlib
    // header or checksum.
    if (inflateInit2(&z, -15) != Z_OK) {
      Say(why, "inflate cannot start");
      return ExtractResult::kDamaged;
    }
    std::vector<uint8_t> in(std::min<size_t>(kChunk, e.compressedSize));
    uint64_t left = e.compressedSize, pos = data;
    size_t produced = 0;
    int rc = Z_OK;
    // One byte of room past the declared size shows data that goes on.
    uint8_t spill = 0;
    while (rc == Z_OK) {
      if (z.avail_in == 0 && left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        if (!source_->ReadAt(pos, in.data(), n)) break;
        pos += n;
        left -= n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      const bool full = produced == bytes.size();
      z.next_out = full ? &spill : bytes.data() + produced;
      z.avail_out = full ? 1 : static_cast<uInt>(std::min<size_t>(bytes.size() - produced, 1u << 30));
      const uInt before = z.avail_out;
      rc = inflate(&z, Z_NO_FLUSH);
      if (full && z.avail_out != before) break;  // more bytes than declared
      produced += before - z.avail_out;
      // Z_BUF_ERROR means no progress, not bad data. With no input left the stream cannot finish
      // and the loop ends; otherwise the code is reset to go round again.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&z);
    // Reaching the end is not enough: a stream that ends after 90 of 100 declared bytes fails on
    // the count.
    if (rc != Z_STREAM_END || produced != bytes.size()) {
      Say(why, "its deflate data gives " + Num(produced) + " bytes of " + Num(e.uncompressedSize) +
                   (rc == Z_STREAM_END ? "" : " without ending cleanly"));
      return ExtractResult::kDamaged;
    }
  }
  const uint32_t crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
  if (crc != e.crc32) {
    Say(why, "its CRC-32 " + Num(crc) + " differs from the stored " + Num(e.crc32));
    return ExtractResult::kDamaged;
  }
  *out = std::move(bytes);
  return ExtractResult::kOk;
}

std::vector<size_t> ApkArchive::NamedLastFirst(const std::string& name) const {
  std::vector<size_t> out;
  // The decrement inside the test lets index 0 be visited without the unsigned counter wrapping.
  for (size_t i = entries_.size(); i-- > 0;)
    if (entries_[i].name == name) out.push_back(i);
  return out;
}

ExtractResult ExtractManifest(ApkArchive& archive, uint32_t limit, std::vector<uint8_t>* out, size_t* index,
                              std::string* why, const KnownBytes& known) {
  ExtractResult first = ExtractResult::kMissing;
  std::string firstWhy = "no item named AndroidManifest.xml";
  // Entries that describe the same stored item (one local header named by
  // many central entries) extract alike: a failed one is tried once, so
  // thousands of copies of one broken item cost one extraction.
  std::set<std::tuple<uint32_t, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t>> failed;
  for (size_t i : archive.NamedLastFirst("AndroidManifest.xml")) {
    const ApkEntry& e = archive.Entries()[i];
    // The key is stored before the attempt; whatever is still in the loop afterwards has failed,
    // since a success returns.
    if (!failed.emplace(e.localHeaderOffset, e.flags, e.method, e.crc32, e.compressedSize, e.uncompressedSize).second)
      continue;
    std::string reason;
    ExtractResult r = ExtractResult::kOk;
    uint64_t data = 0;
    if (!known) {
      r = archive.Extract(i, limit, out, &reason);
    } else if ((r = archive.Locate(i, limit, &data, &reason)) == ExtractResult::kOk &&
               !known(archive.Entries()[i], data, out)) {
      r = archive.Extract(i, limit, out, &reason);
    }
    // An oversized item ends the search and is not passed over for an earlier one. On kOk reason
    // is empty, so *why is emptied too.
    if (r == ExtractResult::kOk || r == ExtractResult::kTooLarge) {
      if (r == ExtractResult::kOk && index != nullptr) *index = i;
      Say(why, reason);
      return r;
    }
    // Only the first failure is kept, which belongs to the entry nearest the directory's end.
    if (first == ExtractResult::kMissing) {
      first = r;
      firstWhy = "item " + std::to_string(i) + ": " + reason;
    }
  }
  Say(why, firstWhy);
  return first;
}

}  // namespace android
