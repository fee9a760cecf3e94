// MANIFEST.MF and .SF text: sections, the byte ranges their digests cover,
// continuation lines, the three line ends, and the faults that stop a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing/JarManifest.h"

namespace apkinfo {

namespace {

Span SpanOf(const std::string& text) {
  return Span{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The lists sections and names run in parallel and must have equal lengths, as one index reads
// both. They are compared only when ok is true.
struct Case {
  const char* what;
  std::string text;
  bool ok;
  std::string why;                    // when not ok: the start of the reason
  std::vector<std::string> sections;  // each individual section's bytes, as its digest covers them
  std::vector<std::string> names;
};

TEST(JarManifest, SectionsAndTheirBytes) {
  const Case cases[] = {
      {"CR LF, as jarsigner writes",
       "Manifest-Version: 1.0\r\n\r\nName: a.txt\r\nSHA-256-Digest: AAAA\r\n\r\nName: b\r\nX: y\r\n\r\n", true, "",
       {"Name: a.txt\r\nSHA-256-Digest: AAAA\r\n\r\n", "Name: b\r\nX: y\r\n\r\n"}, {"a.txt", "b"}},
      {"LF and CR line ends", "M: 1\n\nName: a\rX: 1\r\rName: b\nX: 2\n", true, "",
       {"Name: a\rX: 1\r\r", "Name: b\nX: 2\n"}, {"a", "b"}},
      {"a long name continued on the next line", "M: 1\r\n\r\nName: assets/a-very-lo\r\n ng-name.txt\r\nX: 1\r\n\r\n",
       true, "", {"Name: assets/a-very-lo\r\n ng-name.txt\r\nX: 1\r\n\r\n"}, {"assets/a-very-long-name.txt"}},
      {"several empty lines between sections", "M: 1\n\n\n\nName: a\nX: 1\n", true, "", {"Name: a\nX: 1\n"},
       {"a"}},
      {"only a main section", "Signature-Version: 1.0\r\n", true, "", {}, {}},
      // Faults, each with its line.
      {"a line without ': '", "M: 1\n\nName: a\nbroken\n", false, "line 4 is not 'Name: value'", {}, {}},
      {"a continuation of nothing", " M: 1\n", false, "line 1 continues nothing", {}, {}},
      {"an individual section without Name", "M: 1\n\nX: 1\n", false, "individual section 1 has no Name", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JarManifest m;
    const Status parsed = ParseJarManifest(SpanOf(c.text), &m);
    ASSERT_EQ(parsed.ok(), c.ok) << parsed.message();
    if (!c.ok) {
      EXPECT_EQ(parsed.code(), Status::Code::kMalformed);
      EXPECT_EQ(parsed.message().rfind(c.why, 0), 0u) << parsed.message();
      continue;
    }
    ASSERT_EQ(m.sections.size(), c.sections.size());
    for (size_t i = 0; i < m.sections.size(); ++i) {
      EXPECT_EQ(c.text.substr(m.sections[i].offset, m.sections[i].length), c.sections[i]);
      EXPECT_EQ(m.sections[i].Name(), c.names[i]);
    }
    EXPECT_EQ(m.main.offset, 0u);
  }
}

TEST(JarManifest, AttributeNamesIgnoreCaseAndDigestNames) {
  JarManifest m;
  ASSERT_TRUE(ParseJarManifest(SpanOf("x-android-apk-signed: 2, 3\n"), &m).ok());
  ASSERT_NE(m.main.Get("X-Android-APK-Signed"), nullptr);
  EXPECT_EQ(*m.main.Get("X-Android-APK-Signed"), "2, 3");
  EXPECT_EQ(m.main.length, 27u);

  const struct {
    const char* name;
    const char* suffix;
    const char* algorithm;
  } names[] = {
      {"SHA-256-Digest", "-Digest", "SHA256"},          {"SHA1-Digest", "-Digest", "SHA1"},
      {"SHA-1-Digest-Manifest", "-Digest-Manifest", "SHA1"}, {"sha-512-digest", "-Digest", "SHA512"},
      {"SHA-256-Digest-Manifest", "-Digest", ""},       // another suffix
      {"SHA-224-Digest", "-Digest", ""},                // not one Android takes
      {"-Digest", "-Digest", ""},
  };
  for (const auto& n : names)
    EXPECT_EQ(DigestAttributeAlgorithm(n.name, n.suffix), n.algorithm) << n.name;
}

// What a parse keeps of a text: the first maxSections sections (the rest
// read for their form and counted) and, of each section, the first of each
// attribute v1 signing reads, continuation lines included. Faults past the
// kept sections still stop the read, and a malformed line is still named
// before a section without Name, as when everything was kept.
TEST(JarManifest, KeepsWhatVerificationReadsWithinItsBounds) {
  std::string text = "M: 1\r\nSHA1-Digest-Manifest: AAAA\r\nsha1-digest-manifest: BBBB\r\nCreated-By: x\r\n\r\n";
  for (int i = 0; i < 5; ++i)
    text += "Name: e" + std::to_string(i) + "\r\nX-Junk: 1\r\n ABC\r\nSHA-256-Digest: Q\r\n ==\r\n\r\n";
  JarManifest m;
  ASSERT_TRUE(ParseJarManifest(SpanOf(text), &m, 3).ok());
  ASSERT_EQ(m.sections.size(), 3u);
  EXPECT_EQ(m.sectionsNotKept, 2u);
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(m.main.attributes, (Attributes{{"SHA1-Digest-Manifest", "AAAA"}}));
  EXPECT_EQ(m.sections[2].attributes, (Attributes{{"Name", "e2"}, {"SHA-256-Digest", "Q=="}}));
  EXPECT_EQ(text.substr(m.sections[2].offset, m.sections[2].length),
            "Name: e2\r\nX-Junk: 1\r\n ABC\r\nSHA-256-Digest: Q\r\n ==\r\n\r\n");

  const struct {
    std::string text;
    const char* why;
  } faults[] = {
      {text + "broken\r\n", "line 36 is not 'Name: value'"},
      {text + "X: 1\r\n", "individual section 6 has no Name"},
      {"M: 1\n\nX: 1\n\nName: a\nbroken\n", "line 6 is not 'Name: value'"},
  };
  for (const auto& f : faults) {
    JarManifest faulty;
    EXPECT_EQ(ParseJarManifest(SpanOf(f.text), &faulty, 3).message(), f.why);
  }
}

TEST(JarManifest, Base64) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(DecodeBase64("YWJj", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
  ASSERT_TRUE(DecodeBase64("YQ==", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "a");
  ASSERT_TRUE(DecodeBase64("YWI=", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
  for (const char* bad : {"", "YWJ", "Y=Jj", "YW!j", "Y==="}) EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
}

}  // namespace

}  // namespace apkinfo
