// The anomalies the decoder and the field search report, and that a clean
// manifest reports none.
#include <gtest/gtest.h>

#include <functional>

#include "axml/ManifestFields.h"
#include "tests/axml/AXMLTestUtil.h"

namespace apkinfo {

namespace axmltest {
namespace {

// Gives one line per anomaly, as code, place and detail. It is used only as text for failure
// messages and the printed listing, so its format is not itself under test.
std::string Codes(const Diagnostics& d) {
  std::string s;
  for (const Anomaly& a : d.Items()) s += a.code + " @ " + a.where + ": " + a.detail + "\n";
  return s;
}

// Goes through the field search and not just the decoder, so neither may report anything. Two
// documents are tried, one from MinimalManifest and one from BuildManifest with a version name.
// The read must succeed first, because an empty list from a refused document would prove nothing.
TEST(AXMLDiagnostics, CleanManifestsReportNothing) {
  ManifestShape shape;
  shape.versionName = "1.0";
  for (const std::vector<uint8_t>& doc : {MinimalManifest("a.b", 1), BuildManifest(shape)}) {
    Diagnostics d;
    APKInfo r;
    ASSERT_TRUE(ReadManifestFields(doc.data(), doc.size(), &r, &d));
    EXPECT_TRUE(d.Items().empty()) << Codes(d);
  }
}

// Each row pairs a code with a function that builds one irregular document. Most start from a
// well-formed writer and overwrite a single field, since StartElement, ResourceMap and pool() give
// access to what Build will write. A code may have several rows when different places raise it:
// axml.header-size has one each for the document, a node and the pool. To add a code, add a row;
// the loop below needs no change.
TEST(AXMLDiagnostics, Codes) {
  struct Case {
    const char* code;
    std::function<std::vector<uint8_t>()> make;
    const char* why;
  } cases[] = {
      {"axml.header-size",
       [] {
         std::vector<uint8_t> doc = MinimalManifest("a.b", 1);
         // Offset 2 of a chunk holds its 16-bit header size, after the 16-bit type; a document's
         // is normally 8.
         SetLE16(doc, 2, 16);
         return doc;
       },
       "document headerSize 16"},
      {"axml.bad-document-header", [] { return std::vector<uint8_t>{1, 0, 8, 0, 8, 0, 0, 0}; }, "a pool first"},
      {"axml.document-size",
       [] {
         std::vector<uint8_t> doc = MinimalManifest("a.b", 1);
         doc.push_back(0);
         return doc;
       },
       "size field one short of the data"},
      {"axml.header-size",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")}).headerSize = 24;
         return w.Build();
       },
       "node headerSize 24"},
      {"axml.header-size",
       [] {
         AXMLWriter w;
         // A string pool's header is normally 28 bytes.
         w.pool().headerSize = 32;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "pool headerSize 32"},
      {"axml.utf8-pool",
       [] {
         AXMLWriter w;
         w.pool().flags = 0x100;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "UTF-8 flag"},
      {"axml.bad-string-pool",
       [] {
         AXMLWriter w;
         // At four bytes an offset, 0x10000000 strings would need a table of 0x40000000 bytes, 1
         // GiB.
         w.pool().stringCount = 0x10000000;
         return w.Build();
       },
       "offset table larger than the document"},
      {"axml.pool-size-outside",
       [] {
         AXMLWriter w;
         // This is 256 short of 2^32, so a 32-bit sum of it and an offset of 256 or more would
         // wrap to a small number.
         w.pool().size = 0xFFFFFF00;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "pool size past the end"},
      {"axml.no-body",
       [] {
         AXMLWriter w;
         w.Intern("x");
         return w.Build();
       },
       "nothing after the pool"},
      {"axml.bad-resource-map",
       [] {
         AXMLWriter w;
         // The two ids would make a chunk of 8 + 2 * 4 = 16 bytes; 4 does not even cover the
         // 8-byte header.
         w.ResourceMap({1, 2}).size = 4;
         return w.Build();
       },
       "map size below its header"},
      {"axml.string-index-out-of-range",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")}).name = 1000;
         return w.Build();
       },
       "element name 1000"},
      {"axml.string-offset-out-of-range",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         // Still positive when read as a signed 32-bit number, so only a comparison with the real
         // bounds can catch it.
         w.pool().offsets[0] = 0x7FFF0000;
         return w.Build();
       },
       "string offset past the document"},
      {"axml.unknown-chunk",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         // Little-endian fields: type 0x0201, header size 16, chunk size 16, though just these 8
         // bytes are written.
         w.Raw({0x01, 0x02, 0x10, 0x00, 0x10, 0, 0, 0});
         return w.Build();
       },
       "chunk type 0x0201"},
      {"axml.walk-stopped",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         // Type 0x0180 with header and size both 8 is an empty resource map, well formed in
         // itself; what is odd is its place after a node.
         w.Raw({0x80, 0x01, 0x08, 0x00, 0x08, 0, 0, 0});
         return w.Build();
       },
       "a resource map in the body"},
      {"axml.attribute-layout",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")}).attributeSize = 24;
         return w.Build();
       },
       "attributeSize 24"},
      {"axml.attribute-truncated",
       [] {
         AXMLWriter w;
         // Only one record is written and nothing follows the element, so the second would start
         // at the end of the document.
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")}).attributeCount = 2;
         return w.Build();
       },
       "a second record that is not there"},
      {"axml.node-truncated",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         // Type 0x0103 ends an element and declares 0x18 = 24 bytes, but the data stops after the
         // 8-byte chunk header and the line number.
         w.Raw({0x03, 0x01, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0});
         return w.Build();
       },
       "12 bytes of an end of element"},
      {"axml.trailing-bytes",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         w.Raw({1, 2, 3});
         return w.Build();
       },
       "3 bytes after the last node"},
      {"axml.fragment-dropped",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b"), w.StringAttr("", "n", std::string(1100, 'x'))});
         return w.Build();
       },
       "a value of 1100 units"},
      {"axml.namespace-rebinding",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI);
         w.StartNamespace("android", "urn:other");
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "android bound twice"},
      {"axml.unbound-namespace",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("urn:none", "x", "1"), w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "an attribute namespace no one declared"},
      {"axml.package-not-from-root",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI);
         // The order matters: the version name's value spells a package attribute and stands ahead
         // of the real one, so a search of the text meets it first.
         w.StartElement("manifest", {w.StringAttr(kAndroidURI, "versionName", "package=\"evil\""),
                                     w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "package from inside the version name"},
      {"axml.package-not-from-root",
       [] {
         AXMLWriter w;
         w.StartElement("manifest");
         w.StartElement("child", {w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "package from a child element"},
      {"axml.package-not-from-root",
       [] {
         AXMLWriter w;
         // The text xpackage="a.b" contains package="a.b", and it comes before the true attribute.
         w.StartElement("manifest", {w.StringAttr("", "xpackage", "a.b"), w.StringAttr("", "package", "c.d")});
         return w.Build();
       },
       "package from the end of another name"},
      {"axml.version-code-not-decimal",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI);
         w.StartElement("manifest", {w.TypedAttr(kAndroidURI, "versionCode", kTypeIntHex, 42),
                                     w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "hexadecimal version code"},
      {"axml.version-code-not-decimal",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI);
         // Present but empty counts as not decimal; the next case leaves the attribute out and
         // expects the missing code instead.
         w.StartElement("manifest", {w.StringAttr(kAndroidURI, "versionCode", ""), w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "empty version code"},
      {"axml.version-code-missing",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         return w.Build();
       },
       "no version code"},
      {"axml.package-missing",
       [] {
         AXMLWriter w;
         w.StartElement("manifest");
         return w.Build();
       },
       "no package"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> doc = c.make();
    Diagnostics d;
    // The same document is read twice, with a sink into watched and without one into plain, to
    // show that reporting does not alter the result.
    APKInfo watched, plain;
    const bool ok = ReadManifestFields(doc.data(), doc.size(), &watched, &d);
    printf("%s\n%s\n", c.why, Codes(d).c_str());
    // Has, not equality, because a document may rightly raise more: a manifest holding only a
    // package is itself the missing version code case.
    EXPECT_TRUE(d.Has(c.code)) << c.why << ": wanted " << c.code << ", got\n" << Codes(d);
    for (const Anomaly& a : d.Items()) {
      EXPECT_EQ(a.code.rfind("axml.", 0), 0u) << a.code;
      EXPECT_FALSE(a.where.empty()) << a.code;
    }
    // The outcome is compared with ok and not with true, since some of these documents may be
    // refused.
    EXPECT_EQ(ReadManifestFields(doc.data(), doc.size(), &plain), ok) << c.why << ": the sink changes nothing";
    EXPECT_EQ(plain.packageName, watched.packageName) << c.why;
    EXPECT_EQ(plain.versionCode, watched.versionCode) << c.why;
  }
}

// Calls the decoder alone, so the absent version code adds no anomaly and exactly one is expected.
// The expected offset comes from the writer's second node, the application element, and so follows
// the layout if that changes.
TEST(AXMLDiagnostics, WhereNamesTheOffsetAndElement) {
  AXMLWriter w;
  w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
  w.StartElement("application").attributeStart = 0;
  std::vector<uint8_t> doc = w.Build();
  Diagnostics d;
  ByteBuffer out;
  BinaryXMLDecoder decoder;
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &out, &d));
  ASSERT_EQ(d.Items().size(), 1u) << Codes(d);
  char where[64];
  snprintf(where, sizeof where, "offset 0x%zx element application", w.nodes()[1].offset);
  EXPECT_EQ(d.Items()[0].code, "axml.attribute-layout");
  EXPECT_EQ(d.Items()[0].where, where);
}

// One element carries 100 attributes whose name indexes, 5000 to 5099, lie outside the small pool.
// The first 32 are listed and a last item with the same code counts the rest: 33 items, and 100 -
// 32 = 68 in its detail. That count must be the final item, so nothing else may be reported after
// it.
TEST(AXMLDiagnostics, AFloodIsCountedNotListed) {
  AXMLWriter w;
  std::vector<Attr> attrs;
  for (int i = 0; i < 100; ++i) {
    Attr a = w.StringAttr("", "n", "v");
    a.name = 5000 + i;
    attrs.push_back(a);
  }
  w.StartElement("e", attrs);
  std::vector<uint8_t> doc = w.Build();
  Diagnostics d;
  ByteBuffer out;
  BinaryXMLDecoder decoder;
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &out, &d));
  size_t listed = 0;
  for (const Anomaly& a : d.Items())
    if (a.code == "axml.string-index-out-of-range") ++listed;
  EXPECT_EQ(listed, 33u) << "32 listed and one count";
  EXPECT_EQ(d.Items().back().detail, "68 more like this not listed");
}

}  // namespace
}  // namespace axmltest

}  // namespace apkinfo
