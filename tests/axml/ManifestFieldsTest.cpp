// Package name and version code taken from the rendered text by its search
// rules, and their narrow conversion.
#include <gtest/gtest.h>

#include <functional>

#include "axml/ManifestFields.h"
#include "tests/axml/AXMLTestUtil.h"

namespace apkinfo {

namespace axmltest {
namespace {

// Runs generated manifests through ReadManifestFields and checks the package name and version code
// it stores in an APKInfo. Every read starts from the marker values set here, so a field that was
// not written can be told from one that was written empty. SearchRules holds the table of what the
// text search finds, misses or refuses, with most documents built by Manifest. The last two tests
// cover the conversion to narrow text and input cut at every length.
APKInfo Prefilled() {
  APKInfo r;
  r.key = "key-before";
  r.packageName = "package-before";
  r.versionCode = "version-before";
  r.certDigest = "digest-before";
  return r;
}

// A manifest root with the android namespace bound to prefix and the given
// attributes, holding one application element.
std::vector<uint8_t> Manifest(const std::string& prefix,
                              const std::function<std::vector<Attr>(AXMLWriter&)>& attrs) {
  AXMLWriter w;
  w.Intern("versionCode");
  w.ResourceMap({kVersionCodeId});
  w.StartNamespace(prefix, kAndroidURI);
  w.StartElement("manifest", attrs(w));
  w.StartElement("application");
  w.EndElement("application");
  w.EndElement("manifest");
  w.EndNamespace(prefix, kAndroidURI);
  return w.Build();
}

TEST(ManifestFields, ReadsPackageAndVersionCode) {
  const std::vector<uint8_t> doc = MinimalManifest("a.b", 42);
  APKInfo r = Prefilled();
  ASSERT_TRUE(ReadManifestFields(doc.data(), doc.size(), &r));
  EXPECT_EQ(r.packageName, "a.b");
  EXPECT_EQ(r.versionCode, "42");
  EXPECT_EQ(r.key, "key-before") << "key and certDigest are not the manifest's";
  EXPECT_EQ(r.certDigest, "digest-before");
}

TEST(ManifestFields, SearchRules) {
  struct Case {
    const char* why;
    std::function<std::vector<uint8_t>()> make;
    bool ok;
    std::string package, version;
  } cases[] = {
      {"decimal version code",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.IntAttr(kAndroidURI, "versionCode", 42), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "42"},
      {"a negative decimal keeps its sign",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.IntAttr(kAndroidURI, "versionCode", -3), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "-3"},
      {"hexadecimal version code 42 gives its rendered text",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.TypedAttr(kAndroidURI, "versionCode", kTypeIntHex, 42),
                                    w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "0x0000002a"},
      {"a reference version code gives @ and eight digits",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.TypedAttr(kAndroidURI, "versionCode", kTypeReference, 0x7f0b0001),
                                    w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "@7f0b0001"},
      {"a string version code gives its text",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr(kAndroidURI, "versionCode", "12b"),
                                    w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "12b"},
      {"no version code attribute: \"0\"",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "0"},
      {"an empty version code stays empty",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr(kAndroidURI, "versionCode", ""), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", ""},
      {"a version code type without text form: empty",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.TypedAttr(kAndroidURI, "versionCode", 0x07, 1), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", ""},
      {"android bound to another prefix: version code \"0\", package still found",
       [] { return Manifest("a", [](AXMLWriter& w) {
           return std::vector<Attr>{w.IntAttr(kAndroidURI, "versionCode", 42), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "0"},
      {"a prefix ending in android still matches",
       [] { return Manifest("xandroid", [](AXMLWriter& w) {
           return std::vector<Attr>{w.IntAttr(kAndroidURI, "versionCode", 42), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "42"},
      {"a version name holding the package search text supplies the package",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.IntAttr(kAndroidURI, "versionCode", 1),
                                    w.StringAttr(kAndroidURI, "versionName", "1.0 package=\"evil.pkg\" x"),
                                    w.StringAttr("", "package", "a.b")}; }); },
       true, "evil.pkg", "1"},
      {"an attribute name ending in package matches first",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr("", "xpackage", "x.y"), w.StringAttr("", "package", "a.b")}; }); },
       true, "x.y", "0"},
      {"targetPackage does not match: its P is upper case",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr("", "targetPackage", "x.y"), w.StringAttr("", "package", "a.b")}; }); },
       true, "a.b", "0"},
      {"a package value with a double quote is cut there",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr("", "package", "a.b\"c")}; }); },
       true, "a.b", "0"},
      {"an empty package value",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr("", "package", "")}; }); },
       true, "", "0"},
      {"the version code search starts over for the package: earlier package wins",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.StringAttr("", "package", "first.pkg"), w.IntAttr(kAndroidURI, "versionCode", 9)}; }); },
       true, "first.pkg", "9"},
      {"a package attribute in a child element is still found",
       [] {
         AXMLWriter w;
         w.StartElement("manifest");
         w.StartElement("instrumentation", {w.StringAttr("", "package", "child.pkg")});
         return w.Build();
       },
       true, "child.pkg", "0"},
      {"no package attribute fails",
       [] { return Manifest("android", [](AXMLWriter& w) {
           return std::vector<Attr>{w.IntAttr(kAndroidURI, "versionCode", 42)}; }); },
       false, "", ""},
      {"the version code key with no double quote after it fails",
       [] {
         AXMLWriter w;
         w.StartElement("manifest", {w.StringAttr("", "package", "a.b")});
         w.EndElement("android:versionCode=\"");
         return w.Build();
       },
       false, "", ""},
      {"the package key with no double quote after it fails",
       [] {
         AXMLWriter w;
         w.EndElement("package=\"");
         return w.Build();
       },
       false, "", ""},
      {"a document that does not render fails",
       [] {
         std::vector<uint8_t> doc = MinimalManifest("a.b", 1);
         doc[2] = 0x10;  // document headerSize 16
         return doc;
       },
       false, "", ""},
      {"a damaged body after the root still gives the root's fields",
       [] {
         AXMLWriter w;
         w.StartNamespace("android", kAndroidURI);
         w.StartElement("manifest", {w.IntAttr(kAndroidURI, "versionCode", 5), w.StringAttr("", "package", "a.b")});
         w.Raw({0x99, 0x09, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
         w.EndElement("manifest");
         return w.Build();
       },
       true, "a.b", "5"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> doc = c.make();
    APKInfo r = Prefilled();
    ASSERT_EQ(ReadManifestFields(doc.data(), doc.size(), &r), c.ok) << c.why;
    if (c.ok) {
      EXPECT_EQ(r.packageName, c.package) << c.why;
      EXPECT_EQ(r.versionCode, c.version) << c.why;
    } else {
      EXPECT_EQ(r.packageName, "package-before") << c.why << ": the record is unchanged after a failure";
      EXPECT_EQ(r.versionCode, "version-before") << c.why << ": the record is unchanged after a failure";
    }
    EXPECT_EQ(r.key, "key-before") << c.why;
    EXPECT_EQ(r.certDigest, "digest-before") << c.why;
  }
}

TEST(ManifestFields, NonASCIIPackageConvertsWhole) {
  // Three bytes per unit in the UTF-8 ANSI code page: more than two bytes
  // per unit, which a buffer of 2 x (n + 1) bytes could not hold.
  const std::string package = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.\xe3\x82\xa2\xe3\x83\x97\xe3\x83\xaa";  // 日本語.アプリ
  const std::vector<uint8_t> doc = MinimalManifest(package, 3);
  APKInfo r = Prefilled();
  ASSERT_TRUE(ReadManifestFields(doc.data(), doc.size(), &r));
  EXPECT_EQ(r.packageName, package);
  EXPECT_EQ(r.versionCode, "3");
}

TEST(ManifestFields, TruncationAtEveryLengthNeverTouchesAFailedRecord) {
  ManifestShape shape;
  shape.package = "org.example.truncated";
  shape.versionCode = 77;
  shape.versionName = "7.7";
  const std::vector<uint8_t> doc = BuildManifest(shape);
  size_t found = 0;
  // Runs from no data at all up to and including the uncut document.
  for (size_t len = 0; len <= doc.size(); ++len) {
    const std::vector<uint8_t> cut(doc.begin(), doc.begin() + len);
    APKInfo r = Prefilled();
    if (ReadManifestFields(cut.data(), cut.size(), &r)) {
      ++found;
      // The string pool comes before the body, so once the package attribute can be read its text
      // is already complete and no shortened name can come out.
      EXPECT_EQ(r.packageName, shape.package) << len << ": only the whole value is ever found";
      EXPECT_EQ(r.versionCode, "77") << len << ": the version code is written before the package";
    } else {
      EXPECT_EQ(r.packageName, "package-before") << len;
      EXPECT_EQ(r.versionCode, "version-before") << len;
    }
  }
  // The uncut document accounts for one success, so more than one proves that some shortened
  // documents are read too.
  EXPECT_GT(found, 1u) << "cut after the root's attributes, the fields are still found";
}

}  // namespace
}  // namespace axmltest

}  // namespace apkinfo
