#include "android/BinaryXML.h"

#include <string.h>

#include "android/StringPool.h"
#include "common/ByteReader.h"
#include "common/Diagnostics.h"

namespace android {

const char16_t kAndroidNamespace[] = u"http://schemas.android.com/apk/res/android";

namespace {

const uint16_t kTypeDocument = 0x0003;
const uint16_t kTypeStringPool = 0x0001;
const uint16_t kTypeResourceMap = 0x0180;
const uint16_t kFirstNodeType = 0x0100;
const uint16_t kLastNodeType = 0x017f;
const uint16_t kTypeStartNamespace = 0x0100;
const uint16_t kTypeEndNamespace = 0x0101;
const uint16_t kTypeStartElement = 0x0102;
const uint16_t kTypeEndElement = 0x0103;
const uint16_t kTypeCharData = 0x0104;

const size_t kChunkHeader = 8;
const size_t kNodeHeader = 16;
const size_t kPoolHeader = 28;
const size_t kElementExtension = 20;
const size_t kAttributeRecord = 20;
const uint32_t kUtf8Flag = 0x100;

struct Chunk {
  uint16_t type;
  size_t headerSize;
  size_t size;
};

// The chunk at pos, of at least minHeader header bytes, lying wholly in
// [pos, end). False when its header size or size does not fit.
bool ReadChunk(const std::vector<uint8_t>& bytes, size_t pos, size_t end, size_t minHeader, Chunk* out) {
  if (end - pos < kChunkHeader) return false;
  ByteReader r(bytes.data() + pos, end - pos);
  ByteReader::Chain header(r);
  out->type = header.LE16();
  out->headerSize = header.LE16();
  out->size = header.LE32();
  return header.ok() && out->headerSize >= minHeader && out->headerSize <= out->size && out->size <= end - pos;
}

std::string ChunkWhat(const std::vector<uint8_t>& bytes, size_t pos, size_t end) {
  std::string text = "the chunk at offset " + HexText(pos);
  if (end - pos < kChunkHeader) return text + " is cut short";
  ByteReader r(bytes.data() + pos, end - pos);
  ByteReader::Chain header(r);
  const uint16_t type = header.LE16();
  const uint16_t headerSize = header.LE16();
  const uint32_t size = header.LE32();
  return text + " (type " + HexText(type) + ", header size " + std::to_string(headerSize) + ", size " +
         std::to_string(size) + ") does not fit in the " +
         std::to_string(end - pos) + " bytes left";
}

}  // namespace

Status XMLDocument::Fail(const std::string& text) {
  Clear();
  return Status::Malformed(text);
}

void XMLDocument::Clear() {
  bytes_.clear();
  stringOffsets_.clear();
  stringsBegin_ = stringsEnd_ = 0;
  utf8_ = false;
  resourceIds_.clear();
  elements_.clear();
  attributes_.clear();
}

Status XMLDocument::ReadPool(size_t at, size_t size) {
  // A later pool replaces an earlier one whole; a fault is the caller's to
  // weigh (a later pool may replace this one too).
  stringOffsets_.clear();
  stringsBegin_ = stringsEnd_ = 0;
  utf8_ = false;
  // The caller checked the chunk: its 28-byte header and size lie in bytes_.
  ByteReader pool(bytes_.data() + at, size);
  ByteReader::Chain header(pool);
  header.Skip(2);  // the type
  const size_t headerSize = header.LE16();
  header.Skip(4);  // the size
  const uint64_t stringCount = header.LE32();
  const uint64_t styleCount = header.LE32();
  const uint32_t flags = header.LE32();
  const uint64_t stringsStart = header.LE32();
  const uint64_t stylesStart = header.LE32();
  if (!header.ok()) return Status::Malformed("the string pool at offset " + HexText(at) + " is cut short in its header");
  const std::string where = "the string pool at offset " + HexText(at);
  if ((stringCount + styleCount) * 4 > size - headerSize)
    return Status::Malformed(where + " holds " + std::to_string(stringCount) + " string and " + std::to_string(styleCount) +
                         " style offsets, more than its " + std::to_string(size) + " bytes");
  utf8_ = (flags & kUtf8Flag) != 0;
  if (stringCount > 0) {
    const uint64_t dataEnd = styleCount > 0 ? stylesStart : size;
    if (stringsStart >= size || dataEnd > size || dataEnd <= stringsStart)
      return Status::Malformed(where + " places its strings at " + std::to_string(stringsStart) + " to " +
                           std::to_string(dataEnd) + " of its " + std::to_string(size) + " bytes");
    size_t units = static_cast<size_t>(dataEnd - stringsStart);
    if (!utf8_) units &= ~static_cast<size_t>(1);
    const size_t unit = utf8_ ? 1 : 2;
    if (units < unit) return Status::Malformed(where + " has no room for its strings");
    // Android refuses a pool whose string data does not end in a zero.
    ByteReader tail = pool;
    uint8_t end0 = 1, end1 = 0;
    if (!tail.Seek(static_cast<size_t>(stringsStart) + units - unit) || !tail.ReadU8(&end0) ||
        (unit == 2 && !tail.ReadU8(&end1)) || end0 != 0 || end1 != 0)
      return Status::Malformed(where + ": the last string is not terminated");
    stringsBegin_ = at + static_cast<size_t>(stringsStart);
    stringsEnd_ = stringsBegin_ + units;
  }
  stringOffsets_.resize(static_cast<size_t>(stringCount));
  for (size_t i = 0; i < stringOffsets_.size(); ++i) stringOffsets_[i] = pool.LE32AtOr(headerSize + 4 * i, 0);
  return Status::Ok();
}

Status XMLDocument::Load(const uint8_t* data, size_t size) {
  Clear();
  if (data == nullptr || size < kChunkHeader) return Fail("fewer than 8 bytes");
  bytes_.assign(data, data + size);
  Chunk doc;
  if (!ReadChunk(bytes_, 0, size, kChunkHeader, &doc) || doc.type != kTypeDocument)
    return Fail("no XML document header: " + ChunkWhat(bytes_, 0, size));
  const size_t end = doc.size;

  // In front of the first node: the string pool and the resource map, and
  // chunks of other kinds, passed over. As in Android, each pool or map
  // replaces the one before it: the last of each before the root counts, and
  // only its faults refuse the document.
  size_t pos = doc.headerSize;
  Status poolFault = Status::Ok();
  Chunk c;
  for (;;) {
    if (end - pos < kChunkHeader) return Fail("no element in the document");
    if (!ReadChunk(bytes_, pos, end, kChunkHeader, &c)) return Fail(ChunkWhat(bytes_, pos, end));
    if (c.type >= kFirstNodeType && c.type <= kLastNodeType) break;
    if (c.type == kTypeStringPool) {
      if (c.headerSize < kPoolHeader) {
        stringOffsets_.clear();
        stringsBegin_ = stringsEnd_ = 0;
        poolFault = Status::Malformed("the string pool at offset " + HexText(pos) + " has a header of " +
                                      std::to_string(c.headerSize) + " bytes");
      } else {
        poolFault = ReadPool(pos, c.size);
      }
    } else if (c.type == kTypeResourceMap) {
      const size_t count = (c.size - c.headerSize) / 4;
      resourceIds_.resize(count);
      const ByteReader map(bytes_.data() + pos + c.headerSize, c.size - c.headerSize);
      for (size_t i = 0; i < count; ++i) resourceIds_[i] = map.LE32AtOr(4 * i, 0);
    }
    pos += c.size;
  }
  if (!poolFault.ok()) return Fail(poolFault.message());

  // The nodes, each left by its size; fewer than 8 bytes at the end are no
  // node.
  std::vector<size_t> open;
  while (end - pos >= kChunkHeader) {
    if (!ReadChunk(bytes_, pos, end, kNodeHeader, &c)) return Fail(ChunkWhat(bytes_, pos, end));
    const ByteReader node(bytes_.data() + pos, c.size);
    const size_t extRoom = c.size - c.headerSize;
    // Named only when the node is refused: most documents refuse none.
    const auto where = [pos] { return "the node at offset " + HexText(pos); };
    size_t need = 0;
    switch (c.type) {
      case kTypeStartNamespace:
      case kTypeEndNamespace:
      case kTypeEndElement: need = 8; break;
      case kTypeCharData: need = 12; break;
      case kTypeStartElement: need = kElementExtension; break;
      default: break;  // another kind of chunk: passed over
    }
    if (need > extRoom)
      return Fail(where() + " has " + std::to_string(extRoom) + " bytes after its header, fewer than " +
                           std::to_string(need));
    if (c.type == kTypeStartElement) {
      XMLElement e;
      // The node header and the element extension lie in the node (checked
      // above): the reads below cannot fall short.
      const size_t ext = c.headerSize;
      e.lineNumber = node.LE32AtOr(8, 0);
      e.ns = node.LE32AtOr(ext, 0);
      e.name = node.LE32AtOr(ext + 4, 0);
      const uint64_t attributeStart = node.LE16AtOr(ext + 8, 0);
      const uint64_t attributeSize = node.LE16AtOr(ext + 10, 0);
      const uint64_t attributeCount = node.LE16AtOr(ext + 12, 0);
      if (attributeCount > 0) {
        // Records shorter than 20 bytes would overlap; they are refused, so
        // that the attributes kept never outnumber the bytes that hold them.
        if (attributeSize < kAttributeRecord ||
            attributeStart + attributeSize * (attributeCount - 1) + kAttributeRecord > extRoom)
          return Fail(where() + " places " + std::to_string(attributeCount) + " attributes of " +
                               std::to_string(attributeSize) + " bytes from " + std::to_string(attributeStart) +
                               " in " + std::to_string(extRoom) + " bytes");
      }
      e.offset = pos;
      e.depth = static_cast<uint32_t>(open.size());
      e.parent = open.empty() ? -1 : static_cast<int32_t>(open.back());
      e.firstAttribute = attributes_.size();
      e.attributeCount = static_cast<size_t>(attributeCount);
      for (uint64_t i = 0; i < attributeCount; ++i) {
        ByteReader record;
        ByteReader at = node;
        if (!at.Seek(static_cast<size_t>(ext + attributeStart + attributeSize * i)) ||
            !at.ReadSubReader(kAttributeRecord, &record))
          return Fail(where() + ": attribute " + std::to_string(i + 1) + " runs past the node");
        ByteReader::Chain fields(record);
        XMLAttribute a;
        a.ns = fields.LE32();
        a.name = fields.LE32();
        a.rawValue = fields.LE32();
        fields.Skip(3);  // the value's size and a zero byte
        a.type = fields.U8();
        a.data = fields.LE32();
        if (a.name < resourceIds_.size()) a.resourceId = resourceIds_[a.name];
        attributes_.push_back(a);
      }
      open.push_back(elements_.size());
      elements_.push_back(e);
    } else if (c.type == kTypeEndElement) {
      if (!open.empty()) open.pop_back();
    }
    pos += c.size;
  }
  if (elements_.empty()) return Fail("no element in the document");
  return Status::Ok();
}

std::vector<size_t> XMLDocument::Children(size_t parent) const {
  std::vector<size_t> out;
  for (size_t i = parent + 1; i < elements_.size(); ++i) {
    if (elements_[i].depth <= elements_[parent].depth) break;
    if (elements_[i].parent == static_cast<int32_t>(parent)) out.push_back(i);
  }
  return out;
}

bool XMLDocument::String(uint32_t index, std::u16string* out) const {
  out->clear();
  if (index >= stringOffsets_.size()) return false;
  // Every read below is checked against the pool's string data first; the
  // reader bounds it all the same.
  const ByteReader pool(bytes_.data() + stringsBegin_, stringsEnd_ - stringsBegin_);
  const uint8_t* data = bytes_.data() + stringsBegin_;
  const size_t room = stringsEnd_ - stringsBegin_;
  if (!utf8_) {
    const size_t units = room / 2;
    const size_t at = stringOffsets_[index] / 2;
    if (units == 0 || at >= units - 1) return false;
    size_t length = pool.LE16AtOr(2 * at, 0);
    size_t first = at + 1;
    if (length & 0x8000) {
      length = ((length & 0x7fff) << 16) | pool.LE16AtOr(2 * first, 0);
      ++first;
    }
    // The units and the terminator after them lie in the pool.
    if (first > units || length >= units - first) return false;
    out->resize(length);
    for (size_t i = 0; i < length; ++i) (*out)[i] = static_cast<char16_t>(pool.LE16AtOr(2 * (first + i), 0));
    return true;
  }
  size_t at = stringOffsets_[index];
  if (room == 0 || at >= room - 1) return false;
  // Two lengths, each one byte or, with its high bit set, two.
  size_t lengths[2];
  for (size_t& length : lengths) {
    if (at >= room) return false;
    length = data[at++];
    if (length & 0x80) {
      if (at >= room) return false;
      length = ((length & 0x7f) << 8) | data[at++];
    }
  }
  const size_t units = lengths[0], byteCount = lengths[1];
  if (at > room || byteCount >= room - at) return false;
  std::u16string text;
  text.reserve(units);
  const uint8_t* p = data + at;
  for (size_t i = 0; i < byteCount;) {
    uint32_t cp;
    size_t used;
    if (!DecodeUtf8(p + i, byteCount - i, &cp, &used)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      text.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      text.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
    if (text.size() > units) return false;
    i += used;
  }
  if (text.size() != units) return false;
  *out = std::move(text);
  return true;
}

std::u16string XMLDocument::Text(uint32_t index) const {
  std::u16string out;
  String(index, &out);
  return out;
}

bool XMLDocument::DeclaredLength(uint32_t index, size_t* length) const {
  if (index >= stringOffsets_.size()) return false;
  const ByteReader pool(bytes_.data() + stringsBegin_, stringsEnd_ - stringsBegin_);
  const uint8_t* data = bytes_.data() + stringsBegin_;
  const size_t room = stringsEnd_ - stringsBegin_;
  if (!utf8_) {
    const size_t at = stringOffsets_[index] / 2;
    if (room / 2 == 0 || at >= room / 2 - 1) return false;
    *length = pool.LE16AtOr(2 * at, 0);
    if (*length & 0x8000) *length = ((*length & 0x7fff) << 16) | pool.LE16AtOr(2 * at + 2, 0);
    return true;
  }
  const size_t at = stringOffsets_[index];
  if (room == 0 || at >= room - 1) return false;
  *length = data[at];
  if (*length & 0x80) *length = ((*length & 0x7f) << 8) | data[at + 1];
  return true;
}

bool XMLDocument::StringEquals(uint32_t index, const char16_t* text) const {
  // The declared length rules most strings out without decoding them.
  size_t n = 0;
  while (text[n] != 0) ++n;
  size_t declared = 0;
  if (!DeclaredLength(index, &declared) || declared != n) return false;
  std::u16string s;
  if (!String(index, &s)) return false;
  return s == text;
}

bool XMLDocument::HasString(uint32_t index) const {
  if (index == kNoString || index >= stringOffsets_.size()) return false;
  std::u16string s;
  return String(index, &s);
}

bool XMLDocument::NameIs(const XMLElement& e, const char16_t* name) const { return StringEquals(e.name, name); }

const XMLAttribute* XMLDocument::FindAttribute(const XMLElement& e, const char16_t* uri, const char16_t* name) const {
  for (size_t i = 0; i < e.attributeCount; ++i) {
    const XMLAttribute& a = attributes_[e.firstAttribute + i];
    // As Android looks a namespace up: an index past the pool (or a string
    // that cannot be read) is no namespace.
    if (uri == nullptr ? HasString(a.ns) : !StringEquals(a.ns, uri)) continue;
    if (StringEquals(a.name, name)) return &a;
  }
  return nullptr;
}

const XMLAttribute* XMLDocument::FindAttribute(const XMLElement& e, uint32_t resourceId) const {
  if (resourceId == 0) return nullptr;
  for (size_t i = 0; i < e.attributeCount; ++i)
    if (attributes_[e.firstAttribute + i].resourceId == resourceId) return &attributes_[e.firstAttribute + i];
  return nullptr;
}

const XMLAttribute* XMLDocument::FindAndroidAttribute(const XMLElement& e, uint32_t resourceId,
                                                      const char16_t* name) const {
  if (const XMLAttribute* a = FindAttribute(e, resourceId)) return a;
  for (size_t i = 0; i < e.attributeCount; ++i) {
    const XMLAttribute& a = attributes_[e.firstAttribute + i];
    if (a.resourceId == 0 && StringEquals(a.ns, kAndroidNamespace) && StringEquals(a.name, name)) return &a;
  }
  return nullptr;
}

bool XMLDocument::RawString(const XMLAttribute& a, std::u16string* out) const {
  if (a.rawValue != kNoString) return String(a.rawValue, out);
  if (a.type == kValueString) return String(a.data, out);
  out->clear();
  return false;
}

std::string ToUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp < 0xe000) {
      cp = 0xfffd;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

}  // namespace android
