// A UTF-16 text of the decoder: held in a fixed buffer of 1024 units when it
// has at most 1023, on the heap beyond that. Always zero-terminated.
#ifndef APKINFO_AXML_WIDETEXT_H
#define APKINFO_AXML_WIDETEXT_H

#include <stddef.h>

#include <memory>
#include <string>

namespace apkinfo {

class WideText {
 public:
  static constexpr size_t kInlineUnits = 1024;

  WideText() { inline_[0] = 0; }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  const char16_t* data() const { return heap_ ? heap_.get() : inline_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Empties the text; a heap block is released.
  void Clear() {
    heap_.reset();
    size_ = 0;
    inline_[0] = 0;
  }

  // Replaces the text with n units from units (which must not point into
  // this text).
  void Assign(const char16_t* units, size_t n) {
    char16_t* dst = Prepare(n);
    for (size_t i = 0; i < n; ++i) dst[i] = units[i];
    Commit(n);
  }

  // Room for n units and a terminator, inline when n fits there; the content
  // is undefined until Commit. Any old content is lost.
  char16_t* Prepare(size_t n) {
    size_ = 0;
    if (n < kInlineUnits) {
      heap_.reset();
      return inline_;
    }
    heap_.reset(new char16_t[n + 1]);
    return heap_.get();
  }

  // Sets the length after the units were written through Prepare (n at most
  // what was prepared) and terminates the text.
  void Commit(size_t n) {
    (heap_ ? heap_.get() : inline_)[n] = 0;
    size_ = n;
  }

  // A text known by its length alone, as a walk that only measures its
  // fragments keeps it (n < kInlineUnits): size() is n, the units are not
  // kept (data() holds no meaningful text).
  void SetLengthOnly(size_t n) {
    Clear();
    size_ = n < kInlineUnits ? n : kInlineUnits - 1;
  }

  std::u16string ToString() const { return std::u16string(data(), size_); }

 private:
  char16_t inline_[kInlineUnits];
  std::unique_ptr<char16_t[]> heap_;
  size_t size_ = 0;
};

}  // namespace apkinfo

#endif
