#include "zip/ZipSource.h"

#include <string.h>

#include <algorithm>

#include "fileaccess/FileAccess.h"

namespace {

// SetFilePointer is given a 32-bit signed distance and no high part, so a
// file position beyond this cannot be reached; a seek there would fail and
// leave the file pointer elsewhere, so such positions deliver nothing.
constexpr uint64_t kMaxSeekPosition = 0x7FFFFFFF;

}  // namespace

ZipSource::ZipSource(const uint8_t* data, uint32_t length)
    : isFile_(false), canSeek_(true), data_(data), length_(length) {}

ZipSource::ZipSource(HANDLE file)
    : isFile_(true), canSeek_(GetFileType(file) == FILE_TYPE_DISK), handle_(file) {}

ZipSource::~ZipSource() {
  if (isFile_) FileAccess::Close(handle_);
}

bool ZipSource::Position(uint64_t p) {
  if (!canSeek_) return false;
  // A file is positioned lazily: the handle moves only when a block is read.
  position_ = p;
  return true;
}

bool ZipSource::PositionAtEnd() {
  if (!canSeek_) return false;
  if (!isFile_) {
    position_ = length_;
    return true;
  }
  FileAccess::SetPointer(handle_, 0, nullptr, FILE_END);
  position_ = FileAccess::SetPointer(handle_, 0, nullptr, FILE_CURRENT);
  filePointer_ = position_;
  filePointerKnown_ = true;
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
    Window* w = Find(position_);
    bool failed = false;
    if (w == nullptr) w = Fill(position_, &failed);
    if (w == nullptr) break;
    uint64_t offset = position_ - w->start;
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n - got, w->length - offset));
    memcpy(dst + got, w->bytes.get() + offset, take);
    got += take;
    position_ += take;
  }
  return got;
}

bool ZipSource::View(uint32_t n, const uint8_t** bytes) {
  if (!isFile_) {
    if (position_ >= length_ || n > length_ - position_) return false;
    *bytes = data_ + position_;
    position_ += n;
    return true;
  }
  if (!canSeek_) return false;
  Window* w = Find(position_);
  if (w == nullptr) return false;
  const uint64_t offset = position_ - w->start;
  if (n > w->length - offset) return false;
  *bytes = w->bytes.get() + offset;
  position_ += n;
  return true;
}

bool ZipSource::Prefetch(uint64_t start, uint32_t n) {
  if (!isFile_ || !canSeek_ || n == 0 || n > kBlockSize) return true;
  for (Window& w : windows_) {
    if (w.length > 0 && start >= w.start && start - w.start <= w.length &&
        n <= w.length - (start - w.start))
      return true;
  }
  bool failed = false;
  Fill(start, &failed);
  return !failed;
}

uint32_t ZipSource::Peek(uint64_t p, void* out, uint32_t n) {
  const uint64_t position = position_;
  const bool readFailed = readFailed_;
  uint32_t got = Position(p) ? Read(out, n) : 0;
  position_ = position;
  readFailed_ = readFailed;
  return got;
}

ZipSource::Window* ZipSource::Find(uint64_t p) {
  for (Window& w : windows_) {
    if (w.length > 0 && p >= w.start && p - w.start < w.length) {
      w.lastUse = ++useClock_;
      return &w;
    }
  }
  return nullptr;
}

ZipSource::Window* ZipSource::Fill(uint64_t p, bool* failed) {
  if (p >= knownEnd_ || p > kMaxSeekPosition) return nullptr;
  Window* victim = &windows_[0];
  for (Window& w : windows_) {
    if (w.length == 0) {
      victim = &w;
      break;
    }
    if (w.lastUse < victim->lastUse) victim = &w;
  }
  victim->length = 0;
  if (!victim->bytes) victim->bytes.reset(new uint8_t[kBlockSize]);

  if (!filePointerKnown_ || filePointer_ != p) {
    // The result is not examined: p is within reach, and a disk file can be
    // positioned anywhere up to it.
    FileAccess::SetPointer(handle_, static_cast<LONG>(p), nullptr, FILE_BEGIN);
  }
  DWORD arrived = 0;
  if (!FileAccess::Read(handle_, victim->bytes.get(), kBlockSize, &arrived, nullptr)) {
    readFailed_ = true;
    *failed = true;
    filePointerKnown_ = false;
    return nullptr;
  }
  arrived = std::min<DWORD>(arrived, kBlockSize);
  filePointer_ = p + arrived;
  filePointerKnown_ = true;
  // A disk file delivers less than asked only at its end.
  if (arrived < kBlockSize) knownEnd_ = std::min(knownEnd_, p + arrived);
  if (arrived == 0) return nullptr;
  victim->start = p;
  victim->length = arrived;
  victim->lastUse = ++useClock_;
  return victim;
}
