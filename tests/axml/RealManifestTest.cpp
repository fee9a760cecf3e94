// Manifests compiled by Debian's aapt (tests/fixtures/real): the fields come
// out as expected.tsv lists them, and nothing in them looks damaged.
#include <gtest/gtest.h>

#include "axml/ManifestFields.h"
#include "support/RealFixtures.h"
#include "tests/axml/AXMLTestUtil.h"

namespace apkinfo {

namespace axmltest {
namespace {

TEST(RealManifests, FieldsAsExpected) {
  const std::vector<realfixtures::ExpectedAPK> apks = realfixtures::LoadExpectedAPKs();
  ASSERT_GE(apks.size(), 2u);
  for (const realfixtures::ExpectedAPK& apk : apks) {
    const std::vector<unsigned char> doc = testpaths::ReadFile(realfixtures::RealFixture(apk.manifest));
    ASSERT_FALSE(doc.empty()) << apk.manifest;
    Diagnostics diag;
    APKInfo r;
    ASSERT_TRUE(ReadManifestFields(doc.data(), doc.size(), &r, &diag)) << apk.manifest;
    EXPECT_EQ(r.packageName, apk.packageName) << apk.manifest;
    EXPECT_EQ(r.versionCode, apk.versionCode) << apk.manifest;

    // The only anomalies of a sound aapt manifest are its own unusual fields.
    for (const Anomaly& a : diag.Items()) {
      const bool expected = (a.code == "axml.version-code-missing" && apk.versionCode == "0") ||
                            (a.code == "axml.version-code-not-decimal" && apk.versionCode.rfind("0x", 0) == 0);
      EXPECT_TRUE(expected) << apk.manifest << ": " << a.code << " @ " << a.where << ": " << a.detail;
    }
  }
}

TEST(RealManifests, RenderedTextOfTheSample) {
  const std::vector<unsigned char> doc = testpaths::ReadFile(realfixtures::RealFixture("manifests/sample.axml"));
  const Rendered r = Render(std::vector<uint8_t>(doc.begin(), doc.end()));
  ASSERT_TRUE(r.ok);
  const std::u16string root = u"<manifest  xmlns:android=\"http://schemas.android.com/apk/res/android\" "
                              u" android:versionCode=\"12\"  android:versionName=\"1.0\" ";
  EXPECT_EQ(r.text.substr(0, 38 + root.size()), kDeclaration + root);
  EXPECT_NE(r.text.find(u" package=\"com.example.sample\" "), std::u16string::npos);
  const std::u16string end = u"</application></manifest>";
  ASSERT_GE(r.text.size(), end.size());
  EXPECT_EQ(r.text.substr(r.text.size() - end.size()), end) << "every end tag, nothing after";
}

TEST(RealManifests, TruncationAtEveryLength) {
  const std::vector<unsigned char> raw = testpaths::ReadFile(realfixtures::RealFixture("manifests/nonascii.axml"));
  const std::vector<uint8_t> doc(raw.begin(), raw.end());
  const Rendered full = Render(doc);
  ASSERT_TRUE(full.ok);
  for (size_t len = 0; len < doc.size(); ++len) {
    const Rendered r = Render(std::vector<uint8_t>(doc.begin(), doc.begin() + len));
    ASSERT_LE(r.text.size(), full.text.size()) << len;
    EXPECT_EQ(r.text, full.text.substr(0, r.text.size())) << "length " << len;
  }
}

}  // namespace
}  // namespace axmltest

}  // namespace apkinfo
