#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/MD5.h"
#include "support/MD5Text.h"

namespace apkinfo {

namespace {

using md5text::MD5Hex;

struct MD5Case {
  std::string input;
  const char* hex;
};

TEST(MD5Digest, Rfc1321Suite) {
  const MD5Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const MD5Case& c : cases) EXPECT_EQ(MD5Hex(c.input), c.hex) << "input \"" << c.input << "\"";
}

// Lengths around the padding boundary: the 0x80 marker and the bit count
// either fit the last block or spill into one more.
TEST(MD5Digest, PaddingBoundaries) {
  const MD5Case cases[] = {
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const MD5Case& c : cases) EXPECT_EQ(MD5Hex(c.input), c.hex) << c.input.size() << " bytes";
}

// 1 MiB of byte i = (i * 31 + (i >> 8)) mod 256: many blocks, every byte
// value. The digest was taken once with `openssl md5`.
TEST(MD5Digest, OneMebibyteAgainstOpenssl) {
  std::string input(1u << 20, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xFF);
  EXPECT_EQ(MD5Hex(input), "717f0920b9c39605f4ad6923e0e0953b");
}

TEST(DigestToHex, LowerCaseHighNibbleFirst) {
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(i);
  char text[33];
  std::fill(text, text + 33, '#');
  DigestToHex(digest, text);
  EXPECT_EQ(std::string(text, 32), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(text[32], '#') << "no terminator is written";
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  DigestToHex(digest, text);
  EXPECT_EQ(std::string(text, 32), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

}  // namespace

}  // namespace apkinfo
