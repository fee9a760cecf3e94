#include "android/BinaryXML.h"

#include <string.h>

#include "android/Chunk.h"
#include "android/StringPool.h"
#include "common/ByteReader.h"
#include "common/Diagnostics.h"

namespace apkinfo {

const char16_t kAndroidNamespace[] = u"http://schemas.android.com/apk/res/android";

namespace {

const uint16_t kTypeDocument = 0x0003;
const uint16_t kTypeResourceMap = 0x0180;
const uint16_t kFirstNodeType = 0x0100;
const uint16_t kLastNodeType = 0x017f;
const uint16_t kTypeStartNamespace = 0x0100;
const uint16_t kTypeEndNamespace = 0x0101;
const uint16_t kTypeStartElement = 0x0102;
const uint16_t kTypeEndElement = 0x0103;
const uint16_t kTypeCharData = 0x0104;

const size_t kNodeHeader = 16;
const size_t kElementExtension = 20;
const size_t kAttributeRecord = 20;

// The bytes a node of type needs after its header (0: another kind of
// chunk, passed over).
size_t NodeExtension(uint16_t type) {
  switch (type) {
    case kTypeStartNamespace:
    case kTypeEndNamespace:
    case kTypeEndElement: return 8;
    case kTypeCharData: return 12;
    case kTypeStartElement: return kElementExtension;
    default: return 0;
  }
}

// Whether count attribute records of size bytes, the first at start, lie in
// the room bytes after their node's header. Records shorter than 20 bytes
// would overlap; they are refused, so that the attributes kept never
// outnumber the bytes that hold them.
bool AttributesFit(uint64_t start, uint64_t size, uint64_t count, size_t room) {
  return count == 0 || (size >= kAttributeRecord && start + size * (count - 1) + kAttributeRecord <= room);
}

// From pos on, the nodes of document that pass every check of the walk
// without adding to the tree (any node past the root of a load that keeps
// the root alone): answers where the first that does not pass lies, or the
// end, for the walk to take on from.
size_t PassCheckedNodes(const ByteReader& document, size_t pos) {
  Chunk c;
  while (document.Size() - pos >= kChunkHeader && ReadChunk(document, pos, kNodeHeader, &c)) {
    const size_t room = c.size - c.headerSize;
    if (NodeExtension(c.type) > room) break;
    if (c.type == kTypeStartElement) {
      const size_t ext = pos + c.headerSize;
      if (!AttributesFit(document.LE16AtOr(ext + 8, 0), document.LE16AtOr(ext + 10, 0),
                         document.LE16AtOr(ext + 12, 0), room))
        break;
    }
    pos += c.size;
  }
  return pos;
}

}  // namespace

Status XMLDocument::Fail(const std::string& text) {
  Clear();
  return Status::Malformed(text);
}

void XMLDocument::Clear() {
  bytes_.clear();
  data_ = nullptr;
  size_ = 0;
  pool_ = StringPool();
  resourceIds_.clear();
  elements_.clear();
  attributes_.clear();
}

Status XMLDocument::Load(const uint8_t* data, size_t size) {
  Clear();
  if (data == nullptr || size < kChunkHeader) return Fail("fewer than 8 bytes");
  bytes_.assign(data, data + size);
  data_ = bytes_.data();
  size_ = size;
  return ReadDocument(Keep::kAll);
}

Status XMLDocument::Load(std::vector<uint8_t>&& bytes) {
  Clear();
  if (bytes.size() < kChunkHeader) return Fail("fewer than 8 bytes");
  bytes_ = std::move(bytes);
  data_ = bytes_.data();
  size_ = bytes_.size();
  return ReadDocument(Keep::kAll);
}

Status XMLDocument::View(Span bytes, Keep keep) {
  Clear();
  if (bytes.data == nullptr || bytes.size < kChunkHeader) return Fail("fewer than 8 bytes");
  data_ = bytes.data;
  size_ = bytes.size;
  return ReadDocument(keep);
}

Status XMLDocument::ReadDocument(Keep keep) {
  const size_t size = size_;
  Chunk doc;
  if (!ReadChunk(ByteReader(data_, size), 0, kChunkHeader, &doc) || doc.type != kTypeDocument)
    return Fail("no XML document header: " + ChunkWhat(ByteReader(data_, size), 0, "the chunk"));
  // What follows the document's declared size is not the document's.
  const ByteReader document(data_, doc.size);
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
    if (!ReadChunk(document, pos, kChunkHeader, &c)) return Fail(ChunkWhat(document, pos, "the chunk"));
    if (c.type >= kFirstNodeType && c.type <= kLastNodeType) break;
    if (c.type == StringPool::kChunkType) {
      poolFault = pool_.Load(ByteReader(data_ + pos, c.size), pos, StringPool::Rules::kXMLTree);
    } else if (c.type == kTypeResourceMap) {
      const size_t count = (c.size - c.headerSize) / 4;
      resourceIds_.resize(count);
      const ByteReader map(data_ + pos + c.headerSize, c.size - c.headerSize);
      for (size_t i = 0; i < count; ++i) resourceIds_[i] = map.LE32AtOr(4 * i, 0);
    }
    pos += c.size;
  }
  if (!poolFault.ok()) return Fail(poolFault.message());

  // The nodes, each left by its size; fewer than 8 bytes at the end are no
  // node.
  std::vector<size_t> open;
  while (end - pos >= kChunkHeader) {
    if (keep == Keep::kRoot && !elements_.empty()) {
      pos = PassCheckedNodes(document, pos);
      if (end - pos < kChunkHeader) break;
    }
    if (!ReadChunk(document, pos, kNodeHeader, &c)) return Fail(ChunkWhat(document, pos, "the chunk"));
    const ByteReader node(data_ + pos, c.size);
    const size_t extRoom = c.size - c.headerSize;
    // Named only when the node is refused: most documents refuse none.
    const auto where = [pos] { return "the node at offset " + HexText(pos); };
    const size_t need = NodeExtension(c.type);
    if (need > extRoom)
      return Fail(where() + " has " + std::to_string(extRoom) + " bytes after its header, fewer than " +
                           std::to_string(need));
    if (c.type == kTypeStartElement) {
      // The node header and the element extension lie in the node (checked
      // above): the reads below cannot fall short.
      const size_t ext = c.headerSize;
      const uint64_t attributeStart = node.LE16AtOr(ext + 8, 0);
      const uint64_t attributeSize = node.LE16AtOr(ext + 10, 0);
      const uint64_t attributeCount = node.LE16AtOr(ext + 12, 0);
      if (!AttributesFit(attributeStart, attributeSize, attributeCount, extRoom))
        return Fail(where() + " places " + std::to_string(attributeCount) + " attributes of " +
                             std::to_string(attributeSize) + " bytes from " + std::to_string(attributeStart) +
                             " in " + std::to_string(extRoom) + " bytes");
      // Past the root, a load that keeps the root alone has checked all
      // there is to check: the records lie in the node, as placed above.
      if (keep == Keep::kRoot && !elements_.empty()) {
        pos += c.size;
        continue;
      }
      XMLElement e;
      e.lineNumber = node.LE32AtOr(8, 0);
      e.ns = node.LE32AtOr(ext, 0);
      e.name = node.LE32AtOr(ext + 4, 0);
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

bool XMLDocument::String(uint32_t index, std::u16string* out) const { return pool_.String(index, out); }

std::u16string XMLDocument::Text(uint32_t index) const {
  std::u16string out;
  String(index, &out);
  return out;
}

bool XMLDocument::StringEquals(uint32_t index, const char16_t* text) const {
  // The declared length rules most strings out without decoding them.
  size_t n = 0;
  while (text[n] != 0) ++n;
  size_t declared = 0;
  if (!pool_.DeclaredLength(index, &declared) || declared != n) return false;
  std::u16string s;
  if (!String(index, &s)) return false;
  return s == text;
}

bool XMLDocument::HasString(uint32_t index) const {
  std::u16string s;
  return index != kNoString && pool_.String(index, &s);
}

bool XMLDocument::NameIs(const XMLElement& e, const char16_t* name) const { return StringEquals(e.name, name); }

const XMLAttribute* XMLDocument::FindAttribute(const XMLElement& e, const char16_t* uri, const char16_t* name) const {
  for (size_t i = 0; i < e.attributeCount; ++i) {
    const XMLAttribute& a = attributes_[e.firstAttribute + i];
    // The name first: it rules most attributes out without decoding their
    // namespace. As Android looks a namespace up: an index past the pool
    // (or a string that cannot be read) is no namespace.
    if (!StringEquals(a.name, name)) continue;
    if (uri == nullptr ? !HasString(a.ns) : StringEquals(a.ns, uri)) return &a;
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
    if (a.resourceId == 0 && StringEquals(a.name, name) && StringEquals(a.ns, kAndroidNamespace)) return &a;
  }
  return nullptr;
}

bool XMLDocument::RawString(const XMLAttribute& a, std::u16string* out) const {
  if (a.rawValue != kNoString) return String(a.rawValue, out);
  if (a.type == kValueString) return String(a.data, out);
  out->clear();
  return false;
}

std::string ToUTF8(const std::u16string& units) {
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

}  // namespace apkinfo

