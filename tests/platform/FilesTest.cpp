// The POSIX file calls behind platform/win32.h, in a process whose standard
// input is closed, as a service's often is: open then hands out descriptor 0,
// which as a HANDLE is null.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/win32.h"
#include "support/TempFile.h"

namespace apkinfo {

namespace {

TEST(Files, OpenWithStandardInputClosed) {
  TempFile file(std::vector<uint8_t>{'P', 'K', 3, 4, 'x'});
  const int savedInput = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(close(0), 0);

  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(file.WidePath().c_str()), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool opened = h != INVALID_HANDLE_VALUE && h != nullptr;
  uint8_t bytes[8] = {};
  DWORD got = 0;
  const BOOL read = opened ? ReadFile(h, bytes, sizeof bytes, &got, nullptr) : FALSE;
  const DWORD type = opened ? GetFileType(h) : FILE_TYPE_UNKNOWN;
  const BOOL closed = opened ? CloseHandle(h) : FALSE;
  const bool inputStillFree = fcntl(0, F_GETFD) == -1;

  ASSERT_EQ(dup2(savedInput, 0), 0);
  close(savedInput);
  ASSERT_TRUE(opened) << "the file must not be handed out as descriptor 0, the null handle";
  EXPECT_TRUE(read);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(bytes[4], 'x');
  EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_DISK));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(inputStillFree) << "descriptor 0 is left as the process had it";
}

}  // namespace

}  // namespace apkinfo
