#include "support/DERWriter.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

namespace apkinfo {

namespace der {

Length Minimal() { return Length(); }

Length LongForm(int octets) {
  Length l;
  l.form = Length::kLong;
  l.octets = octets;
  return l;
}

Length Indefinite() {
  Length l;
  l.form = Length::kIndefinite;
  return l;
}

Bytes LengthOctets(uint32_t n, Length form) {
  if (form.form == Length::kIndefinite) return Bytes{0x80};
  if (form.form == Length::kMinimal) {
    if (n < 0x80) return Bytes{static_cast<uint8_t>(n)};
    int octets = 0;
    for (uint32_t v = n; v != 0; v >>= 8) ++octets;
    form.octets = octets;
  }
  if (form.octets < 1 || form.octets > 127) throw std::invalid_argument("length octet count out of 1..127");
  Bytes out{static_cast<uint8_t>(0x80 | form.octets)};
  for (int i = form.octets - 1; i >= 0; --i) out.push_back(i < 4 ? static_cast<uint8_t>(n >> (8 * i)) : 0);
  return out;
}

Bytes Header(uint8_t identifier, uint32_t declared, Length form) {
  Bytes out{identifier};
  Bytes len = LengthOctets(declared, form);
  out.insert(out.end(), len.begin(), len.end());
  return out;
}

Bytes Element(uint8_t identifier, const Bytes& contents, Length form) {
  Bytes out = Header(identifier, static_cast<uint32_t>(contents.size()), form);
  out.insert(out.end(), contents.begin(), contents.end());
  if (form.form == Length::kIndefinite) out.insert(out.end(), {0x00, 0x00});
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Seq(std::initializer_list<Bytes> parts) { return Element(0x30, Cat(parts)); }
Bytes Set(std::initializer_list<Bytes> parts) { return Element(0x31, Cat(parts)); }
Bytes Ctx(int n, std::initializer_list<Bytes> parts) { return Element(static_cast<uint8_t>(0xA0 | n), Cat(parts)); }

Bytes Integer(int64_t value) {
  Bytes contents;
  // Two's complement, shortest form.
  for (int i = 7; i >= 0; --i) contents.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
  size_t skip = 0;
  while (skip + 1 < contents.size() &&
         ((contents[skip] == 0x00 && (contents[skip + 1] & 0x80) == 0) ||
          (contents[skip] == 0xFF && (contents[skip + 1] & 0x80) != 0)))
    ++skip;
  return Element(0x02, Bytes(contents.begin() + static_cast<ptrdiff_t>(skip), contents.end()));
}

namespace {

void Base128(uint64_t v, Bytes* out) {
  Bytes groups{static_cast<uint8_t>(v & 0x7F)};
  for (v >>= 7; v != 0; v >>= 7) groups.push_back(static_cast<uint8_t>(0x80 | (v & 0x7F)));
  out->insert(out->end(), groups.rbegin(), groups.rend());
}

}  // namespace

Bytes OID(const std::string& dotted) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  while (pos <= dotted.size()) {
    size_t dot = dotted.find('.', pos);
    if (dot == std::string::npos) dot = dotted.size();
    arcs.push_back(std::stoull(dotted.substr(pos, dot - pos)));
    pos = dot + 1;
  }
  if (arcs.size() < 2) throw std::invalid_argument("an OID needs two arcs");
  Bytes contents;
  Base128(arcs[0] * 40 + arcs[1], &contents);
  for (size_t i = 2; i < arcs.size(); ++i) Base128(arcs[i], &contents);
  return Element(0x06, contents);
}

Bytes Null() { return Bytes{0x05, 0x00}; }
Bytes OctetString(const Bytes& contents) { return Element(0x04, contents); }
Bytes UTF8String(const std::string& text) { return Element(0x0C, Bytes(text.begin(), text.end())); }

Bytes Nest(uint8_t identifier, size_t levels, const Bytes& inner) {
  // Headers from the inside out, then written outermost first.
  std::vector<Bytes> headers;
  headers.reserve(levels);
  size_t size = inner.size();
  for (size_t i = 0; i < levels; ++i) {
    headers.push_back(Header(identifier, static_cast<uint32_t>(size)));
    size += headers.back().size();
  }
  Bytes out;
  out.reserve(size);
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

Bytes Hex(const char* text) {
  Bytes out;
  int high = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '/' && p[1] == '*') {
      const char* close = strstr(p + 2, "*/");
      if (close == nullptr) throw std::invalid_argument("unclosed comment in hex text");
      p = close + 1;
      continue;
    }
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

}  // namespace der

}  // namespace apkinfo
