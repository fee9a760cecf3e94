// A writer of Android binary XML documents for tests: a string pool, an
// optional resource-identifier map and a body of nodes, each with every
// field open to change so that a case can lie about counts, sizes, offsets
// and types. Build() lays the document out the way aapt does and records
// where each part landed, for byte patches and truncations.
//
//   axmltest::AXMLWriter w;
//   w.StartNamespace("android", axmltest::kAndroidURI);
//   w.StartElement("manifest", {w.IntAttr(axmltest::kAndroidURI, "versionCode", 7),
//                               w.StringAttr("", "package", "a.b")});
//   w.EndElement("manifest");
//   std::vector<uint8_t> doc = w.Build();
#ifndef APKINFO_TESTS_SUPPORT_AXMLWRITER_H
#define APKINFO_TESTS_SUPPORT_AXMLWRITER_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace apkinfo {

namespace axmltest {

constexpr uint32_t kNone = 0xFFFFFFFF;
extern const char kAndroidURI[];  // http://schemas.android.com/apk/res/android

// Resource identifiers of the manifest attributes aapt maps.
constexpr uint32_t kVersionCodeId = 0x0101021b;
constexpr uint32_t kVersionNameId = 0x0101021c;

// dataType of an attribute record.
enum ValueType : uint8_t {
  kTypeNull = 0x00,
  kTypeReference = 0x01,
  kTypeAttribute = 0x02,
  kTypeString = 0x03,
  kTypeFloat = 0x04,
  kTypeDimension = 0x05,
  kTypeFraction = 0x06,
  kTypeIntDec = 0x10,
  kTypeIntHex = 0x11,
  kTypeBoolean = 0x12,
  kTypeColorArgb8 = 0x1c,
  kTypeColorRgb8 = 0x1d,
  kTypeColorArgb4 = 0x1e,
  kTypeColorRgb4 = 0x1f,
};

// One 20-byte attribute record; ns, name and rawValue are pool indices.
struct Attr {
  uint32_t ns = kNone;
  uint32_t name = kNone;
  uint32_t rawValue = kNone;
  uint16_t valueSize = 8;
  uint8_t res0 = 0;
  uint8_t dataType = kTypeNull;
  uint32_t data = 0;
};

// One chunk of the body. Which fields are written depends on type; the
// defaults are what aapt writes.
struct Node {
  uint16_t type = 0;
  uint16_t headerSize = 16;
  std::optional<uint32_t> size;  // the size field; by default the bytes written
  uint32_t lineNumber = 1;
  uint32_t comment = kNone;
  uint32_t prefix = kNone;  // namespace nodes
  uint32_t uri = kNone;     // namespace nodes
  uint32_t ns = kNone;      // element nodes
  uint32_t name = kNone;    // element nodes
  uint32_t data = kNone;    // character data
  uint16_t attributeStart = 20;
  uint16_t attributeSize = 20;
  std::optional<uint16_t> attributeCount;  // by default attributes.size()
  std::vector<Attr> attributes;
  std::optional<std::vector<uint8_t>> raw;  // written as it stands instead
  // Bytes laid out where a reader that honours the declared sizes looks
  // past them; each grows the field that places what follows (headerSize,
  // attributeStart, attributeSize, size) by its length.
  std::vector<uint8_t> headerExtra;    // after the 16-byte node header
  std::vector<uint8_t> attributeGap;   // after the 20-byte element extension
  uint16_t recordPadding = 0;          // zero bytes after each attribute record
  std::vector<uint8_t> padding;        // after the node's content
  size_t offset = 0;                        // set by Build
};

struct PoolLayout {
  uint16_t type = 0x0001;
  uint16_t headerSize = 28;
  std::optional<uint32_t> size;         // by default the bytes written
  std::optional<uint32_t> stringCount;  // by default the strings added
  uint32_t styleCount = 0;
  uint32_t flags = 0;
  std::optional<uint32_t> stringsStart;  // by default right after the offsets
  uint32_t stylesStart = 0;
  std::map<uint32_t, uint32_t> offsets;  // index -> offset written instead
  std::vector<uint8_t> trailer;          // bytes after the string data
  size_t offset = 0;                     // set by Build
};

struct MapLayout {
  uint16_t type = 0x0180;
  uint16_t headerSize = 8;
  std::optional<uint32_t> size;
  std::vector<uint32_t> ids;
  size_t offset = 0;  // set by Build
};

struct DocLayout {
  uint16_t type = 0x0003;
  uint16_t headerSize = 8;
  std::optional<uint32_t> size;
  std::vector<uint8_t> headerExtra;  // after the 8 bytes; headerSize grows by them
};

// A UTF-8 pool entry: the UTF-16 length and the byte length (each one byte,
// or two with the high bit set from 0x80 on), the bytes, a zero.
std::vector<uint8_t> UTF8Entry(size_t utf16Length, const std::string& bytes);
// A UTF-16 pool entry whose length takes two units (high bit set), as a
// pool writes strings of 0x8000 units and more; small ones may use it too.
std::vector<uint8_t> UTF16LongEntry(const std::u16string& units);

class AXMLWriter {
 public:
  // The pool index of a UTF-8 text, added on first use.
  uint32_t Intern(const std::string& utf8);
  // A new entry for these UTF-16 units, even when the text is there already.
  uint32_t AddString(const std::u16string& units);
  // A new entry whose bytes (length field included) are written as given.
  uint32_t AddRawString(const std::vector<uint8_t>& entry);
  size_t StringCount() const { return strings_.size(); }
  // Sets the pool's UTF-8 flag; strings added from now on are UTF-8 entries.
  void UseUTF8();

  PoolLayout& pool() { return pool_; }
  DocLayout& document() { return doc_; }
  // Adds a resource-identifier map chunk after the pool.
  MapLayout& ResourceMap(std::vector<uint32_t> ids);

  Attr StringAttr(const std::string& uri, const std::string& name, const std::string& value);
  Attr IntAttr(const std::string& uri, const std::string& name, int32_t value);
  Attr TypedAttr(const std::string& uri, const std::string& name, uint8_t type, uint32_t data);

  // Body nodes in document order; the reference stays valid for changes
  // until Build. An empty uri means no namespace.
  Node& StartNamespace(const std::string& prefix, const std::string& uri);
  Node& EndNamespace(const std::string& prefix, const std::string& uri);
  Node& StartElement(const std::string& name, std::vector<Attr> attributes = {}, const std::string& uri = "");
  Node& EndElement(const std::string& name, const std::string& uri = "");
  Node& CharData(const std::string& text);
  Node& Raw(std::vector<uint8_t> bytes);

  // The document; offsets of the pool, map and nodes are filled in.
  std::vector<uint8_t> Build();
  size_t BodyOffset() const { return bodyOffset_; }
  const std::deque<Node>& nodes() const { return nodes_; }

 private:
  uint32_t Ns(const std::string& uri) { return uri.empty() ? kNone : Intern(uri); }

  DocLayout doc_;
  PoolLayout pool_;
  std::optional<MapLayout> map_;
  bool utf8_ = false;
  std::vector<std::vector<uint8_t>> strings_;  // entry bytes
  std::map<std::string, uint32_t> interned_;
  std::deque<Node> nodes_;
  size_t bodyOffset_ = 0;
};

// What a minimal manifest holds; MinimalManifest fills the rest.
struct ManifestShape {
  std::string package = "a.b";
  std::optional<int32_t> versionCode = 1;  // decimal; none: no attribute
  std::optional<std::string> versionName;
  std::string androidPrefix = "android";
};

// A manifest laid out as aapt compiles one: the android namespace, the
// manifest element with android:versionCode, android:versionName (when
// given) and package, holding one empty application element.
std::vector<uint8_t> BuildManifest(const ManifestShape& shape);
std::vector<uint8_t> MinimalManifest(const std::string& package, int32_t versionCode);

// Little-endian patches of a built document.
void SetLE16(std::vector<uint8_t>& doc, size_t offset, uint16_t value);
void SetLE32(std::vector<uint8_t>& doc, size_t offset, uint32_t value);

}  // namespace axmltest

}  // namespace apkinfo

#endif
