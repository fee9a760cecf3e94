// File names through the POSIX layer: every byte string converts to UTF-16
// and back unchanged, and CreateFileW opens the file of exactly that name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/TempFile.h"

namespace apkinfo {

namespace {

std::u16string ToWide(const std::string& name) {
  int n = PathToWideChar(name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(PathToWideChar(name.data(), static_cast<int>(name.size()), reinterpret_cast<LPWSTR>(&wide[0]), n), n);
  return wide;
}

struct NameCase {
  const char* name;
  std::u16string wide;  // what PathToWideChar makes of it
  const char* why;
};

const NameCase kNames[] = {
    {"plain.apk", u"plain.apk", "ASCII"},
    {"\xE5\xBA\x94\xE7\x94\xA8.apk", u"\u5E94\u7528.apk", "valid UTF-8 stays text"},
    {"\xD3\xA6\xD3\xC3.apk", u"\u04E6\xDCD3\xDCC3.apk", "GBK: a valid pair, then two stray bytes"},
    {"\xFF\xFE", u"\xDCFF\xDCFE", "bytes that never begin a sequence"},
    {"a\xE4\xB8", u"a\xDCE4\xDCB8", "a sequence cut at the end"},
    {"\xE4\xB8-", u"\xDCE4\xDCB8-", "a sequence cut by ASCII"},
    {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80", "an encoded surrogate is bytes, not U+DC80"},
    {"\xC0\x80", u"\xDCC0\xDC80", "an overlong NUL"},
    {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80", "beyond U+10FFFF"},
    {"\xF0\x9F\x98\x80", u"\U0001F600", "a pair of surrogates for a valid 4-byte sequence"},
};

TEST(Paths, EveryByteStringRoundTripsAndOpens) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.why);
    const std::string name = c.name;
    std::u16string wide = ToWide(name);
    EXPECT_EQ(wide, c.wide);

    const std::string path = TempFile::UniquePath(".d");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    const std::string file = path + "/" + name;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "PK\3\4", 4), 4);
    close(fd);

    std::u16string widePath = ToWide(file) + u'\0';
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(widePath.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the name did not come back as it was";
    char bytes[4] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ(got, 4u);
    CloseHandle(h);
    unlink(file.c_str());
    rmdir(path.c_str());
  }
}

// The ANSI code page keeps its meaning: text conversion still replaces what
// is not UTF-8, and a lone surrogate that no name yields opens no file.
TEST(Paths, TextConversionStillReplaces) {
  const char name[] = "\xFF";
  WCHAR wide[4] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, name, 1, wide, 4), 1);
  EXPECT_EQ(wide[0], 0xFFFD);
  const WCHAR lone[] = {0xD800, 0};
  EXPECT_EQ(CreateFileW(lone, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

}  // namespace

}  // namespace apkinfo
