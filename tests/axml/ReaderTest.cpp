// The reading half: cursor, document header, string pool, resource map,
// namespace table and node readers, with the positions failures leave.
#include <gtest/gtest.h>

#include <functional>

#include "axml/ChunkCursor.h"
#include "axml/NamespaceTable.h"
#include "axml/Nodes.h"
#include "axml/ResourceIdMap.h"
#include "axml/UTF16StringPool.h"
#include "tests/axml/AXMLTestUtil.h"

namespace apkinfo {

namespace axmltest {
namespace {

// A cursor over doc, standing at the string pool.
ChunkCursor AtPool(const std::vector<uint8_t>& doc) {
  ChunkCursor c;
  c.Reset(doc.data(), doc.size());
  // The document header takes the first 8 bytes. EXPECT is used because the ASSERT macros return
  // without a value and do not compile in a function that returns one.
  EXPECT_TRUE(c.Seek(8));
  return c;
}

std::u16string Get(const UTF16StringPool& pool, uint32_t index) {
  WideText t;
  EXPECT_TRUE(pool.GetString(index, &t)) << "index " << index;
  return t.ToString();
}

TEST(ChunkCursor, FailedReadsDoNotMove) {
  // A chunk header of type 0x0102, header size 16 and size 0x24, then two more bytes. The size of
  // 36 is more than the 10 bytes present, and peeking does not mind.
  const uint8_t data[10] = {0x02, 0x01, 0x10, 0x00, 0x24, 0, 0, 0, 0xAA, 0xBB};
  ChunkCursor c;
  c.Reset(data, sizeof data);
  ChunkHeader h;
  ASSERT_TRUE(c.PeekHeader(&h));
  EXPECT_EQ(h.type, 0x0102);
  EXPECT_EQ(h.headerSize, 0x0010);
  EXPECT_EQ(h.size, 0x24u);
  EXPECT_EQ(c.Position(), 0u) << "peeking does not move";
  // Larger than any read below, so the cursor's own limit is what refuses a read, and the first
  // byte shows whether a refused one wrote anything.
  uint8_t buf[16] = {0x55};
  EXPECT_FALSE(c.Read(buf, 11));
  EXPECT_EQ(c.Position(), 0u);
  EXPECT_EQ(buf[0], 0x55) << "a failed read writes nothing";
  // After 3 of the 10 bytes, 7 remain: asking for 8 is refused and asking for 7 takes exactly the
  // rest.
  ASSERT_TRUE(c.Read(buf, 3));
  EXPECT_EQ(c.Remaining(), 7u);
  EXPECT_FALSE(c.Read(buf, 8));
  EXPECT_EQ(c.Position(), 3u);
  ASSERT_TRUE(c.Read(buf, 7));
  EXPECT_EQ(c.Remaining(), 0u);
  EXPECT_FALSE(c.PeekHeader(&h));
}

// The 8 bytes are taken first and judged afterwards, so a refused header still leaves the cursor
// at 8. Only input too short for a header leaves it at 0.
TEST(DocumentHeader, Cases) {
  using Read = axml::DocumentHeaderRead;
  struct Case {
    std::vector<uint8_t> bytes;
    Read status;
    size_t position;
    const char* why;
  } cases[] = {
      {{0x03, 0x00, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00}, Read::kOk, 8, "type 3, headerSize 8, size ignored"},
      {{0x03, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, Read::kOk, 8, "size is compared with nothing"},
      {{0x03, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00}, Read::kHeaderSize, 8, "headerSize 16"},
      {{0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00}, Read::kNotADocument, 8,
       "a string pool where the document starts"},
      {{0x01, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00}, Read::kNotADocument, 8,
       "the type is judged before the header size"},
      {{0x03, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00}, Read::kTooShort, 0, "7 bytes: nothing read"},
  };
  for (const Case& c : cases) {
    ChunkCursor cursor;
    cursor.Reset(c.bytes.data(), c.bytes.size());
    ChunkHeader h;
    EXPECT_EQ(axml::ReadDocumentHeader(cursor, &h), c.status) << c.why;
    EXPECT_EQ(cursor.Position(), c.position) << c.why;
  }
}

TEST(UTF16StringPool, ReadsStringsAndRefusesIndicesOutOfRange) {
  AXMLWriter w;
  w.Intern("manifest");
  w.Intern("");
  w.AddString(u"a\0b" + std::u16string());  // literal stops at the zero: "a"
  w.AddString(std::u16string(u"x\0y", 3));   // a zero unit ends the text
  std::vector<uint8_t> doc = w.Build();
  ChunkCursor c = AtPool(doc);
  UTF16StringPool pool;
  ASSERT_EQ(pool.Read(c), UTF16StringPool::ReadStatus::kOk);
  EXPECT_EQ(pool.count(), 4u);
  EXPECT_EQ(c.Position(), doc.size()) << "moved to the end of the pool by its size";
  EXPECT_EQ(Get(pool, 0), u"manifest");
  EXPECT_EQ(Get(pool, 1), u"");
  EXPECT_EQ(Get(pool, 2), u"a");
  EXPECT_EQ(Get(pool, 3), u"x");

  for (uint32_t index : {4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    WideText t;
    t.Assign(u"kept", 4);
    EXPECT_FALSE(pool.GetString(index, &t)) << index;
    EXPECT_EQ(t.ToString(), u"kept") << "a failed lookup leaves the output alone";
  }
  pool.Clear();
  EXPECT_EQ(pool.count(), 0u);
  EXPECT_EQ(pool.stringsOffset(), 0u);
  WideText t;
  EXPECT_FALSE(pool.GetString(0, &t)) << "a cleared pool has no table";
}

TEST(UTF16StringPool, LongStringsComeOutWhole) {
  // 1023 units fit the fixed buffer, 1024 and more go through the heap, and
  // the high bit of a length is part of the count.
  for (size_t len : {size_t(1023), size_t(1024), size_t(0x8000), size_t(65535)}) {
    std::u16string s(len, u'q');
    s[0] = u'A';
    s[len - 1] = u'Z';
    AXMLWriter w;
    w.AddString(s);
    std::vector<uint8_t> doc = w.Build();
    ChunkCursor c = AtPool(doc);
    UTF16StringPool pool;
    ASSERT_EQ(pool.Read(c), UTF16StringPool::ReadStatus::kOk);
    EXPECT_EQ(Get(pool, 0), s) << len << " units";
    WideText capped;
    EXPECT_EQ(pool.Lookup(0, &capped, 1023), StringStatus::kOk);
    EXPECT_EQ(capped.size(), 1023u) << "a capped lookup keeps the first units";
  }
}

TEST(UTF16StringPool, EntriesOutsideTheDocumentReadEmpty) {
  AXMLWriter w;
  w.Intern("good");                                   // 0
  w.Intern("move");                                   // 1: offset set far away below
  w.Intern("near");                                   // 2: offset 1 byte before the end below
  w.AddRawString({0x04, 0x00, 'a', 0, 'b', 0, 'c', 0});  // 3: 4 units claimed, 3 present, at the very end
  w.pool().offsets[1] = 0x10000;
  std::vector<uint8_t> doc = w.Build();
  ASSERT_EQ(doc[doc.size() - 8], 0x04) << "the last entry ends the document: no padding";
  const uint32_t dataStart = 28 + 4 * 4;
  w.pool().offsets[2] = static_cast<uint32_t>(doc.size() - 8 - dataStart - 1);
  doc = w.Build();
  ChunkCursor c = AtPool(doc);
  UTF16StringPool pool;
  ASSERT_EQ(pool.Read(c), UTF16StringPool::ReadStatus::kOk);
  struct Row {
    uint32_t index;
    StringStatus status;
    const char* why;
  } rows[] = {
      {0, StringStatus::kOk, "a whole entry"},
      {1, StringStatus::kOffsetOutside, "offset past the document"},
      {2, StringStatus::kOffsetOutside, "one byte left: no room for the length"},
      {3, StringStatus::kUnitsPastEnd, "units run one unit past the end"},
  };
  for (const Row& r : rows) {
    WideText t;
    t.Assign(u"stale", 5);
    EXPECT_EQ(pool.Lookup(r.index, &t, UTF16StringPool::kWholeString), r.status) << r.why;
    if (r.status != StringStatus::kOk) {
      EXPECT_TRUE(t.empty()) << r.why << ": empty text";
      EXPECT_TRUE(pool.GetString(r.index, &t)) << r.why << ": still a success";
    }
  }

  // The same bytes claiming 3 units read whole.
  doc[doc.size() - 8] = 0x03;
  ChunkCursor again = AtPool(doc);
  ASSERT_EQ(pool.Read(again), UTF16StringPool::ReadStatus::kOk);
  EXPECT_EQ(Get(pool, 3), u"abc");
}

TEST(UTF16StringPool, UTF8FlagIsNotHonoured) {
  // "AB" as a UTF-8 entry: two length bytes 2, 2, then the bytes. Read as
  // UTF-16 its length is 0x0202 units.
  for (bool roomFor514 : {false, true}) {
    AXMLWriter w;
    w.AddRawString({0x02, 0x02, 'A', 'B', 0x00});
    w.pool().flags = 0x100;
    if (roomFor514) w.pool().trailer.assign(1100, 0);
    std::vector<uint8_t> doc = w.Build();
    ChunkCursor c = AtPool(doc);
    UTF16StringPool pool;
    ASSERT_EQ(pool.Read(c), UTF16StringPool::ReadStatus::kOk) << "the flag fails nothing";
    EXPECT_EQ(Get(pool, 0), roomFor514 ? std::u16string(1, char16_t(0x4241)) : u"")
        << "the bytes as UTF-16 units, up to the first zero unit";
  }
}

TEST(UTF16StringPool, StringsOffsetWrapsModulo32Bits) {
  AXMLWriter w;
  w.Intern("wrapped");
  w.pool().stringsStart = 28 + 4 + 0x80000000u;
  w.pool().offsets[0] = 0x80000000u;
  std::vector<uint8_t> doc = w.Build();
  ChunkCursor c = AtPool(doc);
  UTF16StringPool pool;
  ASSERT_EQ(pool.Read(c), UTF16StringPool::ReadStatus::kOk);
  EXPECT_EQ(pool.stringsOffset(), 8u + 28 + 4 + 0x80000000u);
  EXPECT_EQ(Get(pool, 0), u"wrapped") << "8 + stringsStart + offset lands on the data modulo 2^32";
}

TEST(UTF16StringPool, SizeFieldMovesTheCursor) {
  AXMLWriter base;
  base.Intern("abc");  // entry 2 + 6 + 2 = 10 bytes, padded to 12
  const size_t afterTable = 8 + 28 + 4;
  const size_t natural = 28 + 4 + 12;
  struct Case {
    std::optional<uint32_t> size;
    size_t position;
    const char* why;
  } cases[] = {
      {std::nullopt, 8 + natural, "the pool's own size"},
      {0, 8, "size 0 moves back to the start of the pool"},
      {20, 8 + 20, "inside the header: moves back"},
      {static_cast<uint32_t>(natural + 1), afterTable, "one past the end: stays after the table"},
      {0xFFFFFFFF, afterTable, "far past the end"},
  };
  for (const Case& k : cases) {
    AXMLWriter w = base;
    w.pool().size = k.size;
    std::vector<uint8_t> doc = w.Build();
    ChunkCursor c = AtPool(doc);
    UTF16StringPool pool;
    ASSERT_EQ(pool.Read(c), UTF16StringPool::ReadStatus::kOk) << k.why;
    EXPECT_EQ(c.Position(), k.position) << k.why;
    EXPECT_EQ(pool.header().sizeOutside, k.position == afterTable) << k.why;
  }
}

TEST(UTF16StringPool, FailuresLeaveNoTable) {
  using Status = UTF16StringPool::ReadStatus;
  AXMLWriter base;
  base.Intern("abc");  // after the header: 4 bytes of offsets, 12 of data
  struct Case {
    std::function<void(AXMLWriter&)> damage;
    size_t keep;  // bytes of the document kept; 0: all
    UTF16StringPool::ReadStatus status;
    size_t position;
    const char* why;
  } cases[] = {
      {[](AXMLWriter&) {}, 8 + 27, Status::kHeaderTooShort, 8, "27 bytes of header: nothing read"},
      {[](AXMLWriter& w) { w.pool().type = 0x0002; }, 0, Status::kWrongType, 8 + 28, "wrong type: after the header"},
      {[](AXMLWriter& w) { w.pool().stringCount = 0x40000000; }, 0, Status::kOffsetsPastEnd, 8 + 28,
       "2^30 offsets (4 GiB) are refused before anything is made"},
      {[](AXMLWriter& w) { w.pool().stringCount = 5; }, 0, Status::kOffsetsPastEnd, 8 + 28,
       "5 offsets need 20 bytes, 16 remain"},
      {[](AXMLWriter& w) { w.pool().stringCount = 4; }, 0, Status::kOk, 8 + 44, "4 offsets fit the 16 bytes exactly"},
  };
  for (Case& k : cases) {
    AXMLWriter w = base;
    k.damage(w);
    std::vector<uint8_t> doc = w.Build();
    if (k.keep) doc.resize(k.keep);
    ChunkCursor c = AtPool(doc);
    UTF16StringPool pool;
    EXPECT_EQ(pool.Read(c), k.status) << k.why;
    EXPECT_EQ(c.Position(), k.position) << k.why;
    EXPECT_EQ(pool.count(), k.status == Status::kOk ? 4u : 0u) << k.why;
  }

  // A failed read keeps the pool read before it.
  std::vector<uint8_t> good = base.Build();
  AXMLWriter bad = base;
  bad.pool().type = 0x0002;
  std::vector<uint8_t> wrong = bad.Build();
  ChunkCursor c1 = AtPool(good), c2 = AtPool(wrong);
  UTF16StringPool pool;
  ASSERT_EQ(pool.Read(c1), UTF16StringPool::ReadStatus::kOk);
  EXPECT_EQ(pool.Read(c2), UTF16StringPool::ReadStatus::kWrongType);
  EXPECT_EQ(Get(pool, 0), u"abc");
}

TEST(ResourceIdMap, FirstPositionWins) {
  AXMLWriter w;
  w.ResourceMap({0x0101021b, 0x0101021c, 0x01010003, 0x7f010000, 0x80000001, 0x01010003});
  std::vector<uint8_t> doc = w.Build();
  ChunkCursor c;
  c.Reset(doc.data(), doc.size());
  ASSERT_TRUE(c.Seek(w.BodyOffset() - 8 - 4 * 6));
  ResourceIdMap map;
  ASSERT_EQ(map.Read(c), ResourceIdMap::ReadStatus::kOk);
  EXPECT_EQ(c.Position(), doc.size());
  EXPECT_EQ(map.Find(0x0101021b), 0);
  EXPECT_EQ(map.Find(0x01010003), 2) << "the same identifier at 2 and 5 is found at 2";
  EXPECT_EQ(map.Find(static_cast<int32_t>(0x80000001u)), 4) << "identifiers are signed";
  EXPECT_EQ(map.Find(0x01010004), -1);
  map.Clear();
  EXPECT_EQ(map.Find(0x0101021b), -1);
}

TEST(ResourceIdMap, RunsOutOfData) {
  using Status = ResourceIdMap::ReadStatus;
  struct Case {
    uint16_t headerSize;
    uint32_t size;
    ResourceIdMap::ReadStatus status;
    size_t entries;
    const char* why;
  } cases[] = {
      {8, 8 + 12, Status::kOk, 3, "exactly the identifiers present"},
      {8, 8 + 4, Status::kOk, 1, "fewer than present: the rest is the body's"},
      {8, 8 + 16, Status::kIdentifiersPastEnd, 3, "one more than present"},
      {16, 8, Status::kIdentifiersPastEnd, 3, "size below headerSize: a huge count that runs out"},
      {12, 8 + 12, Status::kOk, 2, "identifiers start after 8 bytes whatever headerSize says"},
  };
  for (const Case& k : cases) {
    AXMLWriter w;
    MapLayout& m = w.ResourceMap({1, 2, 3});
    m.headerSize = k.headerSize;
    m.size = k.size;
    std::vector<uint8_t> doc = w.Build();
    ChunkCursor c;
    c.Reset(doc.data(), doc.size());
    ASSERT_TRUE(c.Seek(m.offset));
    ResourceIdMap map;
    EXPECT_EQ(map.Read(c), k.status) << k.why;
    EXPECT_EQ(map.size(), k.entries) << k.why << ": entries read stay";
    EXPECT_EQ(c.Position(), m.offset + 8 + 4 * k.entries) << k.why;
  }
  const uint8_t seven[7] = {0x80, 0x01, 0x08, 0, 0x0c, 0, 0};
  ChunkCursor c;
  c.Reset(seven, sizeof seven);
  ResourceIdMap map;
  EXPECT_EQ(map.Read(c), Status::kHeaderTooShort) << "no room for the header";
  EXPECT_EQ(c.Position(), 0u);
}

TEST(NamespaceTable, FirstBindingHoldsAndEveryPairIsQueued) {
  NamespaceTable t;
  EXPECT_TRUE(t.Add(1, 2));
  EXPECT_FALSE(t.Add(1, 3)) << "bound prefix, new URI";
  EXPECT_FALSE(t.Add(4, 2)) << "bound URI, new prefix";
  EXPECT_TRUE(t.Add(5, 6));
  uint32_t p = 99;
  EXPECT_TRUE(t.FindPrefix(2, &p));
  EXPECT_EQ(p, 1u);
  EXPECT_FALSE(t.FindPrefix(3, &p)) << "the rebinding left no trace";
  EXPECT_EQ(p, 1u);
  uint32_t u = 99;
  EXPECT_FALSE(t.FindURI(4, &u));
  EXPECT_TRUE(t.FindURI(1, &u));
  EXPECT_EQ(u, 2u);

  t.Queue(1, 2);
  t.Queue(1, 3);
  t.Queue(7, 8);
  std::vector<NamespaceTable::Binding> expected = {{1, 2}, {1, 3}, {7, 8}};
  EXPECT_EQ(t.TakePending(), expected);
  EXPECT_FALSE(t.HasPending());
  EXPECT_TRUE(t.TakePending().empty());
  t.Clear();
  EXPECT_FALSE(t.FindPrefix(2, &p));
}

TEST(NodeReaders, StartOfNamespaceQueuesEvenWhenNotBound) {
  AXMLWriter w;
  w.StartNamespace("android", kAndroidURI);
  w.StartNamespace("android", "urn:other");
  std::vector<uint8_t> doc = w.Build();
  ChunkCursor c;
  c.Reset(doc.data(), doc.size());
  ASSERT_TRUE(c.Seek(w.BodyOffset()));
  NamespaceTable t;
  axml::NamespaceNode n;
  bool bound = false;
  ASSERT_TRUE(axml::ReadStartNamespace(c, t, &n, &bound));
  EXPECT_TRUE(bound);
  ASSERT_TRUE(axml::ReadStartNamespace(c, t, &n, &bound));
  EXPECT_FALSE(bound) << "a bound prefix keeps its URI";
  EXPECT_EQ(t.TakePending().size(), 2u);
  EXPECT_EQ(c.Position(), doc.size());
}

TEST(NodeReaders, FailurePositions) {
  // Each node alone in a body cut to `keep` bytes; where the reader leaves
  // the cursor, relative to the node.
  enum Reader { kStartNs, kEndNs, kStartEl, kEndEl, kChars };
  struct Case {
    Reader reader;
    size_t keep;
    bool ok;
    size_t position;
    const char* why;
  } cases[] = {
      {kStartNs, 24, true, 24, "whole"},
      {kStartNs, 15, false, 0, "node header cut: nothing moves"},
      {kStartNs, 23, false, 16, "extension cut: after the node header"},
      {kEndNs, 24, true, 24, "whole"},
      {kEndNs, 20, false, 16, "extension cut"},
      {kStartEl, 36, true, 36, "whole, without attributes"},
      {kStartEl, 35, false, 16, "extension cut"},
      {kStartEl, 8, false, 0, "only the chunk header"},
      {kEndEl, 24, true, 24, "whole"},
      {kEndEl, 16, false, 16, "no extension"},
      {kChars, 28, true, 28, "whole"},
      {kChars, 27, false, 16, "12-byte extension cut"},
  };
  for (const Case& k : cases) {
    AXMLWriter w;
    switch (k.reader) {
      case kStartNs: w.StartNamespace("p", "u"); break;
      case kEndNs: w.EndNamespace("p", "u"); break;
      case kStartEl: w.StartElement("e"); break;
      case kEndEl: w.EndElement("e"); break;
      case kChars: w.CharData("text"); break;
    }
    std::vector<uint8_t> doc = w.Build();
    const size_t at = w.BodyOffset();
    doc.resize(at + k.keep);
    ChunkCursor c;
    c.Reset(doc.data(), doc.size());
    ASSERT_TRUE(c.Seek(at));
    NamespaceTable t;
    axml::NamespaceNode ns;
    axml::StartElementNode el;
    axml::EndElementNode end;
    axml::NodeHeader chars;
    bool bound;
    bool ok = false;
    switch (k.reader) {
      case kStartNs: ok = axml::ReadStartNamespace(c, t, &ns, &bound); break;
      case kEndNs: ok = axml::ReadEndNamespace(c, &ns); break;
      case kStartEl: ok = axml::ReadStartElement(c, &el); break;
      case kEndEl: ok = axml::ReadEndElement(c, &end); break;
      case kChars: ok = axml::ReadCharData(c, &chars); break;
    }
    EXPECT_EQ(ok, k.ok) << k.why << " (reader " << k.reader << ")";
    EXPECT_EQ(c.Position() - at, k.position) << k.why << " (reader " << k.reader << ")";
    if (k.reader == kStartNs) {
      EXPECT_EQ(t.HasPending(), k.ok) << "queued only when read";
    }
  }
}

TEST(NodeReaders, StartElementAndAttributes) {
  AXMLWriter w;
  Node& n = w.StartElement("e", {w.IntAttr(kAndroidURI, "versionCode", -2), w.StringAttr("", "package", "a.b")});
  n.attributeStart = 0x30;  // not consulted
  n.attributeSize = 0x18;
  std::vector<uint8_t> doc = w.Build();
  doc.resize(doc.size() - 1);  // the second record no longer fits
  ChunkCursor c;
  c.Reset(doc.data(), doc.size());
  ASSERT_TRUE(c.Seek(w.BodyOffset()));
  axml::StartElementNode el;
  ASSERT_TRUE(axml::ReadStartElement(c, &el));
  EXPECT_EQ(el.name, w.Intern("e"));
  EXPECT_EQ(el.attributeCount, 2);
  EXPECT_EQ(el.attributeStart, 0x30);
  axml::AttributeRecord a;
  ASSERT_TRUE(axml::ReadAttribute(c, &a)) << "records follow the 20-byte extension";
  EXPECT_EQ(a.ns, w.Intern(kAndroidURI));
  EXPECT_EQ(a.name, w.Intern("versionCode"));
  EXPECT_EQ(a.dataType, kTypeIntDec);
  EXPECT_EQ(a.data, 0xFFFFFFFEu);
  const size_t before = c.Position();
  EXPECT_FALSE(axml::ReadAttribute(c, &a));
  EXPECT_EQ(c.Position(), before) << "a record that does not fit leaves the cursor at its start";
}

}  // namespace
}  // namespace axmltest

}  // namespace apkinfo
