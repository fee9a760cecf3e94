// The formatter of the rendered text's fragments, into a bounded UTF-16
// buffer: "%s" inserts a text, "%d" a signed 32-bit decimal, "%8.8x" eight
// lower-case hexadecimal digits with leading zeros, "%%" a percent sign.
// It is the module's own because the platform's wide printf works on
// wchar_t, which is not UTF-16 everywhere.
#ifndef APKINFO_AXML_FRAGMENT_H
#define APKINFO_AXML_FRAGMENT_H

#include <stddef.h>
#include <stdint.h>

#include "axml/WideText.h"

namespace apkinfo {

struct FragmentArg {
  enum Kind { kText, kSigned, kUnsigned };

  // The text is borrowed: it must outlive the formatting.
  static FragmentArg Text(const char16_t* units, size_t n) {
    FragmentArg a;
    a.kind = kText;
    a.units = units;
    a.length = n;
    return a;
  }
  static FragmentArg Text(const WideText& t) { return Text(t.data(), t.size()); }
  static FragmentArg Signed(int32_t v) {
    FragmentArg a;
    a.kind = kSigned;
    a.number = static_cast<uint32_t>(v);
    return a;
  }
  static FragmentArg Unsigned(uint32_t v) {
    FragmentArg a;
    a.kind = kUnsigned;
    a.number = v;
    return a;
  }

  Kind kind = kText;
  const char16_t* units = nullptr;
  size_t length = 0;
  uint32_t number = 0;
};

// Fills the zero-terminated format into out, which holds cap units (cap >= 1),
// and sets *length to the units written before the terminator. False when
// the text would need more than cap - 1 units, or when a directive is unknown
// or lacks its argument (out then holds an unspecified prefix); arguments
// are taken in order, each by one directive of its kind. With out null the
// text is only measured: the same answer and *length, no unit written, and
// the text arguments' units are not read.
bool FormatWide(char16_t* out, size_t cap, const char16_t* format, const FragmentArg* args, size_t argCount,
                size_t* length);

}  // namespace apkinfo

#endif
