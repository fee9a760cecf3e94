#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "platform/win32.h"

namespace apkinfo {

namespace {

TEST(LoadString, RiskTextsAreInTheTable) {
  // Lengths of strings 101 to 124, in UTF-16 units.
  const int kLengths[24] = {6, 7, 4, 6, 4, 5, 5, 7, 8, 6, 8, 6, 6, 6, 8, 7, 7, 4, 4, 9, 8, 6, 7, 16};
  for (UINT id = 101; id <= 124; ++id) {
    WCHAR buffer[128] = {};
    EXPECT_EQ(LoadStringW(nullptr, id, buffer, 128), kLengths[id - 101]) << "string " << id;
    EXPECT_EQ(std::u16string(buffer).size(), static_cast<size_t>(kLengths[id - 101])) << "string " << id;
  }
  WCHAR first[8] = {};
  ASSERT_EQ(LoadStringW(nullptr, 101, first, 8), 6);
  EXPECT_EQ(std::u16string(first), u"自动添加书签");
}

TEST(LoadString, MissingIdsAnswerZeroAndLeaveTheBuffer) {
  for (UINT id : {0u, 100u, 125u, 0xFFFFu}) {
    WCHAR buffer[4] = {u'x', u'y', 0, 0};
    errno = 0;
    EXPECT_EQ(LoadStringW(nullptr, id, buffer, 4), 0) << "string " << id;
    EXPECT_EQ(buffer[0], u'x') << "string " << id;
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  }
}

TEST(LoadString, CutsToTheBufferAndTerminates) {
  WCHAR buffer[8];
  for (WCHAR& u : buffer) u = u'#';
  EXPECT_EQ(LoadStringW(nullptr, 124, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"使用与");
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(LoadStringW(nullptr, 124, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(LoadString, ZeroSizeGivesThePointerToTheText) {
  const WCHAR* text = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, 103, reinterpret_cast<LPWSTR>(&text), 0), 4);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 4), u"恶意插件");
}

}  // namespace

}  // namespace apkinfo
