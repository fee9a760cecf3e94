#include <gtest/gtest.h>

#include <string>

#include "common/Text.h"

namespace apkinfo {

namespace {

WideString WideOf(const std::u16string& text) { return WideString(text.begin(), text.end()); }

}  // namespace

TEST(WideToNarrow, Conversions) {
  struct Case {
    std::u16string wide;
    std::string narrow;
    const char* why;
  } cases[] = {
      {u"", "", "empty"},
      {u"com.example", "com.example", "ASCII"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9", "two bytes per unit"},
      {u"\u65e5\u672c\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac", "three bytes per unit"},
      {u"\U0001F600", "\xf0\x9f\x98\x80", "a surrogate pair"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx", "a lone surrogate becomes U+FFFD"},
      {std::u16string(u"ab\0cd", 5), "ab", "up to the first zero unit"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToNarrow(c.wide.c_str()), c.narrow) << c.why;
  const std::u16string big(70000, u'\u4e2d');
  EXPECT_EQ(WideToNarrow(big.c_str()).size(), 3u * 70000) << "sized by the conversion, not a fixed ratio";
}

TEST(UTF8FromWide, Conversions) {
  struct Case {
    std::u16string wide;
    std::string utf8;
    const char* why;
  } cases[] = {
      {u"", "", "empty"},
      {u"META-INF/CERT.RSA", "META-INF/CERT.RSA", "ASCII"},
      {u"\u00e9\u65e5", "\xc3\xa9\xe6\x97\xa5", "two and three bytes per unit"},
      {u"\U0001F600", "\xf0\x9f\x98\x80", "a surrogate pair"},
      {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd", "a lone low surrogate becomes U+FFFD"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), "a zero unit is text like any other"},
  };
  for (const Case& c : cases) EXPECT_EQ(UTF8FromWide(WideOf(c.wide)), c.utf8) << c.why;
}

TEST(UTF8FromWide, LongTextsKeepPairsWhole) {
  // A pair placed across every piece boundary the conversion could choose
  // must come out as one character, never as two replacements.
  std::u16string text(1 << 20, u'a');
  text[(1 << 20) - 1] = char16_t(0xD83D);
  text += char16_t(0xDE00);
  text += u"b";
  const std::string utf8 = UTF8FromWide(WideOf(text));
  ASSERT_EQ(utf8.size(), (1u << 20) - 1 + 4 + 1);
  EXPECT_EQ(utf8.substr((1 << 20) - 1), "\xf0\x9f\x98\x80" "b");
}

TEST(WideFromANSI, Conversions) {
  struct Case {
    std::string ansi;
    std::u16string wide;
    const char* why;
  } cases[] = {
      {"", u"", "empty"},
      {"1.2.840", u"1.2.840", "ASCII"},
      {"\xc3\xa9", u"\u00e9", "the ANSI code page is UTF-8 here"},
      {"a\xff", u"a\uFFFD", "a byte that is not text becomes U+FFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideFromANSI(c.ansi), WideOf(c.wide)) << c.why;
}

}  // namespace apkinfo
