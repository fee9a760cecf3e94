/*
 * Reads go through Find and Fill: Find looks up a live range that holds a position, and on a miss
 * Fill reads from the file into the ring and records a new range. Read and Prefetch loop over the
 * two until their bytes are covered, while Held and View only look up. Keep builds the one range
 * outside the ring, which Find tries first. All of them share knownEnd_, which only ever shrinks.
 * A memory source bypasses all this and works on data_ directly. PositionAtEnd must run before the
 * first Fill for a small file to get a small ring.
 */
#include "zip/ZipSource.h"

#include <string.h>

#include <algorithm>

namespace apkinfo {

ZipSource::ZipSource(const uint8_t* data, uint32_t length)
    : isFile_(false), canSeek_(true), data_(data), length_(length) {}

// The file must not be null. Members are initialised in declaration order, so canSeek_ is taken
// from the parameter before the move and mergeGap_ from file_ after it; reordering the fields
// would break this.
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
  // Fill sizes the ring from this value when it first creates it, so a later call no longer
  // changes the ring.
  fileSize_ = position_;
  knownEnd_ = std::min(knownEnd_, position_);
  return true;
}

uint32_t ZipSource::Read(void* out, uint32_t n) {
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (!isFile_) {
    // Also keeps the subtraction below from wrapping when the position lies past the end.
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
  // One pass per range, since a range may end before n does. With nothing held and the end far
  // off, 100000 bytes take two fills: 65536 (kMaxRead), then 34464.
  while (got < n) {
    const Extent* e = Find(position_);
    bool failed = false;
    if (e == nullptr) e = Fill(position_, n - got, &failed);
    if (e == nullptr) break;
    const uint64_t offset = position_ - e->start;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n - got, e->length - offset));
    memcpy(dst + got, BytesOf(*e) + offset, take);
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
  // p is compared with length_ first, so length_ - p cannot wrap.
  if (!isFile_) return p >= length_ || n > length_ - p ? nullptr : data_ + p;
  if (!canSeek_) return nullptr;
  const Extent* e = Find(p);
  // Bytes that span two ranges give null even when both are live, because neighbours in the file
  // need not be neighbours in the ring.
  if (e == nullptr || n > e->length - (p - e->start)) return nullptr;
  return BytesOf(*e) + (p - e->start);
}

bool ZipSource::Prefetch(uint64_t start, uint32_t n) {
  if (!isFile_ || !canSeek_) return true;
  uint64_t p = start;
  const uint64_t end = start + n;
  // Held ranges are skipped and only the gaps are filled. For start 1000 and n 500 with 1200 to
  // 1299 held, it reads 200 bytes at 1000, then 200 at 1300.
  while (p < end && p < knownEnd_ && p <= kMaxPosition) {
    if (const Extent* e = Find(p)) {
      p = e->start + e->length;
      continue;
    }
    bool failed = false;
    const Extent* filled = Fill(p, static_cast<uint32_t>(end - p), &failed);
    // Null without a failed call means the data ended, which is no error here.
    if (filled == nullptr) return !failed;
    p = filled->start + filled->length;
  }
  return true;
}

bool ZipSource::PrefetchQuietly(uint64_t start, uint32_t n) {
  const bool readFailed = readFailed_;
  const bool ok = Prefetch(start, n);
  // Only the mark is restored; the ranges read stay in the ring, and the failure still shows in
  // the result.
  readFailed_ = readFailed;
  return ok;
}

uint32_t ZipSource::Peek(uint64_t p, void* out, uint32_t n) {
  const uint64_t position = position_;
  const bool readFailed = readFailed_;
  uint32_t got = Position(p) ? Read(out, n) : 0;
  position_ = position;
  readFailed_ = readFailed;
  return got;
}

bool ZipSource::Keep(uint64_t start, uint32_t n) {
  // True does not promise that a range was kept: these cases, and a start past the end, leave
  // keptRange_ as it was. Lasting tells whether bytes are there.
  if (!isFile_ || !canSeek_ || keptRange_.length > 0 || n == 0 || n > kMaxKept) return true;
  if (start >= knownEnd_ || start > kMaxPosition) return true;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, knownEnd_ - start));
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
  // Parts already in the ring are copied; the rest is read straight in.
  uint32_t got = 0;
  while (got < n) {
    const uint64_t p = start + got;
    if (const Extent* e = Find(p)) {
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n - got, e->length - (p - e->start)));
      memcpy(bytes.get() + got, BytesOf(*e) + (p - e->start), take);
      got += take;
      continue;
    }
    uint32_t gap = n - got;
    auto next = std::upper_bound(extents_.begin(), extents_.end(), p,
                                 [](uint64_t v, const Extent& x) { return v < x.start; });
    // Stops the read at the next live range, which the following pass copies instead. Overwritten
    // ranges are ignored, so their bytes are read again.
    for (; next != extents_.end() && next->start < p + gap; ++next)
      if (Alive(*next)) gap = static_cast<uint32_t>(next->start - p);
    uint32_t arrived = 0;
    if (!file_->ReadAt(p, bytes.get() + got, gap, &arrived)) {
      readFailed_ = true;
      return false;
    }
    got += arrived;
    if (arrived < gap) {
      knownEnd_ = std::min(knownEnd_, p + arrived);
      break;
    }
  }
  if (got == 0) return true;
  kept_ = std::move(bytes);
  // The ring fields stay 0 because they are not used: Find returns this range without asking
  // Alive, and BytesOf recognises it by its address. A copy of this Extent would therefore be
  // taken for a ring range.
  keptRange_ = {start, got, 0, 0};
  return true;
}

const ZipSource::Extent* ZipSource::Find(uint64_t p) {
  if (keptRange_.length > 0 && p >= keptRange_.start && p - keptRange_.start < keptRange_.length)
    return &keptRange_;
  if (extents_.empty()) return nullptr;
  const auto holds = [this, p](const Extent& e) { return p >= e.start && p - e.start < e.length && Alive(e); };
  // Reads mostly move forward from the last one found.
  const size_t i = std::min(hint_, extents_.size() - 1);
  if (holds(extents_[i])) return &extents_[i];
  if (i + 1 < extents_.size() && holds(extents_[i + 1])) {
    hint_ = i + 1;
    return &extents_[hint_];
  }
  // The last range starting at or before p is the only candidate, since live ranges do not
  // overlap.
  auto after = std::upper_bound(extents_.begin(), extents_.end(), p,
                                [](uint64_t v, const Extent& e) { return v < e.start; });
  if (after == extents_.begin()) return nullptr;
  const size_t at = static_cast<size_t>(after - extents_.begin()) - 1;
  if (!holds(extents_[at])) return nullptr;
  hint_ = at;
  return &extents_[at];
}

void ZipSource::Compact() {
  extents_.erase(std::remove_if(extents_.begin(), extents_.end(), [this](const Extent& e) { return !Alive(e); }),
                 extents_.end());
  // Removal shifts the indices, so the old hint could point at an unrelated range.
  hint_ = 0;
}

const ZipSource::Extent* ZipSource::Fill(uint64_t p, uint32_t n, bool* failed) {
  if (n == 0 || p >= knownEnd_ || p > kMaxPosition) return nullptr;
  // No further than the end, nor into a live range.
  uint64_t limit = std::min<uint64_t>(p + std::min(n, kMaxRead), knownEnd_);
  auto next = std::upper_bound(extents_.begin(), extents_.end(), p,
                               [](uint64_t v, const Extent& e) { return v < e.start; });
  if (keptRange_.length > 0 && keptRange_.start > p) limit = std::min(limit, keptRange_.start);
  for (auto it = next; it != extents_.end(); ++it) {
    if (it->start >= limit) break;
    if (Alive(*it)) {
      limit = it->start;
      break;
    }
  }
  // At least 1: p is below knownEnd_, and every range start that can lower limit is greater than
  // p.
  const uint32_t want = static_cast<uint32_t>(limit - p);
  if (!ring_) {
    // A file smaller than the ring fits in one of its own size, which no
    // read can outgrow (reads stop at the end).
    if (fileSize_ > 0 && fileSize_ < kRingSize) ringSize_ = static_cast<uint32_t>(fileSize_);
    ring_.reset(new uint8_t[ringSize_]);
  }
  // A range is written in one piece: one that would run past the ring's end
  // starts the next lap.
  uint32_t at = static_cast<uint32_t>(ringWritten_ % ringSize_);
  if (want > ringSize_ - at) {
    // The skipped tail counts as written, which keeps ringWritten_ % ringSize_ equal to the write
    // offset and ages older ranges correctly. With a ring of 262144, 250000 written and 20000
    // wanted, only 12144 fit, so the count moves to 262144 and the range goes to offset 0.
    ringWritten_ += ringSize_ - at;
    at = 0;
  }
  uint32_t got = 0;
  if (!file_->ReadAt(p, ring_.get() + at, want, &got)) {
    readFailed_ = true;
    *failed = true;
    return nullptr;
  }
  // A disk file delivers less than asked only at its end.
  if (got < want) knownEnd_ = std::min(knownEnd_, p + got);
  if (got == 0) return nullptr;
  // Records the count before it advances, so the range's age in Alive runs from its own first
  // byte.
  const Extent added = {p, got, at, ringWritten_};
  ringWritten_ += got;
  // Ranges the new one has overwritten, or that lie where it now lies, go.
  size_t index = static_cast<size_t>(next - extents_.begin());
  while (index < extents_.size() && extents_[index].start < p + got && !Alive(extents_[index]))
    extents_.erase(extents_.begin() + static_cast<std::ptrdiff_t>(index));
  extents_.insert(extents_.begin() + static_cast<std::ptrdiff_t>(index), added);
  hint_ = index;
  // Overwritten ranges are dropped now and then, so lookups stay short.
  if (extents_.size() > 64 && ++fillsSinceCompact_ >= extents_.size() / 2) {
    fillsSinceCompact_ = 0;
    Compact();
    // Compact has moved the elements, so index no longer applies and the new range is looked up
    // again by position.
    const Extent* e = Find(p);
    return e;
  }
  return &extents_[index];
}

}  // namespace apkinfo
