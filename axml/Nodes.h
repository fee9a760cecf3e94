// Readers of the document header and of the tree nodes of binary XML. Each
// works at the cursor's position and moves by the fixed sizes of the
// structures it knows, never by a node's size field. On failure each says
// where it leaves the cursor.
#ifndef APKINFO_AXML_NODES_H
#define APKINFO_AXML_NODES_H

#include <stdint.h>

#include "axml/ChunkCursor.h"
#include "axml/NamespaceTable.h"
#include "common/Bytes.h"

namespace apkinfo {

namespace axml {

constexpr uint16_t kDocumentType = 0x0003;
constexpr uint16_t kStartNamespaceType = 0x0100;
constexpr uint16_t kEndNamespaceType = 0x0101;
constexpr uint16_t kStartElementType = 0x0102;
constexpr uint16_t kEndElementType = 0x0103;
constexpr uint16_t kCharDataType = 0x0104;

constexpr uint16_t kDocumentHeaderSize = 8;
constexpr uint16_t kNodeHeaderSize = 16;
constexpr uint16_t kAttributeRecordSize = 20;
constexpr uint32_t kNoIndex = 0xFFFFFFFF;

struct NodeHeader {
  ChunkHeader chunk;
  uint32_t lineNumber = 0;
  uint32_t comment = 0;
};

struct NamespaceNode {
  NodeHeader header;
  uint32_t prefix = kNoIndex;
  uint32_t uri = kNoIndex;
};

struct StartElementNode {
  NodeHeader header;
  uint32_t ns = kNoIndex;
  uint32_t name = kNoIndex;
  uint16_t attributeStart = 0;
  uint16_t attributeSize = 0;
  uint16_t attributeCount = 0;
  uint16_t idIndex = 0;
  uint16_t classIndex = 0;
  uint16_t styleIndex = 0;
};

struct AttributeRecord {
  uint32_t ns = kNoIndex;
  uint32_t name = kNoIndex;
  uint32_t rawValue = kNoIndex;
  uint16_t valueSize = 0;
  uint8_t res0 = 0;
  uint8_t dataType = 0;
  uint32_t data = 0;
};

struct EndElementNode {
  NodeHeader header;
  uint32_t ns = kNoIndex;
  uint32_t name = kNoIndex;
};

// How the document header read: kOk only for type 0x0003 with headerSize 8
// (the size field is compared with nothing); the type is judged first.
enum class DocumentHeaderRead { kOk, kTooShort, kNotADocument, kHeaderSize };

// Reads 8 bytes into out and judges them. Fewer than 8 bytes: kTooShort, no
// move, out untouched.
[[nodiscard]] DocumentHeaderRead ReadDocumentHeader(ChunkCursor& cursor, ChunkHeader* out);

// Start of namespace: binds (prefix, uri) when both are free (bound tells
// whether it did) and queues the pair in every case. False: no move when the
// node header does not fit or the type is not 0x0100; after the node header
// when the extension does not fit.
bool ReadStartNamespace(ChunkCursor& cursor, NamespaceTable& table, NamespaceNode* out, bool* bound);

// End of namespace: consumed, nothing unbound. Failures as for the start.
bool ReadEndNamespace(ChunkCursor& cursor, NamespaceNode* out);

// Start of element up to its 20-byte extension; the attributes follow with
// ReadAttribute. False: no move when the node header does not fit or the type
// is not 0x0102; after the node header when the extension does not fit.
bool ReadStartElement(ChunkCursor& cursor, StartElementNode* out);

// One 20-byte attribute record; false (no move) when it does not fit.
bool ReadAttribute(ChunkCursor& cursor, AttributeRecord* out);

// The attribute record in the 20 bytes at p, which the caller has bounded
// (a view of several records read at once).
inline AttributeRecord ParseAttribute(const uint8_t* p) {
  AttributeRecord a;
  a.ns = bytes::LoadLE32(p);
  a.name = bytes::LoadLE32(p + 4);
  a.rawValue = bytes::LoadLE32(p + 8);
  a.valueSize = bytes::LoadLE16(p + 12);
  a.res0 = p[14];
  a.dataType = p[15];
  a.data = bytes::LoadLE32(p + 16);
  return a;
}

// End of element; the type is not checked. False: no move when the node
// header does not fit; after it when the extension does not fit.
bool ReadEndElement(ChunkCursor& cursor, EndElementNode* out);

// Character data, consumed. False: no move when the node header does not fit
// or the type is not 0x0104; after the node header when the 12-byte extension
// does not fit.
bool ReadCharData(ChunkCursor& cursor, NodeHeader* out);

}  // namespace axml

}  // namespace apkinfo

#endif
