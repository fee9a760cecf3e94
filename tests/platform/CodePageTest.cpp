#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace apkinfo {

namespace {

std::u16string Decode(const std::string& bytes) {
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n), n);
  return out;
}

std::string Encode(const std::u16string& text) {
  int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                                nullptr, nullptr),
            n);
  return out;
}

TEST(CodePage, ANSIIsUTF8) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"abc", u"abc"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFD" u"b"},          // a byte that never starts a sequence
      {"\xE4\xB8", u"\uFFFD"},                 // a sequence cut short: one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.text) << c.bytes;
}

TEST(CodePage, LoneSurrogateEncodesAsReplacement) {
  EXPECT_EQ(Encode(u"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Encode(u"\u00E9"), "\xC3\xA9");
}

TEST(CodePage, TerminatedInputCountsTheTerminator) {
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcd", -1, out, 2, nullptr, nullptr), 0)
      << "too small a buffer fails";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FileTime, DosAndSystemTime) {
  FILETIME ft{};
  // 2012-01-01 00:00:00 is 129698496000000000 ticks after 1601.
  SYSTEMTIME st{2012, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 129698496000000000ull);
  // DOS 1980-01-01 00:00:00: date (0 << 9) | (1 << 5) | 1.
  ASSERT_TRUE(DosDateTimeToFileTime(0x21, 0, &ft));
  EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 119600064000000000ull);
  FILETIME untouched{7, 7};
  EXPECT_FALSE(DosDateTimeToFileTime(0, 0, &untouched)) << "month 0 is no date";
  EXPECT_EQ(untouched.dwLowDateTime, 7u);
}

TEST(PathFindExtension, LastDotOfTheName) {
  struct Case {
    std::u16string path;
    std::u16string ext;
  } cases[] = {
      {u"META-INF/CERT.RSA", u".RSA"},    {u"META-INF/CERT.RSA.bak", u".bak"},
      {u"META-INF/.RSA", u".RSA"},        {u"META-INF/sub/KEY.DSA", u".DSA"},
      {u"META-INF/MANIFEST", u""},        {u"a.b\\c", u""},
      {u"a.b c", u""},                    {u"", u""},
  };
  for (const auto& c : cases) {
    const WCHAR* p = PathFindExtensionW(c.path.c_str());
    EXPECT_EQ(std::u16string(p), c.ext);
  }
}

}  // namespace

}  // namespace apkinfo
