#include "axml/Fragment.h"

namespace apkinfo {

namespace {

// The fragment being written: at most cap - 1 units and a terminator; with
// no out, only counted.
class BoundedText {
 public:
  BoundedText(char16_t* out, size_t cap) : out_(out), room_(cap - 1) {}
  bool Put(char16_t u) {
    if (n_ == room_) return false;
    if (out_ != nullptr) out_[n_] = u;
    ++n_;
    return true;
  }
  bool Put(const char16_t* units, size_t n) {
    if (n > room_ - n_) return false;
    if (out_ != nullptr)
      for (size_t i = 0; i < n; ++i) out_[n_ + i] = units[i];
    n_ += n;
    return true;
  }
  size_t Finish() {
    if (out_ != nullptr) out_[n_] = 0;
    return n_;
  }

 private:
  char16_t* out_;
  size_t room_;
  size_t n_ = 0;
};

bool StartsWith(const char16_t* s, const char16_t* prefix) {
  for (; *prefix != 0; ++s, ++prefix)
    if (*s != *prefix) return false;
  return true;
}

}  // namespace

bool FormatWide(char16_t* out, size_t cap, const char16_t* format, const FragmentArg* args, size_t argCount,
                size_t* length) {
  if (cap == 0) return false;
  BoundedText text(out, cap);
  size_t next = 0;
  for (const char16_t* f = format; *f != 0;) {
    if (*f != u'%') {
      if (!text.Put(*f++)) return false;
      continue;
    }
    if (f[1] == u'%') {
      if (!text.Put(u'%')) return false;
      f += 2;
      continue;
    }
    if (next == argCount) return false;
    const FragmentArg& a = args[next++];
    char16_t digits[16];
    if (f[1] == u's' && a.kind == FragmentArg::kText) {
      if (!text.Put(a.units, a.length)) return false;
      f += 2;
    } else if (f[1] == u'd' && a.kind == FragmentArg::kSigned) {
      // Built from the unsigned magnitude so that INT32_MIN needs no negation.
      const bool negative = (a.number & 0x80000000u) != 0;
      uint32_t magnitude = negative ? 0u - a.number : a.number;
      size_t k = 0;
      do {
        digits[k++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      if (negative && !text.Put(u'-')) return false;
      while (k > 0)
        if (!text.Put(digits[--k])) return false;
      f += 2;
    } else if (StartsWith(f, u"%8.8x") && a.kind == FragmentArg::kUnsigned) {
      static const char16_t kHex[] = u"0123456789abcdef";
      for (int shift = 28; shift >= 0; shift -= 4)
        if (!text.Put(kHex[(a.number >> shift) & 0xF])) return false;
      f += 5;
    } else {
      return false;
    }
  }
  *length = text.Finish();
  return true;
}

}  // namespace apkinfo
