// The manifest field search over the text as it is rendered: the bound on a
// value's length, and the walk that ends once the text consumer has what it needs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "axml/ManifestFields.h"
#include "axml/TextConsumer.h"
#include "tests/axml/AXMLTestUtil.h"

namespace apkinfo {

namespace axmltest {
namespace {

// A manifest whose package search meets "package=\"" inside an element name,
// so that the value runs on through 64 end tags of 1023 units each and one
// of tail + 3 units, up to the first quote of the next element's attribute:
// 65485 + tail units in all.
std::vector<uint8_t> LongValueManifest(size_t tail) {
  AXMLWriter w;
  w.StartElement("package=\"");
  const std::string filler(1020, 'x');
  for (int i = 0; i < 64; ++i) w.EndElement(filler);
  w.EndElement(std::string(tail, 'y'));
  w.StartElement("end", {w.StringAttr("", "a", "b")});
  return w.Build();
}

TEST(FieldSearch, ValueUpToTheBoundIsKeptWhole) {
  const std::vector<uint8_t> doc = LongValueManifest(kMaxFieldUnits - 65485);
  APKInfo r;
  ASSERT_TRUE(ReadManifestFields(doc.data(), doc.size(), &r));
  EXPECT_EQ(r.packageName.size(), kMaxFieldUnits);
  EXPECT_EQ(r.packageName.substr(0, 5), " ></x");
  EXPECT_EQ(r.packageName.substr(r.packageName.size() - 8), "<end  a=");
  EXPECT_EQ(r.versionCode, "0");

  // The whole rendering, searched as one text, gives the same value.
  const Rendered text = Render(doc);
  const size_t from = text.text.find(u"package=\"") + 9;
  EXPECT_EQ(text.text.find(u'"', from) - from, kMaxFieldUnits);
}

TEST(FieldSearch, ValuePastTheBoundFails) {
  const std::vector<uint8_t> doc = LongValueManifest(kMaxFieldUnits - 65485 + 1);
  APKInfo r;
  r.packageName = "before";
  Diagnostics d;
  EXPECT_FALSE(ReadManifestFields(doc.data(), doc.size(), &r, &d));
  EXPECT_EQ(r.packageName, "before") << "a failure leaves the record alone";
  EXPECT_TRUE(d.Has("axml.field-too-long"));
  EXPECT_FALSE(ReadManifestFields(doc.data(), doc.size(), &r)) << "the same without a sink";
}

// Counts what it is given; satisfied once it has seen limit fragments.
class CountingSink : public TextConsumer {
 public:
  explicit CountingSink(size_t limit) : limit_(limit) {}
  bool Append(const char16_t* units, size_t n) override {
    text.append(units, n);
    ++fragments;
    return true;
  }
  bool Satisfied() const override { return fragments >= limit_; }
  std::u16string text;
  size_t fragments = 0;

 private:
  size_t limit_;
};

TEST(FieldSearch, SatisfiedSinkEndsTheWalkUnlessAnomaliesAreGathered) {
  AXMLWriter w;
  w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
  for (int i = 0; i < 10; ++i) w.StartElement("child");
  w.StartElement("child").name = 1000;
  const std::vector<uint8_t> doc = w.Build();
  const Rendered whole = Render(doc);
  const std::u16string first = std::u16string(kDeclaration) + u"<manifest  package=\"a.b\" >";

  BinaryXMLDecoder decoder;
  CountingSink early(1);
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &early));
  EXPECT_EQ(early.text, first) << "the walk ends after the first node once the consumer is satisfied";

  CountingSink gathered(1);
  Diagnostics d;
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &gathered, &d));
  EXPECT_EQ(gathered.text, first) << "a satisfied consumer is given no more text";
  EXPECT_TRUE(d.Has("axml.string-index-out-of-range")) << "with a sink for anomalies the walk goes to the end";

  CountingSink never(1000);
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &never));
  EXPECT_EQ(never.text, whole.text);
}

std::string Listed(const Diagnostics& d) {
  std::string s;
  for (const Anomaly& a : d.Items()) s += a.code + " @ " + a.where + ": " + a.detail + "\n";
  d.ForEachOmitted([&s](const std::string& code, size_t n) { s += code + " +" + std::to_string(n) + "\n"; });
  return s;
}

// Past the root element a satisfied consumer's walk writes no text, only
// checks (or, with a pool string long enough to fill a fragment, measures)
// what its reports depend on: they are those of the whole rendering, to the
// letter, wherever the damage lies.
TEST(FieldSearch, ReportsPastTheFieldsAreThoseOfTheWholeRendering) {
  const std::string longText(1100, 'x');
  struct Case {
    const char* why;
    std::function<void(AXMLWriter&)> body;  // after the root element
  } cases[] = {
      {"an element name out of range", [](AXMLWriter& w) { w.StartElement("child").name = 1000; }},
      {"an end element name out of range", [](AXMLWriter& w) { w.EndElement("child").name = 999; }},
      {"an attribute name and value out of range",
       [](AXMLWriter& w) {
         w.StartElement("child", {w.TypedAttr("", "v", kTypeString, 5000), w.TypedAttr("", "r", kTypeAttribute, 9)})
             .attributes[0]
             .name = 4000;
       }},
      {"a string outside the document",
       [](AXMLWriter& w) {
         w.StartElement("child", {w.StringAttr("", "far", "away")});
         w.pool().offsets[w.Intern("away")] = 0x7FFF0000;
       }},
      {"a value of 1100 units", [&](AXMLWriter& w) { w.StartElement("child", {w.StringAttr("", "n", longText)}); }},
      {"a long string in the pool, fragments that fit",
       [&](AXMLWriter& w) {
         w.Intern(longText);
         w.StartElement("child", {w.StringAttr("", "n", std::string(1000, 'y'))});
         w.StartElement("child").name = 1000;
       }},
      {"a name of 1021 units fits, 1022 does not",
       [](AXMLWriter& w) {
         w.StartElement(std::string(1021, 'a'));
         w.StartElement(std::string(1022, 'b'));
       }},
      {"a zero unit shortens a name to fit, one unit later it does not",
       [](AXMLWriter& w) {
         std::u16string units(1030, u'c');
         units[1021] = 0;
         w.StartElement("child").name = w.AddString(units);
         units[1021] = u'c';
         units[1022] = 0;
         w.StartElement("child").name = w.AddString(units);
       }},
      {"three texts of 340 units",
       [](AXMLWriter& w) {
         w.StartNamespace(std::string(340, 'p'), "urn:p");
         w.StartElement(std::string(340, 'e'), {w.StringAttr("urn:p", std::string(340, 'n'), std::string(340, 'v'))});
       }},
      {"a namespace whose prefix is out of range",
       [](AXMLWriter& w) {
         w.StartNamespace("p", "urn:p").prefix = 3000;
         w.StartElement("child", {w.StringAttr("urn:p", "a", "b")});
         w.EndElement("child");
         w.EndNamespace("p", "urn:p");
       }},
      {"a prefix out of range, met again on a later element",
       [](AXMLWriter& w) {
         w.StartNamespace("p", "urn:p").prefix = 3000;
         w.StartElement("child");
         w.StartElement("next", {w.IntAttr(kAndroidURI, "x", 1), w.StringAttr("urn:p", "a", "b")});
       }},
      {"an attribute reference whose map position lies past the pool",
       [](AXMLWriter& w) {
         std::vector<uint32_t> ids(400);
         for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = 0x01010000 + i;
         w.ResourceMap(ids);
         w.StartElement("child", {w.TypedAttr("", "r", kTypeAttribute, 0x01010000 + 350)});
       }},
      {"an unbound namespace",
       [](AXMLWriter& w) { w.StartElement("child", {w.StringAttr("urn:none", "x", "1")}); }},
      {"a rebound namespace", [](AXMLWriter& w) {
         w.StartNamespace("android", kAndroidURI);
         w.StartNamespace("android", "urn:other");
         w.StartElement("child");
       }},
      {"an attribute record that is not there",
       [](AXMLWriter& w) { w.StartElement("child", {w.StringAttr("", "a", "b")}).attributeCount = 2; }},
      {"a node header of 24 bytes and an attribute layout",
       [](AXMLWriter& w) {
         w.StartElement("child").headerSize = 24;
         w.StartElement("other", {w.StringAttr("", "a", "b")}).attributeSize = 24;
       }},
      {"an unknown chunk", [](AXMLWriter& w) { w.Raw({0x01, 0x02, 0x10, 0x00, 0x10, 0, 0, 0}); }},
      {"a truncated end of element", [](AXMLWriter& w) { w.Raw({0x03, 0x01, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0}); }},
      {"a flood of bad names",
       [](AXMLWriter& w) {
         for (int i = 0; i < 300; ++i) w.StartElement("child").name = 2000 + i;
       }},
  };
  for (const Case& c : cases) {
    AXMLWriter w;
    w.StartNamespace("android", kAndroidURI);
    w.StartElement("manifest", {w.IntAttr(kAndroidURI, "versionCode", 7), w.StringAttr("", "package", "a.b")});
    c.body(w);
    const std::vector<uint8_t> doc = w.Build();
    Diagnostics whole;
    Render(doc, &whole);
    BinaryXMLDecoder decoder;
    CountingSink satisfied(1);
    Diagnostics checked;
    decoder.Decode(doc.data(), doc.size(), &satisfied, &checked);
    EXPECT_FALSE(whole.Items().empty()) << c.why;
    EXPECT_EQ(Listed(checked), Listed(whole)) << c.why;
    EXPECT_LT(satisfied.text.size(), 200u) << c.why << ": only the root element is written";
  }
}

}  // namespace
}  // namespace axmltest

}  // namespace apkinfo
