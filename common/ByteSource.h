// Random access to the bytes of a package, for the readings that look at an
// archive as a whole (Android's zip rules, the signature schemes): a size and
// positioned reads. MemorySource serves borrowed memory; the file sources
// live with the layers that open files.
#ifndef APKINFO_COMMON_BYTESOURCE_H
#define APKINFO_COMMON_BYTESOURCE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace apkinfo {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies the n bytes at offset into out. False when they are not all
  // there or cannot be read (out is then unspecified).
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) = 0;
  // All the bytes when the source holds them in memory, else null.
  virtual const uint8_t* Data() const { return nullptr; }
};

// size bytes at data (none when data is null), borrowed for the source's life.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(data == nullptr ? 0 : size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) memcpy(out, data_ + offset, n);
    return true;
  }
  const uint8_t* Data() const override { return data_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

}  // namespace apkinfo

#endif
