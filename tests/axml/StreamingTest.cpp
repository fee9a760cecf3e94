// The manifest field search over the text as it is rendered: the bound on a
// value's length, and the walk that ends once the text consumer has what it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axml/ManifestFields.h"
#include "axml/TextConsumer.h"
#include "tests/axml/AXMLTestUtil.h"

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
  const std::vector<uint8_t> doc = w.Build();
  const Rendered whole = Render(doc);

  BinaryXMLDecoder decoder;
  CountingSink early(1);
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &early));
  EXPECT_EQ(early.text, std::u16string(kDeclaration) + u"<manifest  package=\"a.b\" >")
      << "the walk ends after the first node once the consumer is satisfied";

  CountingSink gathered(1);
  Diagnostics d;
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &gathered, &d));
  EXPECT_EQ(gathered.text, whole.text) << "with a sink for anomalies the walk goes to the end";

  CountingSink never(1000);
  ASSERT_TRUE(decoder.Decode(doc.data(), doc.size(), &never));
  EXPECT_EQ(never.text, whole.text);
}

}  // namespace
}  // namespace axmltest
