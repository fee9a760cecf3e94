/*
 * Decodes a binary XML document into UTF-16 text, handed to a TextConsumer in fragments, and
 * reports malformations to an optional sink. Both Decode forms end in DecodeText, which resets the
 * state and reads document header, string pool, optional resource map and nodes in that order,
 * each starting where the cursor was left. Walk gives each node to its handler, and output_ sets
 * how handlers work: kWrite emits text, kMeasure counts lengths, kCheck makes just the lookups
 * that reports depend on. The last two begin once the consumer is satisfied, the root has been
 * seen and a sink is present; PassQuietly then skips nodes that would give no report.
 */
#include "axml/BinaryXMLDecoder.h"

#include <algorithm>

#include "common/AnomalyCodes.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"

namespace apkinfo {

namespace {

const char16_t kXMLDeclaration[] = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const char16_t kPackageName[] = u"package";
// Enough for the longest number written, "-2147483648" with 11 units, and for the fixed words
// Literal copies.
const size_t kNumberUnits = 32;

// Keeps the whole text in a byte buffer, as little-endian units.
class BufferConsumer : public TextConsumer {
 public:
  explicit BufferConsumer(ByteBuffer* out) : out_(out) {}
  bool Append(const char16_t* units, size_t n) override {
    // Holds one fragment of the largest size; a longer run is refused whole and nothing of it is
    // appended.
    uint8_t bytes[2 * BinaryXMLDecoder::kFragmentUnits];
    if (n > BinaryXMLDecoder::kFragmentUnits) return false;
    for (size_t i = 0; i < n; ++i) bytes::StoreLE16(bytes + 2 * i, units[i]);
    return out_->append(bytes, 2 * n);
  }

 private:
  ByteBuffer* out_;
};

size_t UnitCount(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

bool SameText(const WideText& t, const char16_t* s) {
  size_t n = UnitCount(s, BinaryXMLDecoder::kFragmentUnits);
  // Lengths are compared first, so "package" does not match a longer name that begins with it.
  if (t.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (t.data()[i] != s[i]) return false;
  return true;
}

void Literal(WideText* out, const char16_t* text) { out->Assign(text, UnitCount(text, kNumberUnits)); }

// One of the numeric forms, in a buffer of 32 units.
void Number(WideText* out, const char16_t* format, FragmentArg arg) {
  char16_t buffer[kNumberUnits];
  size_t n = 0;
  // A value that cannot be formatted becomes an empty text.
  if (!FormatWide(buffer, kNumberUnits, format, &arg, 1, &n)) n = 0;
  out->Assign(buffer, n);
}

// Ends the decode's use of its tables and output on every return.
struct DecodeScope {
  // References to the decoder's own members: log_ points at a local of DecodeText, and out_ at an
  // object of the caller, so neither may stay set after the call.
  UTF16StringPool& strings;
  ResourceIdMap& resourceIds;
  TextConsumer*& out;
  AnomalyLog*& log;
  ~DecodeScope() {
    strings.Clear();
    resourceIds.Clear();
    out = nullptr;
    log = nullptr;
  }
};

}  // namespace

bool BinaryXMLDecoder::Decode(const uint8_t* data, size_t size, ByteBuffer* out, Diagnostics* diag) {
  BufferConsumer whole(out);
  // The buffer may already hold text. Its size is passed as the base, so that the recorded place
  // of the package value counts from the start of the buffer and not from this document.
  return DecodeText(data, size, out != nullptr ? &whole : nullptr, out != nullptr ? out->size() : 0, diag);
}

bool BinaryXMLDecoder::Decode(const uint8_t* data, size_t size, TextConsumer* out, Diagnostics* diag) {
  return DecodeText(data, size, out, 0, diag);
}

bool BinaryXMLDecoder::DecodeText(const uint8_t* data, size_t size, TextConsumer* out, size_t outBase,
                                  Diagnostics* diag) {
  AnomalyLog log(diag);
  cursor_.Reset(data, size);
  resourceIds_.Clear();
  strings_.Clear();
  namespaces_.Clear();
  out_ = out;
  outBase_ = outBase;
  written_ = 0;
  log_ = diag != nullptr ? &log : nullptr;
  rootSeen_ = false;
  rootPackageValue_ = kNoOffset;
  output_ = Output::kWrite;
  poolInside_ = false;
  checkedURIKnown_ = false;
  nodeOffset_ = 0;
  elementKnown_ = false;
  // Declared after log and therefore destroyed before it, so log_ is cleared while the object it
  // points to still exists.
  DecodeScope scope{strings_, resourceIds_, out_, log_};
  // Tested after the reset, so a call without output leaves nothing of an earlier decode behind,
  // such as its package position.
  if (out_ == nullptr) return false;
  const bool ok = DecodeDocument(data, size);
  // PoolText picks its kind of lookup by output_, so the reduced modes must not outlast the walk.
  output_ = Output::kWrite;
  // Done for failed decodes too, since their reports may also have been cut short.
  log.Flush();
  return ok;
}

bool BinaryXMLDecoder::DecodeDocument(const uint8_t* data, size_t size) {
  if (!ReadDocumentChunk(size)) return false;
  // Written before anything else is read, so it stands even when the pool
  // turns out unreadable.
  Emit(kXMLDeclaration, UnitCount(kXMLDeclaration, kFragmentUnits));
  if (!ReadPool(data, size) || !ReadResourceMap()) return false;
  // From here on the decode succeeds however the body ends: damage in a node shortens the text but
  // does not make the result false.
  Walk();
  return true;
}

bool BinaryXMLDecoder::ReadDocumentChunk(size_t size) {
  ChunkHeader doc;
  const axml::DocumentHeaderRead read = axml::ReadDocumentHeader(cursor_, &doc);
  if (log_) ReportDocumentHeader(read, doc, size);
  return read == axml::DocumentHeaderRead::kOk;
}

void BinaryXMLDecoder::ReportDocumentHeader(axml::DocumentHeaderRead read, const ChunkHeader& doc, size_t size) {
  // A size field that disagrees with the real size is reported and the decode goes on; the other
  // three results end it in ReadDocumentChunk.
  switch (read) {
    case axml::DocumentHeaderRead::kOk:
      if (doc.size != size)
        log_->Report(anomaly::kAxmlDocumentSize, "offset 0x0 document",
                     AnomalyText("size field %u, document %zu bytes", doc.size, size));
      break;
    case axml::DocumentHeaderRead::kTooShort:
      log_->Report(anomaly::kAxmlBadDocumentHeader, "offset 0x0", AnomalyText("only %zu bytes", size));
      break;
    case axml::DocumentHeaderRead::kNotADocument:
      log_->Report(anomaly::kAxmlBadDocumentHeader, "offset 0x0", AnomalyText("type 0x%04x, not 0x0003", doc.type));
      break;
    case axml::DocumentHeaderRead::kHeaderSize:
      log_->Report(anomaly::kAxmlHeaderSize, "offset 0x0 document",
                   AnomalyText("headerSize %u, usual 8", static_cast<unsigned>(doc.headerSize)));
      break;
  }
}

bool BinaryXMLDecoder::ReadPool(const uint8_t* data, size_t size) {
  // Taken before Read moves the cursor, as the reports name the place where the pool begins.
  const size_t poolOffset = cursor_.Position();
  const UTF16StringPool::ReadStatus read = strings_.Read(cursor_);
  if (log_) ReportPool(read, data, size, poolOffset);
  return read == UTF16StringPool::ReadStatus::kOk;
}

void BinaryXMLDecoder::ReportPool(UTF16StringPool::ReadStatus read, const uint8_t* data, size_t size,
                                  size_t poolOffset) {
  // Formatted only for a report: most pools make none.
  const auto where = [poolOffset] { return AnomalyText("offset 0x%zx string pool", poolOffset); };
  // Past a short header the pool's 28 bytes are there to quote.
  switch (read) {
    // The pool was read in spite of these oddities; they are reported and the decode continues.
    case UTF16StringPool::ReadStatus::kOk: {
      const StringPoolHeader& h = strings_.header();
      if (h.headerSize != UTF16StringPool::kHeaderBytes)
        log_->Report(anomaly::kAxmlHeaderSize, where(),
                     AnomalyText("headerSize %u, usual 28", static_cast<unsigned>(h.headerSize)));
      if (h.flags & UTF16StringPool::kUTF8Flag)
        log_->Report(anomaly::kAxmlUtf8Pool, where(), "UTF-8 flag 0x100 set; strings read as UTF-16");
      if (h.sizeOutside)
        log_->Report(anomaly::kAxmlPoolSizeOutside, where(),
                     AnomalyText("size %u from 0x%zx passes the end at 0x%zx", h.size, poolOffset, size));
      break;
    }
    case UTF16StringPool::ReadStatus::kHeaderTooShort:
      log_->Report(anomaly::kAxmlBadStringPool, where(), AnomalyText("%zu bytes left, header needs 28", size - poolOffset));
      break;
    case UTF16StringPool::ReadStatus::kWrongType:
      log_->Report(anomaly::kAxmlBadStringPool, where(),
                   AnomalyText("type 0x%04x, not 0x0001", ChunkCursor::ParseHeader(data + poolOffset).type));
      break;
    case UTF16StringPool::ReadStatus::kOffsetsPastEnd:
      // The count is taken from the raw bytes, 8 into the pool's header, after its type, header
      // size and size.
      log_->Report(anomaly::kAxmlBadStringPool, where(),
                   AnomalyText("%u offsets do not fit in %zu bytes", bytes::LoadLE32(data + poolOffset + 8),
                               cursor_.Remaining()));
      break;
  }
}

bool BinaryXMLDecoder::ReadResourceMap() {
  ChunkHeader next;
  // A document that ends with its pool fails here, after the XML declaration has been written.
  if (!cursor_.PeekHeader(&next)) {
    if (log_)
      log_->Report(anomaly::kAxmlNoBody, AnomalyText("offset 0x%zx", cursor_.Position()),
                   AnomalyText("%zu bytes after the string pool", cursor_.Remaining()));
    return false;
  }
  // The map is optional: any other chunk begins the body.
  if (next.type != ResourceIdMap::kChunkType) return true;
  // Kept for the reports, because reading the map moves the cursor.
  const size_t mapOffset = cursor_.Position();
  // The header is there (peeked): only the identifiers can fall short.
  const bool read = resourceIds_.Read(cursor_) == ResourceIdMap::ReadStatus::kOk;
  if (log_) {
    const auto where = [mapOffset] { return AnomalyText("offset 0x%zx resource map", mapOffset); };
    if (next.headerSize != 8)
      log_->Report(anomaly::kAxmlHeaderSize, where(),
                   AnomalyText("headerSize %u, usual 8", static_cast<unsigned>(next.headerSize)));
    if (!read)
      log_->Report(anomaly::kAxmlBadResourceMap, where(),
                   AnomalyText("size %u, headerSize %u: identifiers run past the end", next.size,
                               static_cast<unsigned>(next.headerSize)));
  }
  return read;
}

void BinaryXMLDecoder::Walk() {
  while (cursor_.Remaining() > 0) {
    // PassQuietly tests indexes and not where strings lie, so it may run only when the survey
    // found every pool string inside the document. It stops before the first node that might need
    // a report, which the code below then handles.
    if (poolInside_ && output_ == Output::kCheck) {
      PassQuietly();
      // The skip can reach the end of the document; going on would report trailing bytes where
      // there are none.
      if (cursor_.Remaining() == 0) return;
    }
    ChunkHeader h;
    if (!cursor_.PeekHeader(&h)) {
      if (log_)
        log_->Report(anomaly::kAxmlTrailingBytes, AnomalyText("offset 0x%zx", cursor_.Position()),
                     AnomalyText("%zu bytes, too few for a node", cursor_.Remaining()));
      return;
    }
    // Handlers answer kGoOn even for a node that does not fit. It is the comparison with this
    // position that ends the walk when the failed read consumed nothing, and that keeps it from
    // looping.
    const size_t at = cursor_.Position();
    nodeOffset_ = at;
    Step step;
    switch (h.type) {
      case axml::kStartNamespaceType:
        step = OnStartNamespace();
        break;
      case axml::kEndNamespaceType:
        step = OnEndNamespace();
        break;
      case axml::kStartElementType:
        step = OnStartElement();
        break;
      case axml::kEndElementType:
        step = OnEndElement();
        break;
      case axml::kCharDataType:
        step = OnCharData();
        break;
      // An unknown chunk ends the walk; its size field is not used to step over it.
      default:
        if (log_)
          log_->Report(anomaly::kAxmlUnknownChunk, AnomalyText("offset 0x%zx", at),
                       AnomalyText("type 0x%04x", static_cast<unsigned>(h.type)));
        step = kStuck;
        break;
    }
    // Nothing after this point can be told apart from noise: end with the
    // text so far, which keeps every field written before the damage.
    if (step == kStuck || cursor_.Position() == at) {
      if (log_)
        log_->Report(anomaly::kAxmlWalkStopped, AnomalyText("offset 0x%zx", cursor_.Position()),
                     AnomalyText("no way forward; %zu bytes left unread", cursor_.Remaining()));
      return;
    }
    // The rest of the text cannot change the result; a consumer that has seen
    // what it needs is spared it. When anomalies are being gathered the walk
    // goes on past the root element without writing the text: the lookups
    // and the fragments' lengths are all its reports depend on, and where no
    // pool string is long enough to fill a fragment not even the lengths are.
    if (output_ == Output::kWrite && out_->Satisfied()) {
      // Without a sink nothing is left to gain from the remaining nodes.
      if (log_ == nullptr) return;
      // Until the root has been handled the walk keeps writing, since the place of its package
      // value is found from text really emitted.
      if (rootSeen_) {
        const UTF16StringPool::Survey pool = strings_.Surveyed();
        // kCheck assumes that no fragment can be too long; with longer strings in the pool that
        // has to be measured, since a dropped fragment is reported.
        output_ = pool.longest <= kShortString ? Output::kCheck : Output::kMeasure;
        // Every string lies in the document: a lookup can fail only by its index.
        poolInside_ = pool.allInside;
      }
    }
  }
}

BinaryXMLDecoder::Step BinaryXMLDecoder::OnStartNamespace() {
  axml::NamespaceNode node;
  bool bound = false;
  if (!axml::ReadStartNamespace(cursor_, namespaces_, &node, &bound)) {
    ReportTruncated("start of namespace");
    return kGoOn;
  }
  if (log_) {
    // Keeps Where() from naming the element of an earlier node in this node's reports.
    elementKnown_ = false;
    CheckNodeHeader(node.header.chunk);
    if (!bound) {
      WideText prefix, uri;
      // Looked up straight from the pool: through PoolText, a walk that no longer writes would get
      // a length or nothing in place of the characters.
      strings_.Lookup(node.prefix, &prefix, kFragmentUnits - 1);
      strings_.Lookup(node.uri, &uri, kFragmentUnits - 1);
      uint32_t heldURI = 0;
      std::string detail = "xmlns:" + AnomalyText(prefix) + "=\"" + AnomalyText(uri) + "\" ignored: ";
      // A binding is turned down for its prefix or its URI; if the prefix has none yet, the URI
      // must be the one taken.
      detail += namespaces_.FindURI(node.prefix, &heldURI) ? "prefix already bound" : "URI already bound";
      log_->Report(anomaly::kAxmlNamespaceRebinding, Where(), detail);
    }
  }
  return kGoOn;
}

BinaryXMLDecoder::Step BinaryXMLDecoder::OnEndNamespace() {
  axml::NamespaceNode node;
  if (!axml::ReadEndNamespace(cursor_, &node)) {
    ReportTruncated("end of namespace");
    return kGoOn;
  }
  if (log_) {
    elementKnown_ = false;
    CheckNodeHeader(node.header.chunk);
  }
  return kGoOn;
}

BinaryXMLDecoder::Step BinaryXMLDecoder::OnStartElement() {
  axml::StartElementNode node;
  if (!axml::ReadStartElement(cursor_, &node)) {
    ReportTruncated("start of element");
    return kGoOn;
  }
  if (output_ == Output::kCheck) return CheckStartElement(node);
  // Decided after the node was read, so a truncated start element does not count as the root.
  const bool root = !rootSeen_;
  rootSeen_ = true;

  WideText name;
  // Off while the name itself is looked up: a report about a bad name must not try to quote that
  // name. It is switched on right after, for the reports on the rest of the element.
  elementKnown_ = false;
  Text(node.name, &name, "element name");
  if (log_) {
    elementKnown_ = true;
    elementIsEnd_ = false;
    elementName_ = node.name;
    CheckNodeHeader(node.header.chunk);
    if (node.attributeStart != axml::kAttributeRecordSize || node.attributeSize != axml::kAttributeRecordSize)
      ReportAttributeLayout(node);
  }
  // The result is ignored on purpose: each fragment stands alone, so one that is left out does not
  // keep the following ones from being written.
  AppendFragment(u"<%s ", {FragmentArg::Text(name)});

  // Namespace declarations come as nodes of their own ahead of an element. They wait in the table
  // and are written once, inside the first start tag that follows.
  if (namespaces_.HasPending()) {
    WideText prefix, uri;
    for (const NamespaceTable::Binding& b : namespaces_.TakePending()) {
      Text(b.first, &prefix, "namespace prefix");
      Text(b.second, &uri, "namespace URI");
      AppendFragment(u" xmlns:%s=\"%s\" ", {FragmentArg::Text(prefix), FragmentArg::Text(uri)});
    }
  }

  WideText attrName, value, prefix;
  // Records are read from directly behind the node's fixed part, whatever attributeStart and
  // attributeSize claim.
  for (uint16_t i = 0; i < node.attributeCount; ++i) {
    axml::AttributeRecord a;
    if (!axml::ReadAttribute(cursor_, &a)) {
      ReportAttributeTruncated(i, node.attributeCount);
      // What follows a cut record cannot be placed, so the walk ends here with the tag left open.
      return kStuck;
    }
    Text(a.name, &attrName, "attribute name");
    ValueLookup looked;
    FormatValueInternal(a.dataType, a.data, &value, kFragmentUnits - 1, &looked);
    // The value may have come through the resource map, so the report uses the pool index the
    // lookup really tried and not the attribute's data.
    if (looked.status != StringStatus::kOk) ReportString(looked.status, looked.index, "attribute value");
    if (a.ns == axml::kNoIndex) {
      // Byte position of the fragment, taken before AppendFragment advances written_. With before
      // = 80 and the fragment beginning with a space, package and =", the value starts 1 + 7 + 2 =
      // 10 units later, at byte 100.
      const size_t before = outBase_ + written_;
      // The first attribute named package without a namespace on the root counts, provided its
      // fragment was written; one that was dropped has no place to record.
      if (AppendFragment(u" %s=\"%s\" ", {FragmentArg::Text(attrName), FragmentArg::Text(value)}) && root &&
          rootPackageValue_ == kNoOffset && SameText(attrName, kPackageName))
        rootPackageValue_ = before + 2 * (1 + attrName.size() + 2);
    } else {
      uint32_t prefixIndex = 0;
      if (namespaces_.FindPrefix(a.ns, &prefixIndex)) {
        Text(prefixIndex, &prefix, "attribute prefix");
      } else {
        // prefix may still hold the last attribute's. An unbound namespace leaves it empty, and
        // the attribute is written as " :name="value" ".
        prefix.Clear();
        ReportUnboundNamespace(a);
      }
      AppendFragment(u" %s:%s=\"%s\" ",
                     {FragmentArg::Text(prefix), FragmentArg::Text(attrName), FragmentArg::Text(value)});
    }
  }
  AppendFragment(u">", {});
  return kGoOn;
}

// OnStartElement's reports in the same order, for a walk that writes no text
// (checking: past the root, with a sink): a fragment cannot be dropped.
BinaryXMLDecoder::Step BinaryXMLDecoder::CheckStartElement(const axml::StartElementNode& node) {
  // Keep this in step with OnStartElement: a lookup added or moved there changes its reports, and
  // this walk has to give the same ones.
  CheckElement(node.name, false, node.header.chunk);
  if (node.attributeStart != axml::kAttributeRecordSize || node.attributeSize != axml::kAttributeRecordSize)
    ReportAttributeLayout(node);
  if (namespaces_.HasPending()) {
    for (const NamespaceTable::Binding& b : namespaces_.TakePending()) {
      CheckString(b.first, "namespace prefix");
      CheckString(b.second, "namespace URI");
    }
  }
  // The records that are there, in one view; the first one missing stops
  // the walk as a failed read of it does in the writing walk.
  const size_t whole = std::min<size_t>(node.attributeCount, cursor_.Remaining() / axml::kAttributeRecordSize);
  // With 5 attributes declared and 70 bytes left, whole is min(5, 70 / 20) = 3. Three records are
  // checked, then attribute 3, counted from 0, is reported as cut with 10 bytes left.
  const uint8_t* records = nullptr;
  if (whole > 0 && !cursor_.ReadView(whole * axml::kAttributeRecordSize, &records)) return kStuck;
  for (size_t i = 0; i < whole; ++i) {
    const axml::AttributeRecord a = axml::ParseAttribute(records + i * axml::kAttributeRecordSize);
    CheckString(a.name, "attribute name");
    uint32_t value = 0;
    if (ValueString(a, &value)) CheckString(value, "attribute value");
    // Attributes without a namespace have no prefix to look up.
    if (a.ns == axml::kNoIndex) continue;
    uint32_t prefixIndex = 0;
    if (PrefixOf(a.ns, &prefixIndex))
      CheckString(prefixIndex, "attribute prefix");
    else
      ReportUnboundNamespace(a);
  }
  if (whole < node.attributeCount) {
    ReportAttributeTruncated(static_cast<uint16_t>(whole), node.attributeCount);
    return kStuck;
  }
  return kGoOn;
}

// Moves the cursor over start and end elements that would give no report, reading their fields
// straight from the bytes. Its tests restate those of CheckStartElement and the checking branch of
// OnEndElement, so a report added there needs a test here, or it is lost for the nodes skipped.
// Leaving the loop is not an error: p then stands at a node Walk examines in full.
void BinaryXMLDecoder::PassQuietly() {
  const uint32_t pooled = strings_.count();
  // An end of element: node header, namespace, name.
  constexpr size_t kEndBytes = axml::kNodeHeaderSize + 8;
  // A start: node header and the 20-byte extension (namespace, name,
  // attribute start, size and count, then the id, class and style indexes).
  constexpr size_t kStartBytes = axml::kNodeHeaderSize + 20;
  // Queued declarations stay queued until a start element takes them, which
  // this loop leaves to the walk.
  const bool pending = namespaces_.HasPending();
  // Plain pointers into the document; the cursor itself stays where it is until the final Seek.
  const uint8_t* const begin = cursor_.Begin();
  const uint8_t* const end = begin + cursor_.Size();
  const uint8_t* p = begin + cursor_.Position();
  // An end element is the smaller of the two nodes, 16 + 8 = 24 bytes, so this much must be there
  // in either case. A header size other than 16 is left to Walk, which reports it.
  while (static_cast<size_t>(end - p) >= kEndBytes && bytes::LoadLE16(p + 2) == axml::kNodeHeaderSize) {
    const uint16_t type = bytes::LoadLE16(p);
    if (type == axml::kEndElementType) {
      // The name index stands behind the 16-byte node header and the 4-byte namespace index. One
      // at or past the pool's count would be reported.
      if (bytes::LoadLE32(p + 20) >= pooled) break;
      p += kEndBytes;
      continue;
    }
    // Also left to Walk are elements that must take queued namespace declarations, and those whose
    // attribute start or size, at 24 and 26, is not 20.
    if (type != axml::kStartElementType || pending || static_cast<size_t>(end - p) < kStartBytes ||
        bytes::LoadLE32(p + 20) >= pooled || bytes::LoadLE16(p + 24) != axml::kAttributeRecordSize ||
        bytes::LoadLE16(p + 26) != axml::kAttributeRecordSize)
      break;
    // Three attributes give 36 + 3 * 20 = 96 bytes. The 16-bit count is widened first; at most it
    // adds 65,535 * 20 bytes.
    const size_t total = kStartBytes + size_t{bytes::LoadLE16(p + 28)} * axml::kAttributeRecordSize;
    if (static_cast<size_t>(end - p) < total) break;
    bool quiet = true;
    for (const uint8_t* r = p + kStartBytes; quiet && r != p + total; r += axml::kAttributeRecordSize) {
      const axml::AttributeRecord a = axml::ParseAttribute(r);
      uint32_t value = 0;
      uint32_t prefixIndex = 0;
      // Quiet means that the name, the value if it refers to the pool, and the prefix if there is
      // a namespace all have an index the pool holds. A namespace without a prefix is not quiet,
      // as it is reported.
      quiet = a.name < pooled && !(ValueString(a, &value) && value >= pooled) &&
              (a.ns == axml::kNoIndex || (PrefixOf(a.ns, &prefixIndex) && prefixIndex < pooled));
    }
    if (!quiet) break;
    p += total;
  }
  // Within the document: every step above was bounded by its end.
  static_cast<void>(cursor_.Seek(static_cast<size_t>(p - begin)));
}

// Tells which pool string a value refers to, if any, and must follow the same two cases of
// FormatValueInternal. Type 0x03 carries the index itself; type 0x02 carries a resource identifier
// whose position in the resource map is the index.
bool BinaryXMLDecoder::ValueString(const axml::AttributeRecord& a, uint32_t* index) const {
  if (a.dataType == 0x03) {
    *index = a.data;
    return true;
  }
  if (a.dataType != 0x02) return false;
  const int32_t position = resourceIds_.Find(static_cast<int32_t>(a.data));
  // An identifier missing from the map leads to no string lookup and therefore to no report.
  if (position < 0) return false;
  *index = static_cast<uint32_t>(position);
  return true;
}

// Remembers the last namespace found, so a run of attributes sharing it costs one search. The
// answer holds for the whole decode: a second binding of a prefix or URI is ignored, and
// OnEndNamespace removes none. Failures are not remembered, since a later node may still bind the
// namespace.
bool BinaryXMLDecoder::PrefixOf(uint32_t ns, uint32_t* prefix) {
  if (!(checkedURIKnown_ && ns == checkedURI_)) {
    if (!namespaces_.FindPrefix(ns, &checkedPrefix_)) return false;
    checkedURIKnown_ = true;
    checkedURI_ = ns;
  }
  *prefix = checkedPrefix_;
  return true;
}

BinaryXMLDecoder::Step BinaryXMLDecoder::OnEndElement() {
  axml::EndElementNode node;
  if (!axml::ReadEndElement(cursor_, &node)) {
    ReportTruncated("end of element");
    return kGoOn;
  }
  if (output_ == Output::kCheck) {
    CheckElement(node.name, true, node.header.chunk);
    return kGoOn;
  }
  // The name comes from the end node itself. No stack of open elements is kept, so a document with
  // unbalanced nodes gives unbalanced tags.
  WideText name;
  elementKnown_ = false;
  Text(node.name, &name, "end element name");
  if (log_) {
    elementKnown_ = true;
    elementIsEnd_ = true;
    elementName_ = node.name;
    CheckNodeHeader(node.header.chunk);
  }
  AppendFragment(u"</%s>", {FragmentArg::Text(name)});
  return kGoOn;
}

// Character data is stepped over and its header checked, but none of it enters the text.
BinaryXMLDecoder::Step BinaryXMLDecoder::OnCharData() {
  axml::NodeHeader header;
  if (!axml::ReadCharData(cursor_, &header)) {
    ReportTruncated("character data");
    return kGoOn;
  }
  if (log_) {
    elementKnown_ = false;
    CheckNodeHeader(header.chunk);
  }
  return kGoOn;
}

bool BinaryXMLDecoder::AppendFragment(const char16_t* format, std::initializer_list<FragmentArg> args) {
  if (out_ == nullptr) return false;
  char16_t text[kFragmentUnits];
  size_t n = 0;
  // Checking is chosen when the pool's strings are too short to fill a fragment, so each one
  // counts as written.
  if (output_ == Output::kCheck) return true;
  // Without a buffer FormatWide just counts the units, under the same limit, so measuring drops
  // the same fragments as writing. One that is too long is left out whole, not cut.
  if (!FormatWide(output_ == Output::kMeasure ? nullptr : text, kFragmentUnits, format, args.begin(), args.size(),
                  &n)) {
    if (log_) log_->Report(anomaly::kAxmlFragmentDropped, Where(), "fragment longer than 1023 units left out");
    return false;
  }
  if (output_ == Output::kMeasure) {
    // The consumer is satisfied: it takes every fragment and keeps none.
    written_ += 2 * n;
    return true;
  }
  return Emit(text, n);
}

bool BinaryXMLDecoder::Emit(const char16_t* units, size_t n) {
  // Text the consumer refuses is not counted, so written_ stays equal to the bytes accepted, two
  // per unit: the XML declaration's 38 units make 76.
  if (!out_->Append(units, n)) return false;
  written_ += 2 * n;
  return true;
}

// False has one cause, a type 0x02 identifier missing from the resource map; unknown types give an
// empty text and true. A failed string lookup is told through lookup alone. As examples, type 0x01
// with 0x7f010001 gives "@7f010001", and type 0x10 with 0xffffffff gives "-1".
bool BinaryXMLDecoder::FormatValueInternal(uint8_t dataType, uint32_t data, WideText* out, size_t limit,
                                           ValueLookup* lookup) const {
  ValueLookup looked;
  bool found = true;
  switch (dataType) {
    case 0x01:
      Number(out, u"@%8.8x", FragmentArg::Unsigned(data));
      break;
    case 0x02: {
      out->Clear();
      const int32_t position = resourceIds_.Find(static_cast<int32_t>(data));
      if (position < 0)
        found = false;
      else
        looked = {PoolText(static_cast<uint32_t>(position), out, limit), static_cast<uint32_t>(position)};
      break;
    }
    case 0x03:
      out->Clear();
      looked = {PoolText(data, out, limit), data};
      break;
    case 0x04:
      Number(out, u"f@%8.8x", FragmentArg::Unsigned(data));
      break;
    case 0x05:
      Literal(out, u"DIMENSION");
      break;
    case 0x06:
      // The format's own spelling: searched text may depend on it.
      Literal(out, u"FARACTION");
      break;
    case 0x10:
      Number(out, u"%d", FragmentArg::Signed(static_cast<int32_t>(data)));
      break;
    case 0x11:
      Number(out, u"0x%8.8x", FragmentArg::Unsigned(data));
      break;
    case 0x12:
      // Any data other than 0 counts as true, not just 1 or all bits set.
      Literal(out, data != 0 ? u"true" : u"false");
      break;
    case 0x1C:
      Literal(out, u"ARGB");
      break;
    case 0x1D:
      Literal(out, u"RGB8");
      break;
    case 0x1E:
      Literal(out, u"ARGB4");
      break;
    case 0x1F:
      Literal(out, u"RGB4");
      break;
    default:
      out->Clear();
      break;
  }
  if (lookup != nullptr) *lookup = looked;
  return found;
}

StringStatus BinaryXMLDecoder::PoolText(uint32_t index, WideText* out, size_t limit) const {
  // One lookup at three costs: the characters when writing, the status alone when checking, and
  // the length when measuring.
  if (output_ == Output::kWrite) return strings_.Lookup(index, out, limit);
  if (output_ == Output::kCheck) return strings_.Check(index);
  size_t n = 0;
  const StringStatus status = strings_.Measure(index, limit, &n);
  // The text gets its length without its characters, which is all FormatWide needs for counting.
  // With no such index, out stays as the caller cleared it.
  if (status != StringStatus::kNoSuchIndex) out->SetLengthOnly(n);
  return status;
}

void BinaryXMLDecoder::Text(uint32_t index, WideText* out, const char* role) {
  // Cleared first because callers reuse one WideText for many attributes. A failed lookup is
  // reported but does not stop the walk.
  out->Clear();
  const StringStatus status = PoolText(index, out, kFragmentUnits - 1);
  if (status != StringStatus::kOk) ReportString(status, index, role);
}

void BinaryXMLDecoder::CheckElement(uint32_t name, bool end, const ChunkHeader& header) {
  // The same order as in the writing handlers: the name is looked up before the element counts as
  // known, so the reports come out with the same places.
  elementKnown_ = false;
  CheckString(name, end ? "end element name" : "element name");
  elementKnown_ = true;
  elementIsEnd_ = end;
  elementName_ = name;
  CheckNodeHeader(header);
}

void BinaryXMLDecoder::ReportAttributeLayout(const axml::StartElementNode& node) {
  // Uses log_ untested: OnStartElement calls this under its own test, and CheckStartElement runs
  // only when there is a sink.
  log_->Report(anomaly::kAxmlAttributeLayout, Where(),
               AnomalyText("attributeStart %u, attributeSize %u; records read as 20 bytes from 20",
                           static_cast<unsigned>(node.attributeStart), static_cast<unsigned>(node.attributeSize)));
}

void BinaryXMLDecoder::ReportAttributeTruncated(uint16_t i, uint16_t count) {
  if (log_)
    log_->Report(anomaly::kAxmlAttributeTruncated, Where(),
                 AnomalyText("attribute %u of %u: %zu bytes left, record needs 20", static_cast<unsigned>(i),
                             static_cast<unsigned>(count), cursor_.Remaining()));
}

void BinaryXMLDecoder::ReportUnboundNamespace(const axml::AttributeRecord& a) {
  if (!log_) return;
  WideText name;  // looked up again: a walk that does not write keeps no text
  strings_.Lookup(a.name, &name, kFragmentUnits - 1);
  log_->Report(anomaly::kAxmlUnboundNamespace, Where(),
               AnomalyText("attribute %s: namespace %u has no prefix", AnomalyText(name).c_str(), a.ns));
}

void BinaryXMLDecoder::ReportString(StringStatus status, uint32_t index, const char* role) {
  if (!log_) return;
  switch (status) {
    case StringStatus::kOk:
      return;
    case StringStatus::kNoSuchIndex:
      log_->Report(anomaly::kAxmlStringIndexOutOfRange, Where(),
                   AnomalyText("%s: index %u, pool holds %u", role, index, strings_.count()));
      return;
    case StringStatus::kOffsetOutside:
      log_->Report(anomaly::kAxmlStringOffsetOutOfRange, Where(),
                   AnomalyText("%s: string %u starts outside the document", role, index));
      return;
    case StringStatus::kUnitsPastEnd:
      log_->Report(anomaly::kAxmlStringOffsetOutOfRange, Where(),
                   AnomalyText("%s: string %u runs past the end of the document", role, index));
      return;
  }
}

void BinaryXMLDecoder::CheckNodeHeader(const ChunkHeader& header) {
  // Callers make sure that log_ is set.
  if (header.headerSize != axml::kNodeHeaderSize)
    log_->Report(anomaly::kAxmlHeaderSize, Where(),
                 AnomalyText("node type 0x%04x: headerSize %u, usual 16", static_cast<unsigned>(header.type),
                             static_cast<unsigned>(header.headerSize)));
}

void BinaryXMLDecoder::ReportTruncated(const char* node) {
  // Gives the offset alone and not Where(), because elementKnown_ may still describe the node
  // before this one. The bytes left are counted from the node's start, whatever the failed read
  // did to the cursor.
  if (log_)
    log_->Report(anomaly::kAxmlNodeTruncated, AnomalyText("offset 0x%zx", nodeOffset_),
                 AnomalyText("%s does not fit in the %zu bytes left", node, cursor_.Size() - nodeOffset_));
}

std::string BinaryXMLDecoder::Where() const {
  // Builds for example "offset 0x1a4 element /activity" for an end element. The name is looked up
  // anew for each report, so nodes without reports do not pay for keeping it.
  std::string where = AnomalyText("offset 0x%zx", nodeOffset_);
  if (elementKnown_) {
    // The same text the element's fragment was written with.
    WideText name;
    strings_.Lookup(elementName_, &name, kFragmentUnits - 1);
    const std::string element = (elementIsEnd_ ? "/" : "") + AnomalyText(name);
    if (!element.empty()) where += " element " + element;
  }
  return where;
}

}  // namespace apkinfo
