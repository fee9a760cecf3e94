#include "cert/Der.h"

DerHeaderFault ReadDerLength(ByteReader& in, const DerHeaderRules& rules, DerHeader* out) {
  const size_t start = in.Offset();
  auto fail = [&](DerHeaderFault fault) {
    in.Rewind(start);
    return fault;
  };
  out->lengthOffset = start;
  out->lengthOctets = 0;
  out->leadingZero = false;
  uint8_t first = 0;
  if (!in.ReadU8(&first)) return fail(DerHeaderFault::kEndsBeforeLength);
  if (first == 0x80) return fail(DerHeaderFault::kIndefinite);
  if (first < 0x80) {
    out->length = first;
  } else {
    const unsigned n = first & 0x7f;
    out->lengthOctets = n;
    if (n > rules.maxOctets) return fail(DerHeaderFault::kLengthTooLarge);
    uint64_t value = 0;
    unsigned significant = 0;
    for (unsigned i = 0; i < n; ++i) {
      // Too large as soon as another octet would follow the significant
      // ones taken, before it is known whether it is there.
      if (significant >= rules.maxSignificant) return fail(DerHeaderFault::kLengthTooLarge);
      uint8_t octet = 0;
      if (!in.ReadU8(&octet)) return fail(DerHeaderFault::kEndsInLength);
      if (i == 0 && octet == 0) out->leadingZero = true;
      if (significant > 0 || octet != 0) ++significant;
      value = (value << 8) | octet;
    }
    out->length = value;
  }
  out->contentOffset = in.Offset();
  return DerHeaderFault::kNone;
}

DerHeaderFault ReadDerHeader(ByteReader& in, const DerHeaderRules& rules, DerHeader* out) {
  const size_t start = in.Offset();
  *out = DerHeader();
  auto fail = [&](DerHeaderFault fault) {
    in.Rewind(start);
    return fault;
  };
  uint8_t identifier = 0;
  if (!in.ReadU8(&identifier)) return fail(DerHeaderFault::kEndsBeforeIdentifier);
  out->identifier = identifier;
  if ((identifier & 0x1f) == 0x1f) {
    if (rules.highTag == DerHighTag::kReject) return fail(DerHeaderFault::kHighTag);
    if (rules.highTag == DerHighTag::kRead) {
      // Base-128 digits, the first not 0x80, the last without the high bit.
      uint8_t digit = 0;
      if (!in.ReadU8(&digit)) return fail(DerHeaderFault::kEndsInTag);
      if (digit == 0x80) return fail(DerHeaderFault::kTagLeadingZero);
      while ((digit & 0x80) != 0)
        if (!in.ReadU8(&digit)) return fail(DerHeaderFault::kEndsInTag);
    }
  }
  const DerHeaderFault length = ReadDerLength(in, rules, out);
  if (length != DerHeaderFault::kNone) return fail(length);
  return DerHeaderFault::kNone;
}

namespace {

// Low tag numbers, definite lengths of at most four octets.
constexpr DerHeaderRules kWalkRules{DerHighTag::kReject, 4, 4};

}  // namespace

bool DerReader::ReadElement(DerElement* out) {
  const size_t start = in_.Offset();
  DerHeader h;
  if (ReadDerHeader(in_, kWalkRules, &h) != DerHeaderFault::kNone) return false;
  Span contents;
  if (h.length > in_.Remaining() || !in_.ReadSpan(static_cast<size_t>(h.length), &contents)) {
    in_.Rewind(start);
    return false;
  }
  out->identifier = h.identifier;
  out->contents = contents;
  out->whole = Span{in_.View().data + start, in_.Offset() - start};
  return true;
}

bool DerReader::ReadTag(uint8_t identifier, DerElement* out) {
  const size_t start = in_.Offset();
  DerElement e;
  if (!ReadElement(&e)) return false;
  if (e.identifier != identifier) {
    in_.Rewind(start);
    return false;
  }
  *out = e;
  return true;
}

bool DerReader::ReadTag(uint8_t identifier, DerReader* contents) {
  DerElement e;
  if (!ReadTag(identifier, &e)) return false;
  *contents = DerReader(e.contents);
  return true;
}

bool DerReader::ReadOptionalTag(uint8_t identifier, DerElement* out) { return ReadTag(identifier, out); }

bool DerReader::Skip(size_t count) {
  const size_t start = in_.Offset();
  DerElement e;
  for (size_t i = 0; i < count; ++i) {
    if (!ReadElement(&e)) {
      in_.Rewind(start);
      return false;
    }
  }
  return true;
}

bool DerReader::PeekIdentifier(uint8_t* identifier) const {
  const uint8_t* at = nullptr;
  if (!in_.PeekView(1, &at)) return false;
  *identifier = *at;
  return true;
}

bool IsOneMinimalDerElement(Span span, uint8_t identifier) {
  ByteReader r(span);
  DerHeader h;
  return ReadDerHeader(r, kWalkRules, &h) == DerHeaderFault::kNone && h.identifier == identifier &&
         h.MinimalLength() && h.length == r.Remaining();
}
