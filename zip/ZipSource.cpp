#include "zip/ZipSource.h"

#include <string.h>

#include <algorithm>

namespace {

// The reader is given 32-bit signed positions (SetFilePointer with no high
// part), so a file position beyond this cannot be reached: such positions
// deliver nothing.
constexpr uint64_t kMaxSeekPosition = 0x7FFFFFFF;

// Ranges up to this size share blocks of kSharedBlock bytes.
constexpr uint32_t kSmallRange = 4096;
constexpr uint32_t kSharedBlock = 64 * 1024;

}  // namespace

ZipSource::ZipSource(const uint8_t* data, uint32_t length)
    : isFile_(false), canSeek_(true), data_(data), length_(length) {}

ZipSource::ZipSource(std::unique_ptr<ReadableFile> file)
    : isFile_(true), canSeek_(file->CanSeek()), file_(std::move(file)), mergeGap_(file_->MergeGap()) {}

ZipSource::~ZipSource() = default;

bool ZipSource::Position(uint64_t p) {
  if (!canSeek_) return false;
  position_ = p;
  return true;
}

bool ZipSource::PositionAtEnd() {
  if (!canSeek_) return false;
  if (!isFile_) {
    position_ = length_;
    return true;
  }
  position_ = file_->Size();
  knownEnd_ = std::min(knownEnd_, position_);
  return true;
}

uint32_t ZipSource::Read(void* out, uint32_t n) {
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (!isFile_) {
    if (position_ >= length_) return 0;
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, length_ - position_));
    if (take > 0) memcpy(dst, data_ + position_, take);
    position_ += take;
    return take;
  }
  // The end search gives up on a file that cannot seek before any read, so
  // such a file is never read.
  if (!canSeek_) return 0;
  uint32_t got = 0;
  while (got < n) {
    const Extent* e = Find(position_);
    bool failed = false;
    if (e == nullptr) e = Fill(position_, n - got, &failed);
    if (e == nullptr) break;
    const uint64_t offset = position_ - e->start;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n - got, e->length - offset));
    memcpy(dst + got, e->bytes + offset, take);
    got += take;
    position_ += take;
  }
  return got;
}

bool ZipSource::View(uint32_t n, const uint8_t** bytes) {
  const uint8_t* at = Held(position_, n);
  if (at == nullptr) return false;
  *bytes = at;
  position_ += n;
  return true;
}

const uint8_t* ZipSource::Held(uint64_t p, uint32_t n) {
  if (!isFile_) return p >= length_ || n > length_ - p ? nullptr : data_ + p;
  if (!canSeek_) return nullptr;
  const Extent* e = Find(p);
  if (e == nullptr || n > e->length - (p - e->start)) return nullptr;
  return e->bytes + (p - e->start);
}

bool ZipSource::Prefetch(uint64_t start, uint32_t n) {
  if (!isFile_ || !canSeek_) return true;
  uint64_t p = start;
  const uint64_t end = start + n;
  while (p < end && p < knownEnd_ && p <= kMaxSeekPosition) {
    if (const Extent* e = Find(p)) {
      p = e->start + e->length;
      continue;
    }
    bool failed = false;
    const Extent* filled = Fill(p, static_cast<uint32_t>(end - p), &failed);
    if (filled == nullptr) return !failed;
    p = filled->start + filled->length;
  }
  return true;
}

uint32_t ZipSource::Peek(uint64_t p, void* out, uint32_t n) {
  const uint64_t position = position_;
  const bool readFailed = readFailed_;
  uint32_t got = Position(p) ? Read(out, n) : 0;
  position_ = position;
  readFailed_ = readFailed;
  return got;
}

const ZipSource::Extent* ZipSource::Find(uint64_t p) {
  if (transient_.length > 0 && p >= transient_.start && p - transient_.start < transient_.length)
    return &transient_;
  if (extents_.empty()) return nullptr;
  // Reads mostly move forward from the last one found.
  size_t i = std::min(hint_, extents_.size() - 1);
  const auto inside = [p](const Extent& e) { return p >= e.start && p - e.start < e.length; };
  if (inside(extents_[i])) return &extents_[i];
  if (i + 1 < extents_.size() && inside(extents_[i + 1])) {
    hint_ = i + 1;
    return &extents_[hint_];
  }
  auto after = std::upper_bound(extents_.begin(), extents_.end(), p,
                                [](uint64_t v, const Extent& e) { return v < e.start; });
  if (after == extents_.begin()) return nullptr;
  const size_t at = static_cast<size_t>(after - extents_.begin()) - 1;
  if (!inside(extents_[at])) return nullptr;
  hint_ = at;
  return &extents_[at];
}

uint8_t* ZipSource::Allocate(uint32_t n) {
  if (n > kSmallRange) {
    blocks_.emplace_back(new uint8_t[n]);
    return blocks_.back().get();
  }
  if (blockSize_ - blockUsed_ < n) {
    // The shared block goes to the back of the list, then fills.
    blocks_.emplace_back(new uint8_t[kSharedBlock]);
    std::swap(blocks_.front(), blocks_.back());
    blockSize_ = kSharedBlock;
    blockUsed_ = 0;
  }
  uint8_t* at = blocks_.front().get() + blockUsed_;
  blockUsed_ += n;
  return at;
}

const ZipSource::Extent* ZipSource::Fill(uint64_t p, uint32_t n, bool* failed) {
  if (n == 0 || p >= knownEnd_ || p > kMaxSeekPosition) return nullptr;
  // No further than the end, nor into a range already kept.
  uint64_t limit = std::min<uint64_t>(p + n, knownEnd_);
  auto next = std::upper_bound(extents_.begin(), extents_.end(), p,
                               [](uint64_t v, const Extent& e) { return v < e.start; });
  if (next != extents_.end()) limit = std::min(limit, next->start);
  const uint32_t want = static_cast<uint32_t>(limit - p);
  const bool keep = kept_ + want <= kKeepBudget;
  uint8_t* bytes;
  if (keep) {
    bytes = Allocate(want);
  } else {
    if (transientCapacity_ < want) {
      transientBytes_.reset(new uint8_t[want]);
      transientCapacity_ = want;
    }
    transient_.length = 0;
    bytes = transientBytes_.get();
  }
  uint32_t got = 0;
  if (!file_->ReadAt(p, bytes, want, &got)) {
    readFailed_ = true;
    *failed = true;
    return nullptr;
  }
  // A disk file delivers less than asked only at its end.
  if (got < want) knownEnd_ = std::min(knownEnd_, p + got);
  if (got == 0) return nullptr;
  if (!keep) {
    transient_ = {p, got, bytes};
    return &transient_;
  }
  // A kept range hides the transient one where they overlap: they hold the
  // same bytes, so either serves.
  kept_ += got;
  const size_t at = static_cast<size_t>(next - extents_.begin());
  extents_.insert(extents_.begin() + static_cast<std::ptrdiff_t>(at), Extent{p, got, bytes});
  hint_ = at;
  return &extents_[at];
}
