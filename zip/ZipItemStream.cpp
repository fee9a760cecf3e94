/*
 * Delivers the bytes of one archive item over repeated Read calls, copying stored data and
 * inflating the rest. Open builds a stream once the local header check passes; Read drains an
 * input buffer that ReadPiece refills, and Finish records in outcome_ how the item ended. With a
 * diagnostics sink the stream also keeps a running CRC-32, looks for data past the declared size
 * and reports at most one anomaly of its own, which reported_ ensures. The stream holds a
 * reference to the directory and reads through its source, so the directory must stay alive while
 * the stream is read.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "common/AnomalyCodes.h"
#include "common/CRC32.h"
#include "common/Diagnostics.h"
#include "zip/ZipReader.h"

namespace apkinfo {

std::unique_ptr<ZipItemStream> ZipItemStream::Open(ZipDirectory& dir, int32_t itemIndex) {
  if (!dir.entryValid) return nullptr;
  LocalHeader local;
  if (!dir.CheckLocalHeader(itemIndex, &local)) return nullptr;
  return std::unique_ptr<ZipItemStream>(new ZipItemStream(dir, itemIndex, local));
}

ZipItemStream::ZipItemStream(ZipDirectory& dir, int32_t itemIndex, const LocalHeader& local)
    : dir_(dir),
      itemIndex_(itemIndex),
      input_(new uint8_t[kInputSize]),
      dataPos_(local.dataOffset),
      compressedLeft_(dir.entry.compressedSize),
      uncompressedLeft_(dir.entry.uncompressedSize),
      method_(dir.entry.method),
      declaredSize_(dir.entry.uncompressedSize),
      declaredCompressed_(dir.entry.compressedSize),
      declaredCRC_(dir.entry.crc32),
      dataStart_(local.dataOffset + dir.bytesBefore) {
  // zs_ starts zeroed, so its null allocator fields make zlib use its own allocation. zsReady_ is
  // set only after success, which keeps the destructor from ending a state that was never set up.
  if (method_ == 8) {
    // Raw deflate: a 2^15-byte window and no zlib header.
    if (inflateInit2(&zs_, -15) != Z_OK) throw std::bad_alloc();
    zsReady_ = true;
  }
  crc_ = kCRC32Empty;
  // The pieces of a small item, or the first ones of a large one, come in one
  // read. A failure of that read is the first piece's.
  prefetchFailed_ = !dir_.Source().Prefetch(dataStart_, std::min(compressedLeft_, kPrefetchSize));
}

ZipItemStream::~ZipItemStream() {
  if (zsReady_) inflateEnd(&zs_);
}

// Takes up to kInputSize bytes: 20,000 compressed bytes arrive as 16,384 and then 3,616. It
// overwrites input_ from the start, so the caller must have used up the buffer first.
bool ZipItemStream::ReadPiece() {
  const uint32_t piece = std::min(kInputSize, compressedLeft_);
  ZipSource& s = dir_.Source();
  const uint64_t at = dataPos_ + dir_.bytesBefore;
  // The source is shared with the directory, so each piece sets its own position instead of
  // relying on where the last read stopped.
  if (!s.Position(at)) return false;
  const bool failedAhead = prefetchFailed_;
  prefetchFailed_ = false;
  if (failedAhead || s.Read(input_.get(), piece) < piece) {
    // Runs before the counters below move, so the consumed count leaves out the piece that failed.
    Finish(ItemOutcome::End::kReadFailed, Z_OK);
    if (dir_.Diag() != nullptr && !reported_) {
      reported_ = true;
      dir_.Diag()->Report(anomaly::kZipDataShort, dir_.ItemWhere(itemIndex_),
                          "compressed data at offset " + HexText(at) + " ends before its declared " +
                              std::to_string(dir_.entry.compressedSize) + " bytes");
    }
    return false;
  }
  dataPos_ += piece;
  compressedLeft_ -= piece;
  inputPos_ = 0;
  inputLen_ = piece;
  return true;
}

// A failed refill makes the call answer -1 even if earlier passes of the loop wrote to out;
// outcome_.produced still counts those bytes.
int64_t ZipItemStream::Read(uint8_t* out, uint32_t capacity) {
  if (capacity == 0) return 0;
  // Capping at uncompressedLeft_ keeps output within the declared size even when the data holds
  // more.
  uint32_t room = std::min(capacity, uncompressedLeft_);
  uint32_t total = 0;
  while (room > 0) {
    // With no compressed bytes left the loop still goes on, since inflate may have output pending.
    // If it can make no progress it answers Z_BUF_ERROR, which becomes kInputEnded below.
    if (inputPos_ == inputLen_ && compressedLeft_ > 0 && !ReadPiece()) return -1;
    uint32_t produced = 0;
    bool stop = false;
    int zlibCode = Z_OK;
    if (method_ == 0) {
      const uint32_t buffered = inputLen_ - inputPos_;
      // Stored data that ends before its uncompressed size is simply short.
      if (buffered == 0) {
        Finish(ItemOutcome::End::kInputEnded, Z_OK);
        NoteStop();
        break;
      }
      produced = std::min(room, buffered);
      memcpy(out + total, input_.get() + inputPos_, produced);
      inputPos_ += produced;
    } else {
      // Methods other than 0 and 8 also come here, but without an initialised state: inflate
      // answers Z_STREAM_ERROR, nothing is produced and the item ends as kInvalid.
      zs_.next_in = input_.get() + inputPos_;
      zs_.avail_in = inputLen_ - inputPos_;
      zs_.next_out = out + total;
      zs_.avail_out = room;
      zlibCode = inflate(&zs_, Z_NO_FLUSH);
      produced = room - zs_.avail_out;
      inputPos_ = inputLen_ - zs_.avail_in;
      // The end of the stream or any error ends the item; what was produced
      // before it counts.
      stop = zlibCode != Z_OK;
      if (zlibCode == Z_STREAM_END) streamEnded_ = true;
    }
    if (dir_.Diag() != nullptr) NoteProduced(out + total, produced);
    room -= produced;
    uncompressedLeft_ -= produced;
    total += produced;
    outcome_.produced += produced;
    if (stop) {
      // Tested before the codes, because a stream that ends exactly at the declared size also
      // gives Z_STREAM_END and is complete, not short.
      if (uncompressedLeft_ == 0)
        Finish(ItemOutcome::End::kComplete, zlibCode);
      else if (zlibCode == Z_STREAM_END)
        Finish(ItemOutcome::End::kStreamEnded, zlibCode);
      else if (zlibCode == Z_BUF_ERROR)
        Finish(ItemOutcome::End::kInputEnded, zlibCode);
      else
        Finish(ItemOutcome::End::kInvalid, zlibCode);
      NoteStop();
      break;
    }
  }
  // Catches the endings the loop does not mark: a zero-size item, which never enters it, stored
  // data, and deflate output whose last byte came with Z_OK.
  if (uncompressedLeft_ == 0 && outcome_.end == ItemOutcome::End::kNotYet) Finish(ItemOutcome::End::kComplete, Z_OK);
  if (uncompressedLeft_ == 0 && dir_.Diag() != nullptr && !reported_) {
    // Set before the checks, whether or not they report, so a later Read does not repeat them.
    // Data beyond the declared size takes precedence over a CRC mismatch.
    reported_ = true;
    if (NoteDataBeyond()) return total;
    if (crc_ != declaredCRC_) {
      char detail[96];
      snprintf(detail, sizeof detail, "computed 0x%08x, stored 0x%08x", crc_, declaredCRC_);
      dir_.Diag()->Report(anomaly::kZipCrcMismatch, dir_.ItemWhere(itemIndex_), detail);
    }
  }
  return total;
}

bool ZipItemStream::CameOutWhole(ZipItemData* where) const {
  // Without a sink crc_ is never updated, so the comparison would mean nothing and the answer is
  // false.
  if (dir_.Diag() == nullptr || outcome_.end != ItemOutcome::End::kComplete || crc_ != declaredCRC_) return false;
  // streamEnded_ may come from Read or from NoteDataBeyond, which inflates past the last delivered
  // byte to find the end marker.
  if (method_ == 0 ? declaredCompressed_ != declaredSize_ : method_ != 8 || !streamEnded_) return false;
  where->dataOffset = dataStart_;
  where->compressedSize = declaredCompressed_;
  where->uncompressedSize = declaredSize_;
  where->crc32 = declaredCRC_;
  where->method = method_;
  return true;
}

void ZipItemStream::NoteProduced(const uint8_t* bytes, uint32_t count) {
  if (count > 0) crc_ = CRC32Update(crc_, bytes, count);
}

void ZipItemStream::Finish(ItemOutcome::End end, int zlibCode) {
  outcome_.end = end;
  outcome_.zlibCode = zlibCode;
  // Takes off both the bytes not yet read and those buffered but unused. With 20,000 declared,
  // 3,616 unread and 384 left in the buffer, 16,000 were consumed.
  outcome_.consumed = declaredCompressed_ - compressedLeft_ - (inputLen_ - inputPos_);
}

void ZipItemStream::NoteStop() {
  Diagnostics* diag = dir_.Diag();
  // inflate can stop with everything delivered; that is kComplete and nothing to report here.
  if (diag == nullptr || reported_ || outcome_.end == ItemOutcome::End::kComplete) return;
  reported_ = true;
  const std::string where = dir_.ItemWhere(itemIndex_) + ", data at offset " + HexText(dataStart_);
  const std::string made =
      std::to_string(outcome_.produced) + " of " + std::to_string(declaredSize_) + " declared bytes";
  // The method is tested first because stored data that runs out also ends as kInputEnded but
  // needs its own wording.
  if (method_ == 0)
    diag->Report(anomaly::kZipDataShort, where, "stored data ends after " + made);
  else if (outcome_.end == ItemOutcome::End::kStreamEnded)
    diag->Report(anomaly::kZipDataShort, where, "deflate stream ends after " + made);
  else if (outcome_.end == ItemOutcome::End::kInputEnded)
    diag->Report(anomaly::kZipDataShort, where, "compressed data runs out after " + made);
  else
    diag->Report(anomaly::kZipInflateError, where,
                 "zlib error " + std::to_string(outcome_.zlibCode) +
                     (zs_.msg ? std::string(" (") + zs_.msg + ")" : "") + " after " + made);
}

// Works on the live inflate state and input counters, so it must run after the last byte is
// delivered. outcome_ is left as Finish set it.
bool ZipItemStream::NoteDataBeyond() {
  Diagnostics* diag = dir_.Diag();
  // The place's text is made only for a report.
  const auto where = [this] { return dir_.ItemWhere(itemIndex_) + ", data at offset " + HexText(dataStart_); };
  if (method_ == 0) {
    if (declaredCompressed_ <= declaredSize_) return false;
    diag->Report(anomaly::kZipDataLong, where(),
                 "stored data of " + std::to_string(declaredCompressed_) + " bytes, declared size " +
                     std::to_string(declaredSize_));
    return true;
  }
  if (streamEnded_) return false;
  // The declared bytes are all out but the deflate stream has not ended:
  // inflate on into scratch room to see whether it holds more. No caller
  // sees these bytes (the item has nothing left to deliver), so this is the
  // report's alone.
  uint8_t scratch[256];
  for (;;) {
    if (inputPos_ == inputLen_) {
      if (compressedLeft_ == 0) return false;
      // Peeked, so that a failing read here leaves no mark on the source.
      const uint32_t piece = std::min(kInputSize, compressedLeft_);
      if (dir_.Source().Peek(dataPos_ + dir_.bytesBefore, input_.get(), piece) < piece) return false;
      dataPos_ += piece;
      compressedLeft_ -= piece;
      inputPos_ = 0;
      inputLen_ = piece;
    }
    zs_.next_in = input_.get() + inputPos_;
    zs_.avail_in = inputLen_ - inputPos_;
    zs_.next_out = scratch;
    zs_.avail_out = sizeof scratch;
    const int code = inflate(&zs_, Z_NO_FLUSH);
    inputPos_ = inputLen_ - zs_.avail_in;
    // The end counts as clean only if this call produced nothing; an end that comes with extra
    // bytes is reported below as data beyond.
    if (code == Z_STREAM_END && zs_.avail_out == sizeof scratch) streamEnded_ = true;
    if (zs_.avail_out < sizeof scratch) {
      diag->Report(anomaly::kZipDataLong, where(),
                   "the deflate stream goes on after the declared size of " + std::to_string(declaredSize_) +
                       " bytes");
      return true;
    }
    // Z_OK without output means inflate took input and needs more, so the loop goes on to the next
    // piece.
    if (code != Z_OK) return false;
  }
}

}  // namespace apkinfo
