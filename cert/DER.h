// The one DER parser of the module, on ByteReader: an element's header (the
// identifier and the length octets) decoded once for every reader of ASN.1,
// and a reader that walks a structure element by element, each element's
// contents a nested reader bounded to it.
//
// The readers differ only in what they accept, and each says so where it
// calls ReadDERHeader:
// - DERReader (the signing views' structure walks, a certificate's outline):
//   low tag numbers, definite lengths of at most four octets, contents
//   inside what holds them.
// - The minimal-DER check of a certificate: any tag number, lengths of at
//   most eight octets, in their shortest form.
// - cert/ASN1's tree, the one lenient reading: a tag number above 30 is
//   read as 31 from the identifier alone (what follows is its length), and
//   a length may carry any number of leading zero octets before its four
//   significant ones. Stored records were made by it, so it stays so.
#ifndef APKINFO_CERT_DER_H
#define APKINFO_CERT_DER_H

#include <stddef.h>
#include <stdint.h>

#include "common/ByteReader.h"

namespace apkinfo {

// Identifiers as stored (class, constructed bit, tag number).
constexpr uint8_t kDERBoolean = 0x01;
constexpr uint8_t kDERInteger = 0x02;
constexpr uint8_t kDERBitString = 0x03;
constexpr uint8_t kDEROctetString = 0x04;
constexpr uint8_t kDERObjectIdentifier = 0x06;
constexpr uint8_t kDERSequence = 0x30;
constexpr uint8_t kDERSet = 0x31;
// [n], constructed: the explicit tags of certificates and PKCS#7.
constexpr uint8_t DERContextConstructed(uint8_t n) { return static_cast<uint8_t>(0xa0 | n); }
// [n], primitive: an implicit tag (a SignerInfo's subjectKeyIdentifier).
constexpr uint8_t DERContextPrimitive(uint8_t n) { return static_cast<uint8_t>(0x80 | n); }

// How an identifier whose tag number bits are all set (a number above 30,
// continued in the octets after it) is read.
enum class DERHighTag : uint8_t {
  kReject,   // not taken: the element does not read
  kRead,     // its base-128 octets are read, as DER says
  kAsTag31,  // the identifier alone, as tag number 31: the octets after it are the length (the tree's rule)
};

// What a reader takes of the length octets: at most maxOctets after the
// first, and of those at most maxSignificant after the leading zero octets.
struct DERHeaderRules {
  DERHighTag highTag = DERHighTag::kReject;
  unsigned maxOctets = 4;
  unsigned maxSignificant = 4;
};

struct DERHeader {
  uint8_t identifier = 0;
  size_t lengthOffset = 0;   // of the first length octet, in the reader
  size_t contentOffset = 0;  // of the first content octet
  uint64_t length = 0;       // of the contents
  unsigned lengthOctets = 0;  // after the first length octet; 0 in the short form
  bool leadingZero = false;   // a long form whose first octet is 0
  // Whether the length is in its shortest form.
  bool MinimalLength() const { return lengthOctets == 0 || (!leadingZero && length >= 0x80); }
};

enum class DERHeaderFault : uint8_t {
  kNone,
  kEndsBeforeIdentifier,
  kHighTag,          // a high tag number where the rules take none
  kTagLeadingZero,   // a high tag number whose first octet is 0x80
  kEndsInTag,        // the input ends inside a high tag number
  kEndsBeforeLength,
  kIndefinite,       // length octet 0x80
  kLengthTooLarge,   // more length octets, or significant ones, than the rules take
  kEndsInLength,     // the input ends inside the length octets
};

// Reads the identifier and the length octets at in's position into *out by
// rules; in is then at the contents. On a fault in is where it was, and
// *out holds what was read up to it. The contents are not checked against
// what remains: that is the caller's rule.
DERHeaderFault ReadDERHeader(ByteReader& in, const DERHeaderRules& rules, DERHeader* out);

// The length octets alone, at in's position: lengthOffset, length,
// lengthOctets, leadingZero and contentOffset of *out are set. On a fault in
// is where it was.
DERHeaderFault ReadDERLength(ByteReader& in, const DERHeaderRules& rules, DERHeader* out);

// One element read by DERReader: its identifier, its contents and the
// whole encoding, all inside the bytes read.
struct DERElement {
  uint8_t identifier = 0;
  Span contents;
  Span whole;
};

// Walks the elements of a span in order. Every read either succeeds whole
// and moves past the element, or fails and moves nothing: an element reads
// when its header does (low tag number, definite length of at most four
// octets) and its contents lie inside the reader.
class DERReader {
 public:
  DERReader() = default;  // over nothing
  explicit DERReader(Span in) : in_(in) {}

  bool AtEnd() const { return in_.AtEnd(); }
  // What is left, unread.
  Span Rest() const { return in_.Rest(); }

  // The next element, whatever its identifier.
  [[nodiscard]] bool ReadElement(DERElement* out);
  // The next element when its identifier is identifier.
  [[nodiscard]] bool ReadTag(uint8_t identifier, DERElement* out);
  // As ReadTag, and a reader over its contents.
  [[nodiscard]] bool ReadTag(uint8_t identifier, DERReader* contents);
  // When the next element reads and has identifier: reads it and answers
  // true. Otherwise nothing moves and the answer is false: an optional
  // field that is absent.
  bool ReadOptionalTag(uint8_t identifier, DERElement* out);
  // Moves past count elements, whatever they are; nothing moves when one
  // of them does not read.
  [[nodiscard]] bool Skip(size_t count = 1);
  // The identifier of the next element without reading it; false at the end.
  bool PeekIdentifier(uint8_t* identifier) const;

 private:
  ByteReader in_;
};

// Whether span is exactly one element of identifier whose length is in its
// shortest form, and nothing after it: the outline of a certificate.
bool IsOneMinimalDERElement(Span span, uint8_t identifier);

}  // namespace apkinfo

#endif
