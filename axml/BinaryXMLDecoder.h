// Renders a compiled Android binary XML document as XML text: UTF-16
// little-endian, no byte order mark, no line breaks, no escaping, every
// element with its namespace declarations and attributes, every end tag.
// The text exists to be searched for manifest fields, so its form is fixed
// to the unit: each fragment keeps its spaces exactly.
#ifndef APKINFO_AXML_BINARYXMLDECODER_H
#define APKINFO_AXML_BINARYXMLDECODER_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>

#include "axml/AnomalyLog.h"
#include "axml/ChunkCursor.h"
#include "axml/Fragment.h"
#include "axml/NamespaceTable.h"
#include "axml/Nodes.h"
#include "axml/ResourceIdMap.h"
#include "axml/UTF16StringPool.h"
#include "axml/TextConsumer.h"
#include "axml/WideText.h"

namespace apkinfo {

class ByteBuffer;
class Diagnostics;

class BinaryXMLDecoder {
 public:
  // A fragment holds at most kFragmentUnits - 1 units; a longer one is
  // dropped whole, never cut.
  static constexpr size_t kFragmentUnits = 1024;
  static constexpr size_t kNoOffset = static_cast<size_t>(-1);

  BinaryXMLDecoder() = default;
  BinaryXMLDecoder(const BinaryXMLDecoder&) = delete;
  BinaryXMLDecoder& operator=(const BinaryXMLDecoder&) = delete;

  // Appends the text of the document (size bytes at data, read only during
  // the call) to out. False when the document header is bad (nothing
  // appended), or the string pool or the chunk after it is unreadable (only
  // the XML declaration appended). Damage in the body ends the walk with
  // true and the text written so far. diag, when given, receives the
  // anomalies met, as "axml.*" codes; the result does not depend on it.
  bool Decode(const uint8_t* data, size_t size, ByteBuffer* out, Diagnostics* diag = nullptr);

  // The same walk, delivering the text to out fragment by fragment. Once out
  // is satisfied the walk ends early, unless diag is given (the anomalies
  // are then gathered to the end); the result is the same either way, since
  // nothing after the string pool and resource map changes it.
  bool Decode(const uint8_t* data, size_t size, TextConsumer* out, Diagnostics* diag = nullptr);

  // Formats one fragment and appends it to the current decode's output.
  // False, with nothing appended, when the fragment needs more than 1023
  // units, when the buffer cannot grow, or outside a decode.
  bool AppendFragment(const char16_t* format, std::initializer_list<FragmentArg> args);

  // The text of an attribute value of dataType and data, keeping at most
  // limit units of a pool string. False only for an attribute reference that
  // the resource-identifier map lacks; out is then empty.
  bool FormatValue(uint8_t dataType, uint32_t data, WideText* out,
                   size_t limit = UTF16StringPool::kWholeString) const {
    return FormatValueInternal(dataType, data, out, limit, nullptr);
  }

  // Where, in bytes from the start of the last decode's output (a
  // ByteBuffer's first byte, a consumer's first unit), the value of the root
  // element's own package attribute (no namespace, named "package") begins;
  // kNoOffset when that attribute was not written.
  size_t RootPackageValueOffset() const { return rootPackageValue_; }

  // The bindings of the last decode; they stay until the next one.
  const NamespaceTable& namespaces() const { return namespaces_; }

 private:
  enum Step { kGoOn, kStuck };
  enum class Output { kWrite, kMeasure, kCheck };
  // A fragment holds at most three pool texts, other values of at most 11
  // units and 10 units of its own: with no pool string longer than this
  // none can need more than kFragmentUnits - 1 units.
  static constexpr size_t kShortString = (kFragmentUnits - 1 - 10) / 3;

  // Which pool string a value came from, and how its lookup went.
  struct ValueLookup {
    StringStatus status = StringStatus::kOk;
    uint32_t index = 0;
  };

  bool FormatValueInternal(uint8_t dataType, uint32_t data, WideText* out, size_t limit,
                           ValueLookup* lookup) const;
  bool DecodeText(const uint8_t* data, size_t size, TextConsumer* out, size_t outBase, Diagnostics* diag);
  // The document's steps: its header, the string pool, the optional resource
  // map, then the walk of the body. Each read answers whether the decode goes
  // on; its report (only with a log) is made from what the read answered.
  bool DecodeDocument(const uint8_t* data, size_t size);
  bool ReadDocumentChunk(size_t size);
  void ReportDocumentHeader(axml::DocumentHeaderRead read, const ChunkHeader& doc, size_t size);
  bool ReadPool(const uint8_t* data, size_t size);
  void ReportPool(UTF16StringPool::ReadStatus read, const uint8_t* data, size_t size, size_t poolOffset);
  bool ReadResourceMap();
  bool Emit(const char16_t* units, size_t n);
  void Walk();
  Step OnStartNamespace();
  Step OnEndNamespace();
  Step OnStartElement();
  Step OnEndElement();
  Step CheckStartElement(const axml::StartElementNode& node);
  // The checking walk's common case, with every pool string in the document:
  // the starts and ends of elements from the cursor on, each checked as
  // CheckStartElement and CheckElement check it, passed over while none of
  // their reports applies. Stops before the first node that would report or
  // is of another kind, for the walk's own handling of it.
  void PassQuietly();
  // The pool string an attribute's value is looked up as (a string, or an
  // attribute reference the resource map finds), as FormatValueInternal
  // looks it up; false when the value is no pool string.
  bool ValueString(const axml::AttributeRecord& a, uint32_t* index) const;
  // namespaces_.FindPrefix, remembering the binding found last: most
  // attributes are in one namespace, and a binding never changes once made.
  bool PrefixOf(uint32_t ns, uint32_t* prefix);
  Step OnCharData();

  // strings_.Lookup, only the text's length while measuring, nothing while
  // checking; the lookup's status in every case.
  StringStatus PoolText(uint32_t index, WideText* out, size_t limit) const;
  // A pool text cut to what a fragment can hold, with its anomalies reported.
  void Text(uint32_t index, WideText* out, const char* role);
  void ReportString(StringStatus status, uint32_t index, const char* role);
  // The lookup of a pool string, reported when it fails; nothing is copied.
  void CheckString(uint32_t index, const char* role) {
    if (poolInside_ && index < strings_.count()) return;
    const StringStatus status = strings_.Check(index);
    if (status != StringStatus::kOk) ReportString(status, index, role);
  }
  // The checks of an element's (or end element's) name and node header,
  // which then name the element in reports.
  void CheckElement(uint32_t name, bool end, const ChunkHeader& header);
  // Reports shared by the writing and the checking walks (those that test
  // log_ do nothing without a sink).
  void ReportAttributeLayout(const axml::StartElementNode& node);
  void ReportAttributeTruncated(uint16_t i, uint16_t count);
  void ReportUnboundNamespace(const axml::AttributeRecord& a);
  void CheckNodeHeader(const ChunkHeader& header);
  void ReportTruncated(const char* node);
  std::string Where() const;

  ChunkCursor cursor_;
  NamespaceTable namespaces_;
  UTF16StringPool strings_;
  ResourceIdMap resourceIds_;
  TextConsumer* out_ = nullptr;
  size_t outBase_ = 0;  // bytes the output held before the decode
  size_t written_ = 0;  // bytes of text delivered by this decode

  bool rootSeen_ = false;
  size_t rootPackageValue_ = kNoOffset;
  // What becomes of the fragments: written; past the root element, once the
  // consumer is satisfied and only the anomalies are wanted, measured (pool
  // texts by their length alone), or only checked when no fragment can
  // overflow (texts and fragments not even measured).
  Output output_ = Output::kWrite;
  // Past the root, when the pool's survey found every string in the
  // document: a lookup then fails only for an index past the count.
  bool poolInside_ = false;
  // The checking walk's last namespace found for an attribute, and its prefix.
  bool checkedURIKnown_ = false;
  uint32_t checkedURI_ = 0;
  uint32_t checkedPrefix_ = 0;

  // Reporting state; the strings are built only when a sink is present.
  AnomalyLog* log_ = nullptr;
  size_t nodeOffset_ = 0;
  // The element a report's place names: its name index, looked up only when
  // a report is made (most walks make none).
  bool elementKnown_ = false;
  bool elementIsEnd_ = false;
  uint32_t elementName_ = 0;
};

}  // namespace apkinfo

#endif
