// Android binary XML read structurally, the way Android's own resource reader
// walks a compiled document: every chunk is placed by its header size and left
// by its size, a start of element's attributes by their declared start and
// size, and the string pool is read in UTF-16 or UTF-8 as its flags say. The
// result is the element tree with typed attributes; nothing is rendered as
// text. Every length, count and offset is checked against the bytes it
// describes before it is used.
//
//   XMLDocument doc;
//   if (doc.Load(bytes, size).ok() && doc.Root() != nullptr) {
//     const XMLAttribute* a = doc.FindAttribute(*doc.Root(), nullptr, u"package");
//   }
#ifndef APKINFO_ANDROID_BINARYXML_H
#define APKINFO_ANDROID_BINARYXML_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "android/StringPool.h"
#include "common/ByteReader.h"
#include "common/Status.h"

namespace apkinfo {

constexpr uint32_t kNoString = 0xFFFFFFFF;

// The android attribute namespace.
extern const char16_t kAndroidNamespace[];  // http://schemas.android.com/apk/res/android

// dataType of a typed value.
enum XMLValueType : uint8_t {
  kValueNull = 0x00,
  kValueReference = 0x01,
  kValueAttribute = 0x02,
  kValueString = 0x03,
  kValueFloat = 0x04,
  kValueDimension = 0x05,
  kValueFraction = 0x06,
  kValueDynamicReference = 0x07,
  kValueIntDec = 0x10,
  kValueIntHex = 0x11,
  kValueBoolean = 0x12,
  kValueFirstColor = 0x1c,
  kValueLastColor = 0x1f,
};

// One attribute of an element: pool indices (kNoString for none), the typed
// value and the resource identifier its name maps to (0 when it has none).
struct XMLAttribute {
  uint32_t ns = kNoString;
  uint32_t name = kNoString;
  uint32_t rawValue = kNoString;
  uint8_t type = kValueNull;
  uint32_t data = 0;
  uint32_t resourceId = 0;
};

// One element, in document order. parent is the index of the enclosing
// element, -1 for one at the top (the root, and anything after it closes).
struct XMLElement {
  uint32_t ns = kNoString;
  uint32_t name = kNoString;
  int32_t parent = -1;
  uint32_t depth = 0;  // 0 at the top
  uint32_t lineNumber = 0;
  size_t offset = 0;  // of its start-of-element node
  size_t firstAttribute = 0;
  size_t attributeCount = 0;
};

class XMLDocument {
 public:
  // The pool views the document's own bytes: a document moves, it is not
  // copied.
  XMLDocument() = default;
  XMLDocument(const XMLDocument&) = delete;
  XMLDocument& operator=(const XMLDocument&) = delete;
  XMLDocument(XMLDocument&&) = default;
  XMLDocument& operator=(XMLDocument&&) = default;

  // What a load keeps of the elements: every one, or the root alone (for a
  // reader of the root's attributes). Either way every node is checked, so
  // the answer and its message are the same.
  enum class Keep { kAll, kRoot };

  // Reads the document (size bytes at data, copied). False when Android
  // would refuse it: no document header or one whose sizes do not fit, a
  // chunk or node whose header size or size does not fit where it stands, a
  // string pool whose tables run outside its chunk, an element whose
  // attributes run outside its node, or no element at all: Malformed, with a
  // few words and the values seen. On failure the document holds nothing.
  Status Load(const uint8_t* data, size_t size);
  // Load, taking the bytes instead of copying them.
  Status Load(std::vector<uint8_t>&& bytes);
  // Load over bytes the caller keeps, unchanged, for as long as the document
  // is used (neither copied nor taken), keeping the elements keep says.
  Status View(Span bytes, Keep keep);

  const std::vector<XMLElement>& Elements() const { return elements_; }
  // The first element, or null.
  const XMLElement* Root() const { return elements_.empty() ? nullptr : &elements_[0]; }
  // The elements whose parent is element index parent, in document order.
  std::vector<size_t> Children(size_t parent) const;
  const XMLAttribute* Attributes(const XMLElement& e) const {
    return e.attributeCount == 0 ? nullptr : &attributes_[e.firstAttribute];
  }

  // The pool's string at index: true with its UTF-16 units, false (out left
  // empty) for kNoString, an index past the pool, or a string Android cannot
  // read (its length or units outside the pool, bad UTF-8, a UTF-8 string
  // whose decoded length is not the one it declares).
  bool String(uint32_t index, std::u16string* out) const;
  // The same, empty when unreadable.
  std::u16string Text(uint32_t index) const;
  bool IsUTF8() const { return pool_.IsUTF8(); }
  uint32_t StringCount() const { return pool_.Count(); }

  // The first attribute of e whose namespace URI is uri (null: no namespace,
  // which is also what an index past the pool or an unreadable string names,
  // as in Android) and whose name is name; null when none.
  const XMLAttribute* FindAttribute(const XMLElement& e, const char16_t* uri, const char16_t* name) const;
  // The first attribute of e whose name maps to resourceId; null when none.
  const XMLAttribute* FindAttribute(const XMLElement& e, uint32_t resourceId) const;
  // An android attribute as Android's package reader finds it: by resource
  // identifier, or, when no attribute maps to it, the first attribute
  // without one named name in the android namespace (whatever its prefix).
  const XMLAttribute* FindAndroidAttribute(const XMLElement& e, uint32_t resourceId, const char16_t* name) const;

  // The string an attribute gives as text: its raw value when it has one,
  // otherwise its typed data when that is a string. False when neither.
  bool RawString(const XMLAttribute& a, std::u16string* out) const;

  // Whether the name of e (no namespace considered) is name.
  bool NameIs(const XMLElement& e, const char16_t* name) const;

 private:
  // Empties the document and answers Malformed with text.
  Status Fail(const std::string& text);
  // Reads the document at data_ (Load's work once the bytes are there).
  Status ReadDocument(Keep keep);
  void Clear();
  bool StringEquals(uint32_t index, const char16_t* text) const;
  // Whether the pool has a readable string at index.
  bool HasString(uint32_t index) const;

  std::vector<uint8_t> bytes_;  // the document's own copy, unless it views the caller's
  const uint8_t* data_ = nullptr;  // the document: bytes_.data(), or the caller's
  size_t size_ = 0;
  StringPool pool_;  // the last pool before the root, over data_
  std::vector<uint32_t> resourceIds_;
  std::vector<XMLElement> elements_;
  std::vector<XMLAttribute> attributes_;
};

// UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUTF8(const std::u16string& units);

}  // namespace apkinfo

#endif
