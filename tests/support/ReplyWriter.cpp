#include "support/ReplyWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace apkinfo {

namespace testkit {

namespace {

void PutBE32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

FieldWriter& FieldWriter::Byte(uint8_t b) {
  bytes_.push_back(0x01);
  bytes_.push_back(b);
  return *this;
}

FieldWriter& FieldWriter::Int(int32_t v) {
  bytes_.push_back(0x02);
  PutBE32(bytes_, static_cast<uint32_t>(v));
  return *this;
}

FieldWriter& FieldWriter::String(const std::string& s) {
  bytes_.push_back(0x04);
  PutBE32(bytes_, static_cast<uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

FieldWriter& FieldWriter::RecordHead(uint32_t contentLength) {
  bytes_.push_back(0x05);
  PutBE32(bytes_, contentLength);
  return *this;
}

FieldWriter& FieldWriter::Raw(const Bytes& b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

FieldWriter& FieldWriter::BE32(uint32_t v) {
  PutBE32(bytes_, v);
  return *this;
}

Bytes EntryBytes(const EntryFields& e) {
  int64_t content = 25 + static_cast<int64_t>(e.key.size()) + static_cast<int64_t>(e.descriptionData.size());
  FieldWriter w;
  w.RecordHead(static_cast<uint32_t>(content + e.lengthDelta))
      .String(e.key)
      .Int(e.level)
      .Int(e.auxValue)
      .String(e.descriptionData)
      .Int(static_cast<int32_t>(e.bits));
  return w.bytes();
}

Bytes ReplyBytes(const ReplyFields& r) {
  Bytes entries;
  for (const EntryFields& e : r.entries) {
    Bytes b = EntryBytes(e);
    entries.insert(entries.end(), b.begin(), b.end());
  }
  FieldWriter w;
  w.Int(r.status)
      .RecordHead(r.hasListLength ? static_cast<uint32_t>(r.listLength) : static_cast<uint32_t>(entries.size()))
      .Raw(entries)
      .Raw(r.trailing);
  return w.bytes();
}

std::string Base64(const std::string& bytes, size_t lineLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) plain += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  if (lineLength == 0) return plain;
  std::string out;
  for (size_t i = 0; i < plain.size(); i += lineLength) {
    if (i > 0) out += "\r\n";
    out += plain.substr(i, lineLength);
  }
  return out;
}

std::string DescriptionData(const std::string& utf8Description) {
  return Base64("{\"descr\":\"" + utf8Description + "\"}");
}

Bytes Compress(const Bytes& bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  int rc = compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level);
  EXPECT_EQ(rc, Z_OK) << "compress2";
  out.resize(size);
  return out;
}

std::u16string UTF16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if (b < 0xE0) {
      cp = b & 0x1F;
      n = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0F;
      n = 3;
    } else {
      cp = b & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace testkit

}  // namespace apkinfo
