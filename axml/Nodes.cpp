#include "axml/Nodes.h"

#include "common/Bytes.h"

namespace apkinfo {

namespace axml {

namespace {

// The 16-byte node header; a type other than expected (when one is given)
// fails, and every failure leaves the cursor where it was.
bool ReadNodeHeader(ChunkCursor& cursor, NodeHeader* out, bool checkType, uint16_t expected) {
  ChunkHeader chunk;
  if (!cursor.PeekHeader(&chunk) || cursor.Remaining() < kNodeHeaderSize) return false;
  if (checkType && chunk.type != expected) return false;
  uint8_t raw[kNodeHeaderSize];
  if (!cursor.Read(raw, sizeof raw)) return false;
  out->chunk = chunk;
  out->lineNumber = bytes::LoadLE32(raw + 8);
  out->comment = bytes::LoadLE32(raw + 12);
  return true;
}

bool ReadNamespaceNode(ChunkCursor& cursor, NamespaceNode* out, uint16_t type) {
  NodeHeader header;
  if (!ReadNodeHeader(cursor, &header, true, type)) return false;
  uint8_t ext[8];
  if (!cursor.Read(ext, sizeof ext)) return false;
  out->header = header;
  out->prefix = bytes::LoadLE32(ext);
  out->uri = bytes::LoadLE32(ext + 4);
  return true;
}

}  // namespace

DocumentHeaderRead ReadDocumentHeader(ChunkCursor& cursor, ChunkHeader* out) {
  uint8_t raw[8];
  if (!cursor.Read(raw, sizeof raw)) return DocumentHeaderRead::kTooShort;
  *out = ChunkCursor::ParseHeader(raw);
  if (out->type != kDocumentType) return DocumentHeaderRead::kNotADocument;
  if (out->headerSize != kDocumentHeaderSize) return DocumentHeaderRead::kHeaderSize;
  return DocumentHeaderRead::kOk;
}

bool ReadStartNamespace(ChunkCursor& cursor, NamespaceTable& table, NamespaceNode* out, bool* bound) {
  if (!ReadNamespaceNode(cursor, out, kStartNamespaceType)) return false;
  *bound = table.Add(out->prefix, out->uri);
  table.Queue(out->prefix, out->uri);
  return true;
}

bool ReadEndNamespace(ChunkCursor& cursor, NamespaceNode* out) {
  return ReadNamespaceNode(cursor, out, kEndNamespaceType);
}

bool ReadStartElement(ChunkCursor& cursor, StartElementNode* out) {
  NodeHeader header;
  if (!ReadNodeHeader(cursor, &header, true, kStartElementType)) return false;
  uint8_t ext[20];
  if (!cursor.Read(ext, sizeof ext)) return false;
  out->header = header;
  out->ns = bytes::LoadLE32(ext);
  out->name = bytes::LoadLE32(ext + 4);
  out->attributeStart = bytes::LoadLE16(ext + 8);
  out->attributeSize = bytes::LoadLE16(ext + 10);
  out->attributeCount = bytes::LoadLE16(ext + 12);
  out->idIndex = bytes::LoadLE16(ext + 14);
  out->classIndex = bytes::LoadLE16(ext + 16);
  out->styleIndex = bytes::LoadLE16(ext + 18);
  return true;
}

bool ReadAttribute(ChunkCursor& cursor, AttributeRecord* out) {
  const uint8_t* raw;
  if (!cursor.ReadView(kAttributeRecordSize, &raw)) return false;
  *out = ParseAttribute(raw);
  return true;
}

bool ReadEndElement(ChunkCursor& cursor, EndElementNode* out) {
  NodeHeader header;
  if (!ReadNodeHeader(cursor, &header, false, 0)) return false;
  uint8_t ext[8];
  if (!cursor.Read(ext, sizeof ext)) return false;
  out->header = header;
  out->ns = bytes::LoadLE32(ext);
  out->name = bytes::LoadLE32(ext + 4);
  return true;
}

bool ReadCharData(ChunkCursor& cursor, NodeHeader* out) {
  NodeHeader header;
  if (!ReadNodeHeader(cursor, &header, true, kCharDataType)) return false;
  uint8_t ext[12];
  if (!cursor.Read(ext, sizeof ext)) return false;
  *out = header;
  return true;
}

}  // namespace axml

}  // namespace apkinfo
