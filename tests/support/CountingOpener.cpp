#include "support/CountingOpener.h"

#include <algorithm>

namespace apkinfo {

class CountingOpener::File : public ReadableFile {
 public:
  File(CountingOpener& owner, size_t index, std::unique_ptr<ReadableFile> inner)
      : owner_(owner), index_(index), inner_(std::move(inner)) {}

  bool CanSeek() const override { return inner_->CanSeek(); }
  uint64_t Size() override { return inner_->Size(); }
  uint32_t MergeGap() const override { return inner_->MergeGap(); }

  bool ReadAt(uint64_t offset, void* out, uint32_t n, uint32_t* got) override {
    if (!owner_.StartRead()) {
      *got = 0;
      return false;
    }
    const bool ok = inner_->ReadAt(offset, out, n, got);
    if (ok) owner_.Delivered(index_, offset, *got);
    return ok;
  }

 private:
  CountingOpener& owner_;
  size_t index_;
  std::unique_ptr<ReadableFile> inner_;
};

std::unique_ptr<ReadableFile> CountingOpener::Open(const WCHAR* path) {
  std::unique_ptr<ReadableFile> inner = inner_.Open(path);
  if (!inner) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.opens;
  delivered_.emplace_back();
  return std::unique_ptr<ReadableFile>(new File(*this, delivered_.size() - 1, std::move(inner)));
}

bool CountingOpener::StartRead() {
  std::function<void()> hook;
  bool fail;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.reads;
    const uint64_t n = ++readNumber_;
    fail = n >= failFirst_ && n < failEnd_;
    if (hook_ && n == hookAt_) hook.swap(hook_);
  }
  if (hook) hook();
  return !fail;
}

void CountingOpener::Delivered(size_t file, uint64_t offset, uint32_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.bytes += n;
  if (file >= delivered_.size()) return;  // opened before the last Reset
  std::vector<std::pair<uint64_t, uint64_t>>& ranges = delivered_[file];
  const uint64_t end = offset + n;
  for (const auto& r : ranges) {
    const uint64_t a = std::max(r.first, offset), b = std::min(r.second, end);
    if (a < b) counts_.bytesAgain += b - a;
  }
  ranges.emplace_back(offset, end);
}

CountingOpener::Counts CountingOpener::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void CountingOpener::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_ = Counts();
  // Files still open keep their place and count afresh.
  for (auto& ranges : delivered_) ranges.clear();
}

uint64_t CountingOpener::BytesIn(uint64_t start, uint64_t end) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = 0;
  for (const auto& ranges : delivered_)
    for (const auto& r : ranges) {
      const uint64_t a = std::max(r.first, start), b = std::min(r.second, end);
      if (a < b) total += b - a;
    }
  return total;
}

void CountingOpener::FailReads(uint64_t first, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failFirst_ = readNumber_ + first;
  failEnd_ = readNumber_ + first + count;
}

void CountingOpener::BeforeRead(uint64_t read, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hookAt_ = readNumber_ + read;
  hook_ = std::move(hook);
}

}  // namespace apkinfo
