#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "cloud/RiskTable.h"
#include "parser/APKInfoParser.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

// The 24 risk texts in id order (101 to 124), as the module must give them.
const char16_t* const kRiskTexts[24] = {
    u"自动添加书签",     u"强制开机自启动",   u"恶意插件",         u"容易引起死机",
    u"强制联网",         u"卸载不干净",       u"私自发短信",       u"扣费提示不明显",
    u"发送恶意扣费短信", u"无法正常卸载",     u"连接恶意扣费网站", u"盗取用户信息",
    u"诱导扣费操作",     u"恶意群发短信",     u"卸载时有恶意行为", u"默认开机自启动",
    u"默认联网无提示",   u"收费软件",         u"恶意木马",         u"修改快捷方式和主页",
    u"影响安全软件使用", u"使用公用证书",     u"使用有风险权限",   u"使用与软件本身属性不符的风险权限",
};

std::u16string Text(int bit) { return kRiskTexts[bit]; }

class Parser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateParser(&parser_), S_OK); }
  void TearDown() override { parser_->Release(); }

  // GetRiskDescription into a buffer of `capacity` units (plus a margin that
  // must stay untouched); the text up to the first NUL.
  std::u16string Describe(uint32_t mask, uint32_t capacity) {
    std::vector<char16_t> buffer(capacity + 8, u'\xAAAA');
    EXPECT_TRUE(parser_->GetRiskDescription(mask, buffer.data(), capacity));
    std::u16string text(buffer.data());
    EXPECT_LT(text.size(), capacity) << "no NUL within the capacity";
    for (size_t i = text.size() + 1; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], u'\xAAAA') << "unit " << i << " written past the NUL";
    return text;
  }

  IAPKParser* parser_ = nullptr;
};

TEST_F(Parser, RiskMasksAndCapacities) {
  std::u16string all;
  for (int i = 0; i < 24; ++i) all += Text(i) + u";";
  const std::u16string bits0and2 = Text(0) + u";" + Text(2) + u";";
  struct Case {
    uint32_t mask;
    uint32_t capacity;
    std::u16string expected;
    const char* why;
  } cases[] = {
      {0x5, 64, bits0and2, "bits 0 and 2, each text with its own ';'"},
      {0x5, 13, bits0and2, "12 units and the NUL fit exactly"},
      {0x5, 12, bits0and2.substr(0, 11), "one unit short: cut to capacity - 1"},
      {0x5, 8, Text(0) + u";", "cut right after the first ';'"},
      {0x800000, 64, Text(23) + u";", "bit 23 alone"},
      {0xFF000000, 64, u"", "bits 24 to 31 have no text"},
      {0, 64, u"", "no bit"},
      {0xFFFFFFFF, 1024, all, "every text in id order"},
      {0xFFFFFFFF, 1, u"", "capacity 1 holds the NUL alone"},
      {0x5, 1, u"", "capacity 1 holds the NUL alone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.mask, c.capacity), c.expected) << c.why;
  }
  EXPECT_EQ(bits0and2.size(), 12u);
  EXPECT_EQ((Text(23) + u";").size(), 17u);
}

TEST_F(Parser, RiskDescriptionWritesNothingWithoutRoom) {
  struct Case {
    bool nullOut;
    uint32_t capacity;
    const char* why;
  } cases[] = {
      {false, 0, "capacity 0"},
      {false, 0x80000000u, "negative capacity (-2^31)"},
      {false, 0xFFFFFFFFu, "negative capacity (-1)"},
      {true, 64, "null destination"},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buffer(16, u'\xAAAA');
    EXPECT_TRUE(parser_->GetRiskDescription(0xFFFFFF, c.nullOut ? nullptr : buffer.data(), c.capacity))
        << c.why;
    for (char16_t u : buffer) ASSERT_EQ(u, u'\xAAAA') << c.why;
  }
}

TEST_F(Parser, EachRiskTextIsExact) {
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(Describe(uint32_t{1} << i, 128), Text(i) + u";") << "bit " << i << ", string " << 101 + i;
  }
  // The same, independent of how this file's encoding is read: bit 0 as code
  // units.
  const std::u16string bit0 = {0x81EA, 0x52A8, 0x6DFB, 0x52A0, 0x4E66, 0x7B7E, 0x003B};
  EXPECT_EQ(Describe(0x1, 16), bit0);
}

TEST_F(Parser, SmallOperations) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parser_->GetVersion(), 1);
  const uint32_t values[][2] = {{0, 0}, {1, 1}, {0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}};
  for (const auto& v : values) EXPECT_FALSE(parser_->Reserved(v[0], v[1]));
  // The interface is the object's first base: both are one address.
  APKInfoParser* object = static_cast<APKInfoParser*>(parser_);
  EXPECT_EQ(static_cast<void*>(object), static_cast<void*>(parser_));
  EXPECT_EQ(object->ErrorCode(), 0u);
}

TEST(CreateParserTest, EveryCallMakesAnotherParser) {
  IAPKParser* a = nullptr;
  IAPKParser* b = nullptr;
  ASSERT_EQ(CreateParser(&a), S_OK);
  ASSERT_EQ(CreateParser(&b), S_OK);
  EXPECT_NE(a, b);
  a->Release();
  b->Release();
  DestroyParser(nullptr);  // what Release on a null object comes to
}

TEST(CreateParserTest, NullOutFailsWithoutCrashing) {
  EXPECT_EQ(CreateParser(nullptr), static_cast<int32_t>(0x80004005));
}

TEST(RiskTableTest, LoaderFillsMasksAndTexts) {
  RiskTable table;
  ASSERT_TRUE(LoadRiskTable(table, nullptr));
  ASSERT_EQ(table.texts.size(), 24u);
  for (unsigned i = 0; i < 24; ++i) {
    EXPECT_EQ(table.masks[i], uint32_t{1} << i);
    EXPECT_EQ(std::u16string(table.texts[i].begin(), table.texts[i].end()), Text(static_cast<int>(i)));
  }
  table.texts[1].clear();  // a text the string table did not have
  WideString joined = Join(table, 0x7);
  EXPECT_EQ(std::u16string(joined.begin(), joined.end()), Text(0) + u";;" + Text(2) + u";")
      << "an empty text still gets its ';'";
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

TEST_F(Parser, IsZipFileSniffsTheFirstFourBytes) {
  std::filesystem::path dir = testpaths::BinaryDir() + "/scratch-parser";
  std::filesystem::create_directories(dir / "a-directory");
  struct Case {
    const char* name;
    const char* bytes;  // null: no such file
    size_t size;
    bool zip;
    const char* why;
  } cases[] = {
      {"empty", "", 0, false, "no bytes"},
      {"three", "PK\x03", 3, false, "shorter than the signature"},
      {"header", "PK\x03\x04", 4, true, "exactly the local header signature"},
      {"archive", "PK\x03\x04\x14\x00\x00\x00", 8, true, "a local header with more"},
      {"empty-archive", "PK\x05\x06\0\0\0\0", 8, false, "an end record is not a local header"},
      {"text", "hello world", 11, false, "not a zip file"},
      {"missing", nullptr, 0, false, "no such file"},
  };
  for (const Case& c : cases) {
    std::filesystem::path path = dir / c.name;
    std::filesystem::remove(path);
    if (c.bytes != nullptr) std::ofstream(path, std::ios::binary).write(c.bytes, c.size);
    size_t before = OpenDescriptors();
    EXPECT_EQ(parser_->IsZipFile(testpaths::Wide(path.string()).c_str()), c.zip) << c.why;
    EXPECT_EQ(OpenDescriptors(), before) << c.why << ": a descriptor stayed open";
  }
  size_t before = OpenDescriptors();
  EXPECT_FALSE(parser_->IsZipFile(testpaths::Wide((dir / "a-directory").string()).c_str()));
  EXPECT_EQ(OpenDescriptors(), before) << "a directory: a descriptor stayed open";
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace apkinfo
