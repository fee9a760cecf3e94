// The DER elements the signing views walk without decoding a whole
// structure: one identifier, a definite length of at most four octets, the
// contents, all inside a borrowed span.
#ifndef APKINFO_SIGNING_DER_H
#define APKINFO_SIGNING_DER_H

#include <string.h>

#include "common/ByteReader.h"

namespace signing {

struct Tlv {
  uint8_t identifier = 0;
  Span contents;
  Span whole;
};

// The element at the start of *in; *in moves past it. False, *in unchanged,
// when it does not fit (a high tag number, an indefinite length, more than
// four length octets, contents past the end).
inline bool NextTlv(Span* in, Tlv* out) {
  const uint8_t* p = in->data;
  const size_t n = in->size;
  if (n < 2 || (p[0] & 0x1f) == 0x1f) return false;
  size_t pos = 1;
  size_t length = p[pos++];
  if (length & 0x80) {
    const size_t octets = length & 0x7f;
    if (octets == 0 || octets > 4 || octets > n - pos) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | p[pos++];
  }
  if (length > n - pos) return false;
  out->identifier = p[0];
  out->contents = Span{p + pos, length};
  out->whole = Span{p, pos + length};
  *in = Span{p + pos + length, n - pos - length};
  return true;
}

}  // namespace signing

#endif
