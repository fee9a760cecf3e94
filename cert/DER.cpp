/*
 * Decodes DER identifiers and length octets from a ByteReader and builds on that a reader that
 * steps through sibling elements. ReadDERHeader takes the identifier and passes the rest to
 * ReadDERLength, both steered by the caller's DERHeaderRules; DERReader and IsOneMinimalDERElement
 * use the fixed kWalkRules. A failed read puts the position back where that call began, so another
 * tag can be tried at the same place. DERReader fills its outputs only on success, whereas a
 * DERHeader may be left partly filled after a fault.
 */
#include "cert/DER.h"

namespace apkinfo {

DERHeaderFault ReadDERLength(ByteReader& in, const DERHeaderRules& rules, DERHeader* out) {
  const size_t start = in.Offset();
  auto fail = [&](DERHeaderFault fault) {
    in.Rewind(start);
    return fault;
  };
  out->lengthOffset = start;
  out->lengthOctets = 0;
  out->leadingZero = false;
  uint8_t first = 0;
  if (!in.ReadU8(&first)) return fail(DERHeaderFault::kEndsBeforeLength);
  if (first == 0x80) return fail(DERHeaderFault::kIndefinite);
  if (first < 0x80) {
    out->length = first;
  } else {
    const unsigned n = first & 0x7f;
    out->lengthOctets = n;
    if (n > rules.maxOctets) return fail(DERHeaderFault::kLengthTooLarge);
    uint64_t value = 0;
    unsigned significant = 0;
    for (unsigned i = 0; i < n; ++i) {
      // Too large as soon as another octet would follow the significant
      // ones taken, before it is known whether it is there.
      if (significant >= rules.maxSignificant) return fail(DERHeaderFault::kLengthTooLarge);
      uint8_t octet = 0;
      if (!in.ReadU8(&octet)) return fail(DERHeaderFault::kEndsInLength);
      if (i == 0 && octet == 0) out->leadingZero = true;
      // Leading zeros use up octets but not significance: 84 00 00 01 2C has four octets, two of
      // them significant, and gives 300.
      if (significant > 0 || octet != 0) ++significant;
      value = (value << 8) | octet;
    }
    out->length = value;
  }
  // The length is not compared with the bytes that remain; that is left to the caller.
  out->contentOffset = in.Offset();
  return DERHeaderFault::kNone;
}

DERHeaderFault ReadDERHeader(ByteReader& in, const DERHeaderRules& rules, DERHeader* out) {
  const size_t start = in.Offset();
  *out = DERHeader();
  auto fail = [&](DERHeaderFault fault) {
    in.Rewind(start);
    return fault;
  };
  uint8_t identifier = 0;
  if (!in.ReadU8(&identifier)) return fail(DERHeaderFault::kEndsBeforeIdentifier);
  out->identifier = identifier;
  if ((identifier & 0x1f) == 0x1f) {
    if (rules.highTag == DERHighTag::kReject) return fail(DERHeaderFault::kHighTag);
    if (rules.highTag == DERHighTag::kRead) {
      // Base-128 digits, the first not 0x80, the last without the high bit.
      uint8_t digit = 0;
      if (!in.ReadU8(&digit)) return fail(DERHeaderFault::kEndsInTag);
      if (digit == 0x80) return fail(DERHeaderFault::kTagLeadingZero);
      // The digits are only stepped over, so the tag number is not stored: after 1F, the digits 81
      // 00 end at 00.
      while ((digit & 0x80) != 0)
        if (!in.ReadU8(&digit)) return fail(DERHeaderFault::kEndsInTag);
    }
  }
  const DERHeaderFault length = ReadDERLength(in, rules, out);
  // ReadDERLength rewinds only to the first length octet; this gives back the identifier as well.
  if (length != DERHeaderFault::kNone) return fail(length);
  return DERHeaderFault::kNone;
}

namespace {

// Low tag numbers, definite lengths of at most four octets.
constexpr DERHeaderRules kWalkRules{DERHighTag::kReject, 4, 4};

}  // namespace

bool DERReader::ReadElement(DERElement* out) {
  const size_t start = in_.Offset();
  DERHeader h;
  if (ReadDERHeader(in_, kWalkRules, &h) != DERHeaderFault::kNone) return false;
  Span contents;
  // Compared before the cast, so a length too wide for size_t cannot be cut down to one that fits.
  if (h.length > in_.Remaining() || !in_.ReadSpan(static_cast<size_t>(h.length), &contents)) {
    in_.Rewind(start);
    return false;
  }
  out->identifier = h.identifier;
  out->contents = contents;
  // For 30 03 02 01 05, contents has 3 bytes and whole has 5.
  out->whole = Span{in_.View().data + start, in_.Offset() - start};
  return true;
}

bool DERReader::ReadTag(uint8_t identifier, DERElement* out) {
  const size_t start = in_.Offset();
  DERElement e;
  if (!ReadElement(&e)) return false;
  if (e.identifier != identifier) {
    in_.Rewind(start);
    return false;
  }
  *out = e;
  return true;
}

bool DERReader::ReadTag(uint8_t identifier, DERReader* contents) {
  DERElement e;
  if (!ReadTag(identifier, &e)) return false;
  *contents = DERReader(e.contents);
  return true;
}

// False covers an absent element, another tag and a malformed header alike; the position is
// unchanged in each case.
bool DERReader::ReadOptionalTag(uint8_t identifier, DERElement* out) { return ReadTag(identifier, out); }

// All or nothing: if the third of three elements fails, the first two are given back too.
bool DERReader::Skip(size_t count) {
  const size_t start = in_.Offset();
  DERElement e;
  for (size_t i = 0; i < count; ++i) {
    if (!ReadElement(&e)) {
      in_.Rewind(start);
      return false;
    }
  }
  return true;
}

bool DERReader::PeekIdentifier(uint8_t* identifier) const {
  const uint8_t* at = nullptr;
  if (!in_.PeekView(1, &at)) return false;
  *identifier = *at;
  return true;
}

bool IsOneMinimalDERElement(Span span, uint8_t identifier) {
  ByteReader r(span);
  DERHeader h;
  // After the header, Remaining counts the content bytes, so equality refuses both cut-off
  // contents and trailing bytes. The contents themselves are not parsed.
  return ReadDERHeader(r, kWalkRules, &h) == DERHeaderFault::kNone && h.identifier == identifier &&
         h.MinimalLength() && h.length == r.Remaining();
}

}  // namespace apkinfo
