// Android's structural reading of a compiled manifest: sizes honoured,
// attributes placed by their declared start and size, UTF-16 and UTF-8
// pools, the package from the raw string, the version code by resource
// identifier or by the android namespace whatever its prefix.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "android/BinaryXML.h"
#include "android/Manifest.h"
#include "support/AXMLWriter.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

using namespace axmltest;

// Builds compiled manifests with AXMLWriter and checks what XMLDocument and the functions reading
// from it make of them. The main test is a table: each row has a builder, whether the document
// loads, and the package and version code expected. Its loop puts the bytes through both Load and
// View with Keep::kRoot, and the two have to agree on status, message and values. The other tests
// cover the element tree with its typed attributes, the minimum SDK, and the prefixes of a real
// manifest. Faults are set on the writer before Build, or patched into the finished bytes by the
// helpers below.
constexpr uint32_t kMinSDKId = 0x0101020c;

// A manifest as aapt lays one out, the root's attributes given by attrs
// (after the android namespace), its pool in UTF-16 or UTF-8.
std::vector<uint8_t> Doc(const std::function<std::vector<Attr>(AXMLWriter&)>& attrs, bool utf8 = false) {
  AXMLWriter w;
  if (utf8) w.UseUTF8();
  // The resource map goes by pool index: its first identifier belongs to string 0. versionCode
  // therefore has to enter the pool before any other string, or the identifier would fall on
  // another name.
  w.Intern("versionCode");
  w.ResourceMap({kVersionCodeId});
  w.StartNamespace("android", kAndroidURI);
  w.StartElement("manifest", attrs(w));
  w.StartElement("application");
  w.EndElement("application");
  w.EndElement("manifest");
  w.EndNamespace("android", kAndroidURI);
  return w.Build();
}

// The version code comes first and the package second, which the row that edits attrs[1] counts
// on. The package is given no namespace, as one in a namespace is not taken for the package name.
std::vector<Attr> Plain(AXMLWriter& w, const std::string& package = "a.b", int32_t version = 7) {
  return {w.IntAttr(kAndroidURI, "versionCode", version), w.StringAttr("", "package", package)};
}

// A package attribute whose raw value is a pool entry added as given.
Attr PackageEntry(AXMLWriter& w, const std::vector<uint8_t>& entry) {
  Attr a = w.StringAttr("", "package", "unused");
  // Raw value and typed data both point at the new entry, so the outcome does not depend on which
  // of the two is read.
  a.rawValue = a.data = w.AddRawString(entry);
  return a;
}

// The string pool chunk of a built document (right after its header).
std::vector<uint8_t> PoolOf(const std::vector<uint8_t>& doc) {
  // A chunk's size is the little-endian word 4 bytes into it, so with a document header of 8 bytes
  // the pool's is at 12: bytes 2c 01 00 00 give 300. The top byte is widened first because
  // shifting it by 24 as an int could overflow. A document with a longer header would be misread
  // here.
  const size_t size = doc[12] | doc[13] << 8 | doc[14] << 16 | static_cast<size_t>(doc[15]) << 24;
  return std::vector<uint8_t>(doc.begin() + 8, doc.begin() + 8 + static_cast<std::ptrdiff_t>(size));
}

// doc with chunk put in at offset at (in front of the root), its size grown.
std::vector<uint8_t> Insert(std::vector<uint8_t> doc, size_t at, const std::vector<uint8_t>& chunk) {
  doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
  // The word at offset 4 is the document's own size. Left as it was, it would end the document
  // early by the length of the chunk put in, and the tail would be cut off.
  SetLE32(doc, 4, static_cast<uint32_t>(doc.size()));
  return doc;
}

// A pool whose offsets run past its chunk: Android cannot read it.
std::vector<uint8_t> DamagedPool() {
  std::vector<uint8_t> pool = PoolOf(MinimalManifest("x.y", 1));
  // Offset 8 in a pool chunk is its string count. 0x4000 strings need 65,536 bytes of offsets, far
  // more than this small pool has. The chunk's size field is left correct, so a reader can still
  // step over the pool to the next chunk.
  SetLE32(pool, 8, 0x4000);
  return pool;
}

// A document that loads can still lack either value. A manifest without a version code attribute
// reads as "0", while none is kept for a version code that cannot be turned into a number and for
// a root that is not a manifest. Rows that do not load expect neither.
struct Row {
  const char* what;
  std::function<std::vector<uint8_t>()> build;
  bool loads;
  std::optional<std::u16string> package;  // none: no package
  std::optional<std::string> version;     // none: no version code
};

TEST(AndroidXML, ReadsManifestsAsAndroidDoes) {
  const std::vector<Row> rows = {
      {"aapt's layout", [] { return MinimalManifest("com.example.app", 42); }, true, u"com.example.app", "42"},
      {"UTF-8 pool, ASCII", [] { return Doc([](AXMLWriter& w) { return Plain(w, "com.ascii"); }, true); },
       true, u"com.ascii", "7"},
      {"UTF-8 pool, two-, three- and four-byte characters",
       [] { return Doc([](AXMLWriter& w) { return Plain(w, "com.ex\xc3\xa4mple.\xe5\xba\x94\xf0\x9f\x98\x80"); }, true); },
       true, u"com.ex\u00e4mple.\u5e94\U0001F600", "7"},
      {"UTF-8 pool, lengths of two bytes each",
       [] { return Doc([](AXMLWriter& w) { return Plain(w, "a." + std::string(300, 'x')); }, true); },
       true, u"a." + std::u16string(300, u'x'), "7"},
      {"UTF-8 pool, a byte that starts no character: the string is unreadable",
       [] {
         // The declared length of 3 units fits the three bytes, which leaves 0x80, a continuation
         // byte with no lead, as the only fault. The literal is split because "\x80b" would be
         // read as one longer hexadecimal escape. Only the string is lost; the document still
         // loads.
         return Doc([](AXMLWriter& w) { return std::vector<Attr>{PackageEntry(w, UTF8Entry(3, "a\x80" "b"))}; }, true);
       },
       true, std::nullopt, "0"},
      {"UTF-8 pool, a character cut short",
       [] {
         // 0xe5 opens a three-byte character and only one more byte follows within the string's
         // length.
         return Doc([](AXMLWriter& w) { return std::vector<Attr>{PackageEntry(w, UTF8Entry(2, "a\xe5\xba"))}; }, true);
       },
       true, std::nullopt, "0"},
      {"UTF-8 pool, a UTF-16 length that is not the decoded one",
       [] {
         return Doc([](AXMLWriter& w) { return std::vector<Attr>{PackageEntry(w, UTF8Entry(4, "a.b"))}; }, true);
       },
       true, std::nullopt, "0"},
      {"UTF-8 pool, a byte length past the pool",
       [] {
         return Doc([](AXMLWriter& w) {
           std::vector<uint8_t> entry = UTF8Entry(3, "a.b");
           // An entry in UTF-8 starts with its length in UTF-16 units, then its length in bytes.
           // 0x7f is the largest byte length that fits one byte; from 0x80 on, the top bit would
           // announce a second length byte.
           entry[1] = 0x7f;
           return std::vector<Attr>{PackageEntry(w, entry)};
         }, true);
       },
       true, std::nullopt, "0"},
      {"UTF-16 length in two units",
       [] {
         return Doc([](AXMLWriter& w) { return std::vector<Attr>{PackageEntry(w, UTF16LongEntry(u"long.form"))}; });
       },
       true, u"long.form", "0"},
      {"UTF-16 length past the pool",
       [] {
         return Doc([](AXMLWriter& w) {
           std::vector<uint8_t> entry = UTF16LongEntry(u"a.b");
           // The top bit marks a length of two units and the other 15 bits are its high half:
           // (0x8001 & 0x7fff) << 16, plus the 3 in the second unit.
           SetLE16(entry, 0, 0x8001);  // 0x10003 units
           return std::vector<Attr>{PackageEntry(w, entry)};
         });
       },
       true, std::nullopt, "0"},
      {"document header of 16 bytes",
       [] {
         AXMLWriter w;
         w.document().headerExtra.assign(8, 0xee);
         // There is no namespace node and no resource map here. The attribute itself carries the
         // namespace URI's pool index, so the version code is still found by namespace and name.
         w.StartElement("manifest", Plain(w));
         w.EndElement("manifest");
         return w.Build();
       },
       true, u"a.b", "7"},
      {"node header of 24 bytes",
       [] {
         AXMLWriter w;
         // A plain node header takes 16 bytes, so these become 20, 24 and 20. The node's body has
         // to be found from the declared header size; at a fixed offset of 16 the filler would be
         // read as its first fields.
         w.StartNamespace("android", kAndroidURI).headerExtra.assign(4, 0xee);
         w.StartElement("manifest", Plain(w)).headerExtra.assign(8, 0xee);
         w.EndElement("manifest").headerExtra.assign(4, 0xee);
         return w.Build();
       },
       true, u"a.b", "7"},
      {"padded nodes", [] {
         AXMLWriter w;
         // The next node is found by this one's size alone, whatever the filler holds. All three
         // paddings are multiples of four, so the chunks stay aligned.
         w.StartNamespace("android", kAndroidURI).padding.assign(12, 0xee);
         w.StartElement("manifest", Plain(w)).padding.assign(4, 0);
         w.EndElement("manifest").padding.assign(8, 0xff);
         return w.Build();
       },
       true, u"a.b", "7"},
      {"attributes placed by their declared start and size", [] {
         AXMLWriter w;
         Node& n = w.StartElement("manifest", Plain(w));
         // The first attribute moves 8 bytes further from its usual place, and each record grows
         // from 20 to 24 bytes. A reader stepping by 20 would start the second attribute 4 bytes
         // early, inside the first one's filler.
         n.attributeGap.assign(8, 0xee);
         n.recordPadding = 4;
         w.EndElement("manifest");
         return w.Build();
       },
       true, u"a.b", "7"},
      {"a namespace node whose size spans a decoy root", [] {
         AXMLWriter w;
         Node& ns = w.StartNamespace("android", kAndroidURI);
         // The node's own 24 bytes, then the decoy's start node of 76 (16 of header, 20 of element
         // fields, two attributes of 20), then its end node of 24. The sum, 124, lands exactly on
         // the real root.
         ns.size = 24 + 76 + 24;
         w.StartElement("manifest", Plain(w, "decoy.pkg", 99));
         w.EndElement("manifest");
         w.StartElement("manifest", Plain(w, "real.pkg", 5));
         w.EndElement("manifest");
         return w.Build();
       },
       true, u"real.pkg", "5"},
      {"a raw value that differs from the typed data",
       [] {
         return Doc([](AXMLWriter& w) {
           Attr a = w.StringAttr("", "package", "from.raw");
           // Only the typed data is moved to the other string, so the raw value still says
           // from.raw and the two candidates can be told apart in the result.
           a.data = w.Intern("from.typed");
           return std::vector<Attr>{a};
         });
       },
       true, u"from.raw", "0"},
      {"package in a namespace is not the package",
       [] { return Doc([](AXMLWriter& w) { return std::vector<Attr>{w.StringAttr(kAndroidURI, "package", "a.b")}; }); },
       true, std::nullopt, "0"},
      {"the android namespace under prefix x, no resource map", [] {
         AXMLWriter w;
         w.StartNamespace("x", kAndroidURI);
         w.StartElement("manifest", Plain(w, "a.b", 31));
         w.EndElement("manifest");
         return w.Build();
       },
       true, u"a.b", "31"},
      {"the version code by resource identifier whatever its name", [] {
         AXMLWriter w;
         // As string 0, "vc" gets the map's only identifier. The attribute has neither the android
         // namespace nor the usual name, so 12 can only have come through the identifier.
         w.Intern("vc");
         w.ResourceMap({kVersionCodeId});
         w.StartElement("manifest", {w.IntAttr("", "vc", 12), w.StringAttr("", "package", "a.b")});
         w.EndElement("manifest");
         return w.Build();
       },
       true, u"a.b", "12"},
      {"a name mapped to another identifier is not versionCode", [] {
         AXMLWriter w;
         w.Intern("versionCode");
         // Namespace and name are both right, yet the mapped identifier rules the attribute out.
         // The version code then counts as absent and reads as "0", not 12.
         w.ResourceMap({0x01010001});
         w.StartElement("manifest", Plain(w, "a.b", 12));
         w.EndElement("manifest");
         return w.Build();
       },
       true, u"a.b", "0"},
      {"a hexadecimal version code is written in decimal",
       [] {
         return Doc([](AXMLWriter& w) {
           return std::vector<Attr>{w.TypedAttr(kAndroidURI, "versionCode", kTypeIntHex, 0x2a),
                                    w.StringAttr("", "package", "a.b")};
         });
       },
       true, u"a.b", "42"},
      {"a negative version code",
       [] { return Doc([](AXMLWriter& w) { return Plain(w, "a.b", -2); }); }, true, u"a.b", "-2"},
      {"a version code string parsed as Android parses integers",
       [] {
         return Doc([](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr(kAndroidURI, "versionCode", "0x1F"),
                                    w.StringAttr("", "package", "a.b")};
         });
       },
       true, u"a.b", "31"},
      {"a version code string that is no number",
       [] {
         return Doc([](AXMLWriter& w) {
           // Text that is no integer gives no version code at all, unlike a missing attribute,
           // which gives "0".
           return std::vector<Attr>{w.StringAttr(kAndroidURI, "versionCode", "1.0"),
                                    w.StringAttr("", "package", "a.b")};
         });
       },
       true, u"a.b", std::nullopt},
      {"a version code that is a reference",
       [] {
         return Doc([](AXMLWriter& w) {
           return std::vector<Attr>{w.TypedAttr(kAndroidURI, "versionCode", kTypeReference, 0x7f040001),
                                    w.StringAttr("", "package", "a.b")};
         });
       },
       true, u"a.b", std::nullopt},
      {"the root is not manifest", [] {
         AXMLWriter w;
         w.StartElement("application", Plain(w));
         w.EndElement("application");
         return w.Build();
       },
       true, std::nullopt, std::nullopt},
      {"a chunk whose size runs past the document", [] {
         AXMLWriter w;
         // The node claims 4,096 bytes, more than the whole document has.
         w.StartElement("manifest", Plain(w)).size = 0x1000;
         w.EndElement("manifest");
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      {"a node whose header size is below 16", [] {
         AXMLWriter w;
         w.StartElement("manifest", Plain(w));
         w.EndElement("manifest").headerSize = 8;
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      {"attributes that run past their node", [] {
         AXMLWriter w;
         // Three records of 20 bytes after 36 bytes of header and fields end at 96, but the node
         // is 76 bytes long.
         w.StartElement("manifest", Plain(w)).attributeCount = 3;
         w.EndElement("manifest");
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      {"a child's attributes that run past its node", [] {
         AXMLWriter w;
         w.StartElement("manifest", Plain(w));
         // The root is sound and the fault lies in its child: 36 + 5 * 20 = 136 bytes in a node of
         // 76. The loop expects the same refusal from the view that keeps the root alone, so that
         // view has to check later nodes too.
         w.StartElement("application", Plain(w)).attributeCount = 5;
         w.EndElement("application");
         w.EndElement("manifest");
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      {"a document size past the bytes", [] {
         AXMLWriter w;
         w.document().size = 0x10000;
         w.StartElement("manifest", Plain(w));
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      {"a pool whose offsets run past its chunk", [] {
         AXMLWriter w;
         w.pool().stringCount = 0x4000;
         w.StartElement("manifest", Plain(w));
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      {"a pool whose string data does not end in a zero", [] {
         AXMLWriter w;
         // The pool's string data now ends in four letters where the final zero has to be. Four of
         // them keep the chunk's size a multiple of four.
         w.pool().trailer = {'x', 'x', 'x', 'x'};
         w.StartElement("manifest", Plain(w));
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
      // Android's ResXMLTree takes each pool before the root in turn: the
      // last one counts, and only its faults refuse the document.
      {"a decoy pool in front of the real one: the last pool counts",
       [] { return Insert(MinimalManifest("re.al", 1), 8, PoolOf(MinimalManifest("de.coy", 1))); }, true, u"re.al",
       "1"},
      {"a damaged pool in front of a good one", [] { return Insert(MinimalManifest("a.b", 3), 8, DamagedPool()); },
       true, u"a.b", "3"},
      {"a damaged pool after the good one", [] {
         const std::vector<uint8_t> doc = MinimalManifest("a.b", 3);
         // The damaged pool goes in right behind the good one and so is the last before the root,
         // which makes its fault decide.
         return Insert(doc, 8 + PoolOf(doc).size(), DamagedPool());
       },
       false, std::nullopt, std::nullopt},
      // Android looks a namespace index past the pool up as no namespace.
      {"a package attribute whose namespace index is past the pool", [] {
         return Doc([](AXMLWriter& w) {
           std::vector<Attr> attrs = Plain(w, "in.range");
           // Index 1 is the package in the list Plain returns.
           attrs[1].ns = 0x7fff;
           return attrs;
         });
       },
       true, u"in.range", "7"},
      {"only a document header and a pool", [] {
         AXMLWriter w;
         w.Intern("manifest");
         return w.Build();
       },
       false, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The buffer lives until the end of the iteration, past the last read of doc and root, so it
    // makes no difference whether they point into it.
    const std::vector<uint8_t> bytes = row.build();
    XMLDocument doc;
    const Status loaded = doc.Load(bytes.data(), bytes.size());
    ASSERT_EQ(loaded.ok(), row.loads) << loaded.message();
    // Keeping the root alone answers the same, and the root reads the same.
    XMLDocument root;
    const Status viewed = root.View(Span{bytes.data(), bytes.size()}, XMLDocument::Keep::kRoot);
    EXPECT_EQ(viewed.code(), loaded.code());
    // Equal messages, beyond equal codes, show that both ways stop at the same fault.
    EXPECT_EQ(viewed.message(), loaded.message());
    std::u16string rootPackage;
    std::string rootVersion;
    // This runs for refused rows as well: a document that failed to view has to answer false to
    // both readers.
    EXPECT_EQ(ReadPackageName(root, &rootPackage), row.package.has_value());
    EXPECT_EQ(ReadVersionCode(root, &rootVersion), row.version.has_value());
    if (row.package) EXPECT_EQ(rootPackage, *row.package);
    if (row.version) EXPECT_EQ(rootVersion, *row.version);
    if (!row.loads) {
      EXPECT_EQ(loaded.code(), Status::Code::kMalformed);
      EXPECT_FALSE(loaded.message().empty());
      EXPECT_EQ(doc.Root(), nullptr);
      continue;
    }
    std::u16string package;
    EXPECT_EQ(ReadPackageName(doc, &package), row.package.has_value());
    if (row.package) {
      EXPECT_EQ(package, *row.package);
    }
    std::string version;
    EXPECT_EQ(ReadVersionCode(doc, &version), row.version.has_value());
    if (row.version) {
      EXPECT_EQ(version, *row.version);
    }
  }
}

TEST(AndroidXML, GivesTheTreeWithTypedAttributes) {
  AXMLWriter w;
  w.Intern("minSdkVersion");
  // minSdkVersion is string 0 here and takes the identifier. versionCode enters the pool later,
  // past the end of the map.
  w.ResourceMap({kMinSDKId});
  w.StartNamespace("android", kAndroidURI);
  w.StartElement("manifest", Plain(w));
  w.StartElement("uses-sdk", {w.IntAttr(kAndroidURI, "minSdkVersion", 24)});
  w.EndElement("uses-sdk");
  w.StartElement("application", {w.TypedAttr(kAndroidURI, "label", kTypeReference, 0x7f040001)});
  w.StartElement("activity");
  w.EndElement("activity");
  w.EndElement("application");
  w.EndElement("manifest");
  const std::vector<uint8_t> bytes = w.Build();
  XMLDocument doc;
  ASSERT_TRUE(doc.Load(bytes.data(), bytes.size()));
  ASSERT_EQ(doc.Elements().size(), 4u);
  // Elements are numbered in document order: manifest 0, uses-sdk 1, application 2, activity 3.
  // Children lists direct children only, so activity is missing from the root's list.
  EXPECT_EQ(doc.Children(0), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(doc.Children(2), (std::vector<size_t>{3}));
  // Depth counts from 0 at the root, so manifest, application, activity gives 0, 1, 2.
  EXPECT_EQ(doc.Elements()[3].depth, 2u);
  EXPECT_EQ(doc.Elements()[3].parent, 2);
  const XMLElement& app = doc.Elements()[2];
  ASSERT_EQ(app.attributeCount, 1u);
  const XMLAttribute& label = doc.Attributes(app)[0];
  EXPECT_EQ(label.type, kValueReference);
  EXPECT_EQ(label.data, 0x7f040001u);
  EXPECT_EQ(doc.Text(label.ns), kAndroidNamespace);
  EXPECT_EQ(doc.Text(label.name), u"label");
  EXPECT_EQ(doc.Attributes(doc.Elements()[1])[0].resourceId, kMinSDKId);
  EXPECT_EQ(MinSDKVersion(doc), 24);
}

TEST(AndroidXML, MinSDKVersionDefaultsAndCodenames) {
  const std::vector<uint8_t> none = MinimalManifest("a.b", 1);
  XMLDocument doc;
  ASSERT_TRUE(doc.Load(none.data(), none.size()));
  EXPECT_EQ(MinSDKVersion(doc), 1);

  AXMLWriter w;
  // Neither the usual prefix nor a resource map is present, so minSdkVersion has to be recognised
  // by namespace URI and name.
  w.StartNamespace("p", kAndroidURI);
  w.StartElement("manifest", Plain(w));
  w.StartElement("uses-sdk", {w.StringAttr(kAndroidURI, "minSdkVersion", "Q")});
  w.EndElement("uses-sdk");
  w.EndElement("manifest");
  const std::vector<uint8_t> codename = w.Build();
  // The same object is loaded a second time, so nothing of the first manifest may remain in the
  // answer.
  ASSERT_TRUE(doc.Load(codename.data(), codename.size()));
  EXPECT_EQ(MinSDKVersion(doc), kCodenameSDK);
}

// Every prefix of a real manifest either loads or is refused; none reads
// outside the bytes (the sanitizer builds check that).
TEST(AndroidXML, EveryTruncationStaysInBounds) {
  const std::vector<unsigned char> apkManifest =
      testpaths::ReadFile(testpaths::Fixture("real/manifests/sample.axml"));
  // The bounds take in both ends: no bytes at all and the complete manifest.
  for (size_t n = 0; n <= apkManifest.size(); ++n) {
    // Each prefix gets a vector of its own, so a read past n leaves the allocation's contents and
    // a sanitizer can see it. A shorter length passed over the full buffer would hide such a read.
    std::vector<uint8_t> cut(apkManifest.begin(), apkManifest.begin() + n);
    XMLDocument doc;
    const Status loaded = doc.Load(cut.data(), cut.size());
    EXPECT_TRUE(loaded.ok() || !loaded.message().empty()) << n;
    XMLDocument root;
    EXPECT_EQ(root.View(Span{cut.data(), cut.size()}, XMLDocument::Keep::kRoot).message(), loaded.message())
        << n;
  }
}

}  // namespace

}  // namespace apkinfo
