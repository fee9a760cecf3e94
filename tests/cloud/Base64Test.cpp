#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "cloud/Base64.h"
#include "cloud/Description.h"

namespace apkinfo {

namespace {

TEST(Base64, Decodes) {
  struct Case {
    const char* why;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"four characters, three bytes", "QUJD", "ABC"},
      {"padded to two bytes", "QUI=", "AB"},
      {"padded to one byte", "QQ==", "A"},
      {"unpadded tail of three", "QUI", "AB"},
      {"unpadded tail of two", "QQ", "A"},
      {"a lone character gives nothing", "QUJDR", "ABC"},
      {"'=' and spaces inside a group are skipped", "Q=U J\r\nD", "ABC"},
      {"+ and / are 62 and 63", "+/+/", "\xFB\xFF\xBF"},
      {"a NUL at a group start ends the text", std::string("QUJD\0RUZH", 9), "ABC"},
      {"a NUL inside a group is skipped", std::string("QU\0JDREVG", 9), "ABCDEF"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    size_t length = sizeof out;
    ASSERT_TRUE(decodeBase64(c.text.data(), c.text.size(), out, &length)) << c.why;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes) << c.why;
  }
}

TEST(Base64, CapacityNullDestinationAndMissingArguments) {
  uint8_t out[4] = {0, 0, 0, 0x77};
  size_t length = 2;
  EXPECT_FALSE(decodeBase64("QUJD", 4, out, &length)) << "three bytes do not fit in two";
  EXPECT_EQ(length, 3u) << "counting goes on";
  EXPECT_EQ(memcmp(out, "AB", 2), 0);
  EXPECT_EQ(out[2], 0) << "nothing written past the capacity";

  length = 0;
  EXPECT_TRUE(decodeBase64("QUJDRA==", 8, nullptr, &length)) << "no destination: only counts";
  EXPECT_EQ(length, 4u);

  EXPECT_FALSE(decodeBase64(nullptr, 4, out, &length));
  EXPECT_FALSE(decodeBase64("QUJD", 4, out, nullptr));
}

}  // namespace

}  // namespace apkinfo
