/*
 * Builds a binary XML document in two phases: calls first collect encoded strings and body nodes,
 * then Build() writes document header, string pool, optional map and nodes in that order. Nodes
 * and attributes hold pool indices instead of text, and an index is the position at which its
 * string was added, so the order of calls decides the numbering. A field left alone gets a value
 * computed from what is written, while an override goes out as given without moving the bytes
 * around it. BuildManifest shows the full sequence, and the SetLE functions patch the finished
 * bytes.
 */
#include "support/AXMLWriter.h"

#include "common/Bytes.h"
#include "support/Paths.h"

namespace apkinfo {

namespace axmltest {

const char kAndroidURI[] = "http://schemas.android.com/apk/res/android";

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length fits one unit here, so this form is for texts below 0x8000 units; UTF16LongEntry
// covers longer ones. "ab" gives 02 00 61 00 62 00 00 00.
std::vector<uint8_t> UTF16Entry(const std::u16string& units) {
  std::vector<uint8_t> entry;
  Put16(entry, static_cast<uint16_t>(units.size()));
  for (char16_t u : units) Put16(entry, u);
  Put16(entry, 0);
  return entry;
}

// The natural size passed in covers the header and the content of the node; the extra header bytes
// and the padding are added here. The padding itself is not written here: Build appends it after
// the content, so the two must stay in step. An explicit size is written unchanged, without those
// additions.
void PutNodeHeader(std::vector<uint8_t>& out, const Node& n, uint32_t naturalSize) {
  naturalSize += static_cast<uint32_t>(n.headerExtra.size() + n.padding.size());
  Put16(out, n.type);
  Put16(out, static_cast<uint16_t>(n.headerSize + n.headerExtra.size()));
  Put32(out, n.size ? *n.size : naturalSize);
  Put32(out, n.lineNumber);
  Put32(out, n.comment);
  out.insert(out.end(), n.headerExtra.begin(), n.headerExtra.end());
}

// Two bytes carry up to 15 bits of length, high part first: 300 (0x12c) becomes 81 2c, while 127
// stays the single byte 7f.
void PutLength8(std::vector<uint8_t>& out, size_t n) {
  if (n >= 0x80) out.push_back(static_cast<uint8_t>(0x80 | (n >> 8)));
  out.push_back(static_cast<uint8_t>(n));
}

}  // namespace

// Finds only texts that came through Intern. One added by AddString or AddRawString is unknown
// here and gets a second entry. The first call for a text fixes its index for good.
uint32_t AXMLWriter::Intern(const std::string& utf8) {
  auto it = interned_.find(utf8);
  if (it != interned_.end()) return it->second;
  uint32_t index = AddString(testpaths::Wide(utf8));
  interned_.emplace(utf8, index);
  return index;
}

std::vector<uint8_t> UTF8Entry(size_t utf16Length, const std::string& bytes) {
  std::vector<uint8_t> entry;
  PutLength8(entry, utf16Length);
  PutLength8(entry, bytes.size());
  entry.insert(entry.end(), bytes.begin(), bytes.end());
  entry.push_back(0);
  return entry;
}

// The high half comes first with its top bit set: 5 units give 0x8000 0x0005, and 0x12345 units
// give 0x8001 0x2345.
std::vector<uint8_t> UTF16LongEntry(const std::u16string& units) {
  std::vector<uint8_t> entry;
  Put16(entry, static_cast<uint16_t>(0x8000 | (units.size() >> 16)));
  Put16(entry, static_cast<uint16_t>(units.size()));
  for (char16_t u : units) Put16(entry, u);
  Put16(entry, 0);
  return entry;
}

// The flag covers the whole pool but entries already added keep their UTF-16 bytes, so call this
// before the first string unless a mixed pool is wanted.
void AXMLWriter::UseUTF8() {
  utf8_ = true;
  pool_.flags |= 0x100;
}

uint32_t AXMLWriter::AddString(const std::u16string& units) {
  if (!utf8_) return AddRawString(UTF16Entry(units));
  std::string bytes;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    // A high surrogate is joined with the unit after it, and ++i consumes that unit. d83d de00
    // gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, written below as f0 9f 98 80. A high
    // surrogate at the very end stays alone and takes the three-byte branch.
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < units.size()) cp = 0x10000 + ((cp - 0xd800) << 10) + (units[++i] - 0xdc00);
    if (cp < 0x80) {
      bytes += static_cast<char>(cp);
    } else if (cp < 0x800) {
      bytes += static_cast<char>(0xc0 | (cp >> 6));
      bytes += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      bytes += static_cast<char>(0xe0 | (cp >> 12));
      bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      bytes += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      bytes += static_cast<char>(0xf0 | (cp >> 18));
      bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      bytes += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  // The entry records both lengths: units.size() still counts a surrogate pair as two, while the
  // byte length comes from the encoded text.
  return AddRawString(UTF8Entry(units.size(), bytes));
}

uint32_t AXMLWriter::AddRawString(const std::vector<uint8_t>& entry) {
  strings_.push_back(entry);
  return static_cast<uint32_t>(strings_.size() - 1);
}

// A second call discards the earlier map, and with it the reference returned then. The id at
// position i belongs to pool string i, so the mapped names have to be the first strings interned.
MapLayout& AXMLWriter::ResourceMap(std::vector<uint32_t> ids) {
  map_.emplace();
  map_->ids = std::move(ids);
  return *map_;
}

// Interns namespace, name and value in that order; in an empty writer with a non-empty uri and
// three different texts they get indices 0, 1 and 2. The value's index is stored twice, as raw
// text and as typed data.
Attr AXMLWriter::StringAttr(const std::string& uri, const std::string& name, const std::string& value) {
  Attr a;
  a.ns = Ns(uri);
  a.name = Intern(name);
  a.rawValue = Intern(value);
  a.dataType = kTypeString;
  a.data = a.rawValue;
  return a;
}

Attr AXMLWriter::IntAttr(const std::string& uri, const std::string& name, int32_t value) {
  return TypedAttr(uri, name, kTypeIntDec, static_cast<uint32_t>(value));
}

// rawValue stays kNone, since a typed value has no source text in the pool.
Attr AXMLWriter::TypedAttr(const std::string& uri, const std::string& name, uint8_t type, uint32_t data) {
  Attr a;
  a.ns = Ns(uri);
  a.name = Intern(name);
  a.dataType = type;
  a.data = data;
  return a;
}

// nodes_ is a deque because push_back there leaves references to earlier elements valid; a vector
// could move them and break a Node& a test still holds.
Node& AXMLWriter::StartNamespace(const std::string& prefix, const std::string& uri) {
  Node n;
  n.type = 0x0100;
  n.prefix = Intern(prefix);
  n.uri = Intern(uri);
  nodes_.push_back(n);
  return nodes_.back();
}

Node& AXMLWriter::EndNamespace(const std::string& prefix, const std::string& uri) {
  Node& n = StartNamespace(prefix, uri);
  n.type = 0x0101;
  return n;
}

Node& AXMLWriter::StartElement(const std::string& name, std::vector<Attr> attributes, const std::string& uri) {
  Node n;
  n.type = 0x0102;
  n.ns = Ns(uri);
  n.name = Intern(name);
  n.attributes = std::move(attributes);
  nodes_.push_back(n);
  return nodes_.back();
}

Node& AXMLWriter::EndElement(const std::string& name, const std::string& uri) {
  Node n;
  n.type = 0x0103;
  n.ns = Ns(uri);
  n.name = Intern(name);
  nodes_.push_back(n);
  return nodes_.back();
}

Node& AXMLWriter::CharData(const std::string& text) {
  Node n;
  n.type = 0x0104;
  n.data = Intern(text);
  nodes_.push_back(n);
  return nodes_.back();
}

// Even an empty vector marks the node as raw: Build then writes nothing for it and ignores its
// other fields, padding included, but still records its offset.
Node& AXMLWriter::Raw(std::vector<uint8_t> bytes) {
  Node n;
  n.raw = std::move(bytes);
  nodes_.push_back(n);
  return nodes_.back();
}

std::vector<uint8_t> AXMLWriter::Build() {
  std::vector<uint8_t> out;
  Put16(out, doc_.type);
  Put16(out, static_cast<uint16_t>(doc_.headerSize + doc_.headerExtra.size()));
  Put32(out, 0);  // size, patched at the end
  out.insert(out.end(), doc_.headerExtra.begin(), doc_.headerExtra.end());

  // The pool: header, offsets, string data padded to 4 bytes, trailer.
  pool_.offset = out.size();
  const uint32_t count = static_cast<uint32_t>(strings_.size());
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets;
  for (const std::vector<uint8_t>& entry : strings_) {
    offsets.push_back(static_cast<uint32_t>(data.size()));
    data.insert(data.end(), entry.begin(), entry.end());
  }
  while (data.size() % 4 != 0) data.push_back(0);
  // Overrides replace offsets after the real ones are known; an index past the last string is
  // ignored.
  for (const auto& o : pool_.offsets)
    if (o.first < offsets.size()) offsets[o.first] = o.second;
  // The strings start after the 28-byte header and one 4-byte offset per string. For "a" and "bc"
  // in UTF-16 the entries take 6 and 8 bytes, padded to 16: offsets 0 and 6, start 36, size 52
  // without a trailer.
  const uint32_t naturalStart = 28 + 4 * count;
  const uint32_t naturalSize = naturalStart + static_cast<uint32_t>(data.size() + pool_.trailer.size());
  Put16(out, pool_.type);
  Put16(out, pool_.headerSize);
  Put32(out, pool_.size ? *pool_.size : naturalSize);
  Put32(out, pool_.stringCount ? *pool_.stringCount : count);
  Put32(out, pool_.styleCount);
  Put32(out, pool_.flags);
  Put32(out, pool_.stringsStart ? *pool_.stringsStart : naturalStart);
  Put32(out, pool_.stylesStart);
  for (uint32_t o : offsets) Put32(out, o);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), pool_.trailer.begin(), pool_.trailer.end());

  if (map_) {
    map_->offset = out.size();
    Put16(out, map_->type);
    Put16(out, map_->headerSize);
    Put32(out, map_->size ? *map_->size : static_cast<uint32_t>(8 + 4 * map_->ids.size()));
    for (uint32_t id : map_->ids) Put32(out, id);
  }

  bodyOffset_ = out.size();
  for (Node& n : nodes_) {
    n.offset = out.size();
    if (n.raw) {
      out.insert(out.end(), n.raw->begin(), n.raw->end());
      continue;
    }
    switch (n.type) {
      case 0x0102: {
        // 36 is the 16-byte node header plus the 20-byte element extension. Two plain attributes
        // make 76. The size follows the records really present, even when attributeCount claims
        // another number.
        const uint32_t natural = 36 + static_cast<uint32_t>(n.attributeGap.size()) +
                                 (20 + n.recordPadding) * static_cast<uint32_t>(n.attributes.size());
        PutNodeHeader(out, n, natural);
        Put32(out, n.ns);
        Put32(out, n.name);
        // attributeStart counts from the start of the element extension, so the gap bytes push it
        // from 20 to 20 plus their length.
        Put16(out, static_cast<uint16_t>(n.attributeStart + n.attributeGap.size()));
        Put16(out, static_cast<uint16_t>(n.attributeSize + n.recordPadding));
        Put16(out, n.attributeCount ? *n.attributeCount : static_cast<uint16_t>(n.attributes.size()));
        Put16(out, 0);  // idIndex
        Put16(out, 0);  // classIndex
        Put16(out, 0);  // styleIndex
        out.insert(out.end(), n.attributeGap.begin(), n.attributeGap.end());
        for (const Attr& a : n.attributes) {
          Put32(out, a.ns);
          Put32(out, a.name);
          Put32(out, a.rawValue);
          Put16(out, a.valueSize);
          out.push_back(a.res0);
          out.push_back(a.dataType);
          Put32(out, a.data);
          out.insert(out.end(), n.recordPadding, 0);
        }
        break;
      }
      case 0x0104:
        // 28 is the 16-byte header, the text index and an 8-byte typed value that repeats the
        // index.
        PutNodeHeader(out, n, 28);
        Put32(out, n.data);
        Put16(out, 8);
        out.push_back(0);
        out.push_back(kTypeString);
        Put32(out, n.data);
        break;
      case 0x0100:
      case 0x0101:
        PutNodeHeader(out, n, 24);
        Put32(out, n.prefix);
        Put32(out, n.uri);
        break;
      default:  // end of element, and any other type with its layout
        PutNodeHeader(out, n, 24);
        Put32(out, n.ns);
        Put32(out, n.name);
        break;
    }
    out.insert(out.end(), n.padding.begin(), n.padding.end());
  }
  // The total is known only now, so it goes over the zero written at byte 4.
  bytes::StoreLE32(out.data() + 4, doc_.size ? *doc_.size : static_cast<uint32_t>(out.size()));
  return out;
}

std::vector<uint8_t> BuildManifest(const ManifestShape& shape) {
  AXMLWriter w;
  // As aapt does: the mapped attribute names first, matching the map.
  std::vector<uint32_t> ids;
  // These names take indices 0 and 1 to line up with ids, so they must be interned before
  // StartNamespace adds the prefix and uri. versionCode is mapped even when the shape has no such
  // attribute.
  w.Intern("versionCode");
  ids.push_back(kVersionCodeId);
  if (shape.versionName) {
    w.Intern("versionName");
    ids.push_back(kVersionNameId);
  }
  w.ResourceMap(ids);
  w.StartNamespace(shape.androidPrefix, kAndroidURI);
  std::vector<Attr> attrs;
  if (shape.versionCode) attrs.push_back(w.IntAttr(kAndroidURI, "versionCode", *shape.versionCode));
  if (shape.versionName) attrs.push_back(w.StringAttr(kAndroidURI, "versionName", *shape.versionName));
  attrs.push_back(w.StringAttr("", "package", shape.package));
  w.StartElement("manifest", attrs);
  w.StartElement("application");
  w.EndElement("application");
  w.EndElement("manifest");
  w.EndNamespace(shape.androidPrefix, kAndroidURI);
  return w.Build();
}

std::vector<uint8_t> MinimalManifest(const std::string& package, int32_t versionCode) {
  ManifestShape shape;
  shape.package = package;
  shape.versionCode = versionCode;
  return BuildManifest(shape);
}

// at() checks the last byte to be written, so a patch running past the end throws
// std::out_of_range before changing anything; the subtraction then steps back to the first byte.
// SetLE32 does the same with four bytes.
void SetLE16(std::vector<uint8_t>& doc, size_t offset, uint16_t value) { bytes::StoreLE16(&doc.at(offset + 1) - 1, value); }

void SetLE32(std::vector<uint8_t>& doc, size_t offset, uint32_t value) { bytes::StoreLE32(&doc.at(offset + 3) - 3, value); }

}  // namespace axmltest

}  // namespace apkinfo
