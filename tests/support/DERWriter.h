// A small DER writer for tests: elements from an identifier and contents,
// with the length written minimally, in long form with a chosen number of
// octets (non-minimal), or in the indefinite form; the usual universal types;
// deep nesting without quadratic copying; hex text for hand-annotated bytes.
#ifndef APKINFO_TESTS_SUPPORT_DERWRITER_H
#define APKINFO_TESTS_SUPPORT_DERWRITER_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace apkinfo {

namespace der {

typedef std::vector<uint8_t> Bytes;

// How an element's length is written.
struct Length {
  enum Form { kMinimal, kLong, kIndefinite };
  Form form = kMinimal;
  int octets = 0;  // kLong: the number of length octets after the 0x80|n byte
};
Length Minimal();
Length LongForm(int octets);  // any count from 1 to 127, leading zeros as needed
Length Indefinite();          // 0x80, and 00 00 appended after the contents

// The length octets of n in the given form (kIndefinite: the single 0x80).
Bytes LengthOctets(uint32_t n, Length form = Minimal());

// identifier, length octets, contents (and 00 00 for the indefinite form).
Bytes Element(uint8_t identifier, const Bytes& contents, Length form = Minimal());
// identifier and length octets declaring `declared` bytes: for lengths that
// disagree with what follows.
Bytes Header(uint8_t identifier, uint32_t declared, Length form = Minimal());

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Seq(std::initializer_list<Bytes> parts);
Bytes Set(std::initializer_list<Bytes> parts);
// [n] constructed context-specific (0xA0 | n), as EXPLICIT and SET OF wrappers.
Bytes Ctx(int n, std::initializer_list<Bytes> parts);
Bytes Integer(int64_t value);
Bytes OID(const std::string& dotted);  // first two arcs as 40 * a + b
Bytes Null();
Bytes OctetString(const Bytes& contents);
Bytes UTF8String(const std::string& text);

// levels elements with this identifier nested around inner, each with a
// minimal length: Nest(0x30, 2, x) is 30 L (30 L x).
Bytes Nest(uint8_t identifier, size_t levels, const Bytes& inner);

// Bytes from hex text; spaces and /* comments */ are skipped.
Bytes Hex(const char* text);

}  // namespace der

}  // namespace apkinfo

#endif
