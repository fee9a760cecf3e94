// The writing half: the text Decode renders, fragment by fragment, and how
// a damaged body ends the walk.
#include <gtest/gtest.h>

#include <functional>

#include "axml/Fragment.h"
#include "tests/axml/AXMLTestUtil.h"

namespace apkinfo {

namespace axmltest {
namespace {

const std::u16string kDecl = kDeclaration;
const std::u16string kURI = U(kAndroidURI);

// A character-data node that names no string, so a pool can stay empty.
const std::vector<uint8_t> kBareCharData = {0x04, 0x01, 0x10, 0x00, 0x1c, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(Render, WorkedExample) {
  AXMLWriter w;
  w.ResourceMap({kVersionCodeId});
  w.Intern("versionCode");
  w.StartNamespace("android", kAndroidURI);
  w.StartElement("manifest", {w.IntAttr(kAndroidURI, "versionCode", 7), w.StringAttr("", "package", "a.b")});
  w.StartElement("application");
  w.EndElement("application");
  w.EndElement("manifest");
  w.EndNamespace("android", kAndroidURI);
  Rendered r = Render(w.Build());
  ASSERT_TRUE(r.ok);
  const std::u16string expected = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                  u"<manifest "
                                  u" xmlns:android=\"http://schemas.android.com/apk/res/android\" "
                                  u" android:versionCode=\"7\" "
                                  u" package=\"a.b\" "
                                  u">"
                                  u"<application "
                                  u">"
                                  u"</application>"
                                  u"</manifest>";
  EXPECT_EQ(kDecl.size(), 38u);
  ASSERT_EQ(r.text.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(r.text[i], expected[i]) << "unit " << i;
}

TEST(Fragment, Formats) {
  struct Case {
    const char16_t* format;
    std::vector<FragmentArg> args;
    bool ok;
    std::u16string text;
    const char* why;
  } cases[] = {
      {u"%d", {FragmentArg::Signed(0)}, true, u"0", ""},
      {u"%d", {FragmentArg::Signed(-1)}, true, u"-1", ""},
      {u"%d", {FragmentArg::Signed(INT32_MIN)}, true, u"-2147483648", "no overflow negating"},
      {u"%d", {FragmentArg::Signed(INT32_MAX)}, true, u"2147483647", ""},
      {u"@%8.8x", {FragmentArg::Unsigned(0x7F)}, true, u"@0000007f", "leading zeros"},
      {u"0x%8.8x", {FragmentArg::Unsigned(0xDEADBEEF)}, true, u"0xdeadbeef", "lower case"},
      {u"<%s>%%", {FragmentArg::Text(u"a\u00e9", 2)}, true, u"<a\u00e9>%", "percent sign"},
      {u"%s", {}, false, u"", "a directive without its argument fails"},
      {u"%d", {FragmentArg::Text(u"x", 1)}, false, u"", "an argument of the wrong kind fails"},
      {u"%x", {FragmentArg::Unsigned(1)}, false, u"", "only %8.8x is known"},
  };
  for (const Case& c : cases) {
    char16_t out[32];
    size_t n = 99;
    ASSERT_EQ(FormatWide(out, 32, c.format, c.args.data(), c.args.size(), &n), c.ok) << c.why;
    if (c.ok) {
      EXPECT_EQ(std::u16string(out, n), c.text) << c.why;
      EXPECT_EQ(out[n], 0) << "terminated";
    }
  }
  // The capacity counts the terminator: 3 units hold 2 characters.
  char16_t out[3];
  size_t n = 0;
  FragmentArg two = FragmentArg::Text(u"ab", 2), three = FragmentArg::Text(u"abc", 3);
  EXPECT_TRUE(FormatWide(out, 3, u"%s", &two, 1, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(FormatWide(out, 3, u"%s", &three, 1, &n));
  EXPECT_FALSE(FormatWide(out, 3, u"a%d", &(two = FragmentArg::Signed(-5)), 1, &n)) << "a-5 needs 3";
}

// One element "e" holding one attribute "v" of the given type and data.
std::u16string ValueText(uint8_t type, uint32_t data, bool* ok) {
  AXMLWriter w;
  w.Intern("first");
  w.Intern("second");
  w.ResourceMap({0x7f010000, 0x01010000});
  w.StartElement("e", {w.TypedAttr("", "v", type, data)});
  Rendered r = Render(w.Build());
  *ok = r.ok;
  const std::u16string head = kDecl + u"<e  v=\"", tail = u"\" >";
  if (r.text.size() < head.size() + tail.size() || r.text.compare(0, head.size(), head) != 0 ||
      r.text.compare(r.text.size() - tail.size(), tail.size(), tail) != 0)
    return u"<unexpected shape: " + r.text + u">";
  return r.text.substr(head.size(), r.text.size() - head.size() - tail.size());
}

TEST(Render, FormatValueOfEveryType) {
  struct Row {
    uint8_t type;
    uint32_t data;
    std::u16string text;
  } rows[] = {
      {0x01, 0x7F, u"@0000007f"},
      {0x01, 0x7f040001, u"@7f040001"},
      {0x02, 0x01010000, u"second"},  // found at position 1 of the map: pool string 1
      {0x02, 0x7f010000, u"first"},
      {0x02, 0x01010001, u""},     // not in the map
      {0x03, 0, u"first"},         // pool index
      {0x03, 99, u""},             // index out of range
      {0x03, 0xFFFFFFFF, u""},     // "none"
      {0x04, 0, u"f@00000000"},    // the raw bits, not a number
      {0x04, 0x3fc00000, u"f@3fc00000"},
      {0x05, 0x00000201, u"DIMENSION"},
      {0x06, 0x00000201, u"FARACTION"},  // the format's own spelling
      {0x10, 0xFFFFFFFF, u"-1"},
      {0x10, 42, u"42"},
      {0x10, 0x80000000, u"-2147483648"},
      {0x11, 255, u"0x000000ff"},
      {0x11, 42, u"0x0000002a"},
      {0x12, 0, u"false"},
      {0x12, 1, u"true"},
      {0x12, 0xFFFFFFFF, u"true"},
      {0x1C, 0xFF00FF00, u"ARGB"},
      {0x1D, 0xFF00FF00, u"RGB8"},
      {0x1E, 0xFF00FF00, u"ARGB4"},
      {0x1F, 0xFF00FF00, u"RGB4"},
  };
  for (const Row& r : rows) {
    bool ok = false;
    EXPECT_EQ(ValueText(r.type, r.data, &ok), r.text) << "type 0x" << std::hex << int(r.type) << " data 0x" << r.data;
    EXPECT_TRUE(ok);
  }
  for (int type = 0; type < 256; ++type) {
    const bool named = (type >= 0x01 && type <= 0x06) || (type >= 0x10 && type <= 0x12) || (type >= 0x1C && type <= 0x1F);
    if (named) continue;
    bool ok = false;
    EXPECT_EQ(ValueText(static_cast<uint8_t>(type), 0x12345678, &ok), u"") << "type 0x" << std::hex << type;
  }
}

TEST(Render, FormatValueFlag) {
  AXMLWriter w;
  w.Intern("first");
  w.ResourceMap({0x7f010000});
  w.StartElement("e");
  std::vector<uint8_t> doc = w.Build();
  ByteBuffer out;
  BinaryXMLDecoder d;
  ASSERT_TRUE(d.Decode(doc.data(), doc.size(), &out));
  WideText t;
  EXPECT_FALSE(d.FormatValue(0x02, 0x7f010000, &t)) << "the map is cleared when the decode returns";
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(d.FormatValue(0x03, 0, &t)) << "only a missing attribute reference clears the flag";
  EXPECT_TRUE(t.empty()) << "the pool is cleared too";
  EXPECT_TRUE(d.FormatValue(0x10, 5, &t));
  EXPECT_EQ(t.ToString(), u"5");
  EXPECT_FALSE(d.AppendFragment(u"x", {})) << "no output outside a decode";
}

struct TextCase {
  const char* why;
  std::function<std::vector<uint8_t>()> make;
  bool ok;
  std::u16string text;  // after the declaration, unless noDecl
  bool noDecl = false;
};

void RunTextCases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    Rendered r = Render(c.make());
    EXPECT_EQ(r.ok, c.ok) << c.why;
    EXPECT_EQ(r.text, c.noDecl ? c.text : kDecl + c.text) << c.why;
  }
}

TEST(Render, EdgeCases) {
  const std::u16string longValue1017(1017, u'v'), longValue1018(1018, u'v');
  std::vector<TextCase> cases = {
      {"only the document header and the pool: fails after the declaration",
       [] {
         AXMLWriter w;
         w.Intern("x");
         return w.Build();
       },
       false, u""},
      {"a first chunk with headerSize 16 fails with nothing written",
       [] {
         AXMLWriter w;
         w.document().headerSize = 16;
         w.StartElement("a");
         return w.Build();
       },
       false, u"", true},
      {"an unreadable string pool fails after the declaration",
       [] {
         AXMLWriter w;
         w.pool().type = 0x0002;
         w.StartElement("a");
         return w.Build();
       },
       false, u""},
      {"a resource map whose size is below its headerSize fails after the declaration",
       [] {
         AXMLWriter w;
         w.ResourceMap({1, 2}).size = 4;
         w.StartElement("a");
         return w.Build();
       },
       false, u""},
      {"a resource map that fits is read and the body follows it",
       [] {
         AXMLWriter w;
         w.ResourceMap({1, 2});
         w.StartElement("a");
         return w.Build();
       },
       true, u"<a >"},
      {"fewer than 8 bytes: nothing written", [] { return std::vector<uint8_t>{3, 0, 8, 0}; }, false, u"", true},
      {"an element without attributes or declarations: name, one space, bracket",
       [] {
         AXMLWriter w;
         w.StartElement("a");
         w.EndElement("a");
         return w.Build();
       },
       true, u"<a ></a>"},
      {"an attribute in a namespace no one bound: empty prefix",
       [] {
         AXMLWriter w;
         w.StartElement("a", {w.StringAttr("urn:nobody", "n", "v")});
         return w.Build();
       },
       true, u"<a  :n=\"v\" >"},
      {"namespaces before the root are declared on it in order; one inside on the next element only",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI);
         w.StartNamespace("tools", "urn:tools");
         w.StartElement("root");
         w.StartNamespace("x", "urn:x");
         w.CharData("ignored");
         w.StartElement("first");
         w.EndElement("first");
         w.StartElement("second");
         return w.Build();
       },
       true,
       u"<root  xmlns:android=\"" + kURI + u"\"  xmlns:tools=\"urn:tools\" >" +
           u"<first  xmlns:x=\"urn:x\" ></first><second >"},
      {"a rebinding is still declared, but attributes use the first binding",
       [] {
         AXMLWriter w;
         w.StartNamespace("a", "urn:1");
         w.StartNamespace("b", "urn:1");
         w.StartElement("e", {w.StringAttr("urn:1", "n", "v")});
         return w.Build();
       },
       true, u"<e  xmlns:a=\"urn:1\"  xmlns:b=\"urn:1\"  a:n=\"v\" >"},
      {"no escaping: a value with a double quote gives three quotes",
       [] {
         AXMLWriter w;
         w.StartElement("e", {w.StringAttr("", "v", "say \"hi<&>")});
         return w.Build();
       },
       true, u"<e  v=\"say \"hi<&>\" >"},
      {"a fragment of exactly 1023 units is written",
       [longValue1017] {
         AXMLWriter w;
         w.StartElement("e", {w.StringAttr("", "n", std::string(longValue1017.begin(), longValue1017.end()))});
         return w.Build();
       },
       true, u"<e  n=\"" + longValue1017 + u"\" >"},
      {"a fragment of 1024 units is dropped whole; the rest of the element stays",
       [longValue1018] {
         AXMLWriter w;
         w.StartElement("e", {w.StringAttr("", "n", std::string(longValue1018.begin(), longValue1018.end())),
                              w.StringAttr("", "m", "ok")});
         w.EndElement("e");
         return w.Build();
       },
       true, u"<e  m=\"ok\" ></e>"},
      {"an element name too long for a fragment drops only its opening",
       [] {
         AXMLWriter w;
         w.StartElement(std::string(1022, 'n'), {w.StringAttr("", "m", "ok")});
         return w.Build();
       },
       true, u" m=\"ok\" >"},
      {"character data and the end of a namespace leave no trace",
       [] {
         AXMLWriter w;
         w.StartNamespace("p", "urn:p");
         w.StartElement("a");
         w.CharData("text");
         w.EndNamespace("p", "urn:p");
         w.EndElement("a");
         return w.Build();
       },
       true, u"<a  xmlns:p=\"urn:p\" ></a>"},
      {"fewer than 8 trailing bytes are ignored",
       [] {
         AXMLWriter w;
         w.StartElement("a");
         w.Raw({1, 2, 3, 4, 5, 6, 7});
         return w.Build();
       },
       true, u"<a >"},
      {"end tags come from end nodes alone, matched or not",
       [] {
         AXMLWriter w;
         w.EndElement("x");
         w.EndElement("y");
         return w.Build();
       },
       true, u"</x></y>"},
      {"a name index out of range reads as empty text",
       [] {
         AXMLWriter w;
         w.StartElement("a").name = 77;
         return w.Build();
       },
       true, u"< >"},
      {"the element's own namespace is not written",
       [] {
         AXMLWriter w;
         w.StartNamespace("p", "urn:p");
         w.StartElement("a", {}, "urn:p");
         w.EndElement("a", "urn:p");
         return w.Build();
       },
       true, u"<a  xmlns:p=\"urn:p\" ></a>"},
      {"attributeStart and attributeSize are not consulted",
       [] {
         AXMLWriter w;
         Node& n = w.StartElement("a", {w.StringAttr("", "n", "v")});
         n.attributeStart = 0;
         n.attributeSize = 0x40;
         n.headerSize = 0x30;
         n.size = 4;
         return w.Build();
       },
       true, u"<a  n=\"v\" >"},
      {"a count above the records takes the next node's bytes as a record",
       [] {
         AXMLWriter w;
         w.StartElement("a", {w.StringAttr("", "n", "v")}).attributeCount = 2;
         w.EndElement("a");  // ns 0x00100103 unbound, name 24 absent, type 0xFF
         return w.Build();
       },
       true, u"<a  n=\"v\"  :=\"\" >"},
      {"the pool's size past the end: the body is read from just after the offsets",
       [] {
         AXMLWriter w;
         w.pool().trailer = {0x03, 0x01, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};  // an end of element, name 0
         w.pool().size = 0x10000;
         w.Raw(kBareCharData);
         return w.Build();
       },
       true, u"</>"},
      {"the same pool with its true size skips the trailer",
       [] {
         AXMLWriter w;
         w.pool().trailer = {0x03, 0x01, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
         w.Raw(kBareCharData);
         return w.Build();
       },
       true, u""},
  };
  RunTextCases(cases);
}

// Each of these leaves the walk no way forward; it ends with success and
// the text written so far.
TEST(Render, WalkEndsWhereItCannotGoOn) {
  std::vector<TextCase> cases = {
      {"an unknown chunk type",
       [] {
         AXMLWriter w;
         w.StartElement("a", {w.StringAttr("", "package", "p.q")});
         w.Raw({0x00, 0x02, 0x10, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         w.EndElement("a");
         return w.Build();
       },
       true, u"<a  package=\"p.q\" >"},
      {"a second resource-identifier map in the body",
       [] {
         AXMLWriter w;
         w.StartElement("a");
         w.Raw({0x80, 0x01, 0x08, 0x00, 0x0c, 0, 0, 0, 1, 0, 0, 0});
         w.EndElement("a");
         return w.Build();
       },
       true, u"<a >"},
      {"the pool's size 0 moves back onto the pool itself",
       [] {
         AXMLWriter w;
         w.pool().size = 0;
         w.StartElement("a");
         return w.Build();
       },
       true, u""},
      {"an attribute record that does not fit: no bracket, and no more",
       [] {
         AXMLWriter w;
         w.StartElement("a", {w.StringAttr("", "n", "v"), w.StringAttr("", "m", "w")});
         std::vector<uint8_t> doc = w.Build();
         doc.resize(doc.size() - 1);
         return doc;
       },
       true, u"<a  n=\"v\" "},
      {"8 to 15 bytes of a known node: its reader fails without moving",
       [] {
         AXMLWriter w;
         w.StartElement("a");
         w.Raw({0x03, 0x01, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0});
         return w.Build();
       },
       true, u"<a >"},
      {"a node header whose extension is cut: the walk goes on after the header and ends",
       [] {
         AXMLWriter w;
         w.StartElement("a");
         w.Raw({0x02, 0x01, 0x10, 0x00, 0x24, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
         return w.Build();
       },
       true, u"<a >"},
  };
  RunTextCases(cases);
}

TEST(Render, TablesAfterDecode) {
  AXMLWriter w;
  w.StartNamespace("android", kAndroidURI);
  w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
  std::vector<uint8_t> doc = w.Build();
  ByteBuffer out;
  out.append("\x01\x02", 2);
  BinaryXMLDecoder d;
  ASSERT_TRUE(d.Decode(doc.data(), doc.size(), &out));
  const std::u16string text = Units(out);
  EXPECT_EQ(text.substr(0, 1), std::u16string(1, char16_t(0x0201))) << "appended after what the buffer held";
  uint32_t prefix = 0;
  EXPECT_TRUE(d.namespaces().FindPrefix(w.Intern(kAndroidURI), &prefix)) << "bindings stay until the next decode";
  EXPECT_EQ(prefix, w.Intern("android"));
  EXPECT_EQ(d.RootPackageValueOffset(), 2 + 2 * (kDecl.size() + std::u16string(u"<manifest ").size() +
                                                 std::u16string(u" xmlns:android=\"").size() + kURI.size() + 2 +
                                                 std::u16string(u" package=\"").size()));

  // A second decode starts afresh.
  AXMLWriter other;
  other.StartElement("x", {other.StringAttr("", "package", "c.d")});
  other.StartElement("y", {other.StringAttr("", "package", "e.f")});
  std::vector<uint8_t> second = other.Build();
  ByteBuffer out2;
  ASSERT_TRUE(d.Decode(second.data(), second.size(), &out2));
  EXPECT_FALSE(d.namespaces().FindPrefix(w.Intern(kAndroidURI), &prefix));
  EXPECT_EQ(d.RootPackageValueOffset(), 2 * (kDecl.size() + 3 + 10)) << "the root's, not the child's";
}

TEST(Render, TruncationAtEveryLength) {
  ManifestShape shape;
  shape.package = "com.example.app";
  shape.versionCode = 1234;
  shape.versionName = "1.2.3";
  const std::vector<uint8_t> doc = BuildManifest(shape);
  const Rendered full = Render(doc);
  ASSERT_TRUE(full.ok);
  for (size_t len = 0; len <= doc.size(); ++len) {
    const std::vector<uint8_t> cut(doc.begin(), doc.begin() + len);
    const Rendered r = Render(cut);
    ASSERT_LE(r.text.size(), full.text.size()) << len;
    EXPECT_EQ(r.text, full.text.substr(0, r.text.size())) << "length " << len << ": text so far, never other text";
    if (len < 8) {
      EXPECT_TRUE(r.text.empty()) << len;
    }
    if (!r.ok) {
      EXPECT_LE(r.text.size(), kDecl.size()) << len;
    }
    if (len < 8 + 28) {
      EXPECT_FALSE(r.ok) << len << ": no whole pool header";
    }
  }
}

TEST(Render, CorruptedBytesAndTheSinkChangeNothingElse) {
  ManifestShape shape;
  shape.versionName = "2.0";
  const std::vector<uint8_t> doc = BuildManifest(shape);
  for (size_t i = 0; i < doc.size(); ++i) {
    for (int variant = 0; variant < 4; ++variant) {
      std::vector<uint8_t> bad = doc;
      switch (variant) {
        case 0: bad[i] = 0x00; break;
        case 1: bad[i] = 0xFF; break;
        case 2: bad[i] ^= 0x80; break;
        case 3: bad[i] = static_cast<uint8_t>(bad[i] + 1); break;
      }
      Diagnostics diag;
      const Rendered plain = Render(bad);
      const Rendered watched = Render(bad, &diag);
      ASSERT_EQ(plain.ok, watched.ok) << "byte " << i << " variant " << variant;
      ASSERT_EQ(plain.text, watched.text) << "byte " << i << " variant " << variant;
      if (plain.ok) {
        ASSERT_EQ(plain.text.compare(0, kDecl.size(), kDecl), 0) << "byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace axmltest

}  // namespace apkinfo
