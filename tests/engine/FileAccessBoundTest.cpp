// FileAccess while the engine is bound, in a process that binds the test
// engine directly through CVUMOHelper::Bind: every operation goes to the
// engine's entry with its arguments unchanged, and its result comes back
// unchanged.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fileaccess/FileAccess.h"
#include "fileaccess/CVUMOHelper.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

// One directory per process: ctest runs each test in a process of its own,
// several at once.
const std::string kScratch =
    testpaths::BinaryDir() + "/scratch-fileaccess-bound-" + std::to_string(std::random_device()());

std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::ifstream in(kScratch + "/engine.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BoundFileAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(kScratch);
    std::filesystem::remove(kScratch + "/engine.log");
    setenv("VUMO_TEST_LOG", (kScratch + "/engine.log").c_str(), 1);
    std::ofstream(kScratch + "/data.bin", std::ios::binary) << "0123456789";
    std::u16string engine = testpaths::Wide(std::string(VUMO_ENGINE_DIR) + "/full/libvumo.so");
    errno = 4242;
    ASSERT_TRUE(CVUMOHelper::Instance().Bind(reinterpret_cast<LPCWSTR>(engine.c_str())));
    ASSERT_EQ(errno, 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(kScratch); }
};

TEST_F(BoundFileAccess, BindingAgainAnswersBoundWithCodeZero) {
  errno = 4242;
  EXPECT_TRUE(CVUMOHelper::Instance().Bind(WTEXT("/nowhere/libvumo.so")))
      << "already bound: the path is not even looked at";
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(CVUMOHelper::Instance().IsBound());
}

TEST_F(BoundFileAccess, EntriesAreVisibleOnlyInsideTheTable) {
  EXPECT_NE(CVUMOHelper::Instance().EntryAt(0), nullptr);
  EXPECT_NE(CVUMOHelper::Instance().EntryAt(69), nullptr) << "VfForceKill, the last entry";
  EXPECT_EQ(CVUMOHelper::Instance().EntryAt(70), nullptr);
  EXPECT_EQ(CVUMOHelper::Instance().EntryAt(0xFFFFFFFFu), nullptr);
}

TEST_F(BoundFileAccess, EveryOperationGoesToTheEngine) {
  size_t before = LogLines().size();
  std::string path = kScratch + "/data.bin";
  HANDLE file = FileAccess::Open(testpaths::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string fd = std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(file)));
  EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK) << "the engine's handle is one Win32 knows";
  EXPECT_EQ(FileAccess::SetPointer(file, 0, nullptr, FILE_END), 10u);
  EXPECT_EQ(FileAccess::SetPointer(file, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_EQ(FileAccess::SetPointer(file, 0, nullptr, FILE_CURRENT), 4u);
  char buffer[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(FileAccess::Read(file, buffer, 3, &read, nullptr));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_TRUE(FileAccess::Close(file));

  std::vector<std::string> lines = LogLines();
  std::vector<std::string> expected = {
      "VfCreateFileW " + path +
          " access=0x80000000 share=0x1 security=null disposition=3 flags=0x80 template=null -> " + fd,
      "VfSetFilePointer " + fd + " distance=0 high=null method=2 -> 10",
      "VfSetFilePointer " + fd + " distance=4 high=null method=0 -> 4",
      "VfSetFilePointer " + fd + " distance=0 high=null method=1 -> 4",
      "VfReadFile " + fd + " count=3 overlapped=null -> ok read=3",
      "VfCloseHandle " + fd + " -> 0",
  };
  ASSERT_GE(lines.size(), before);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), expected);
}

TEST_F(BoundFileAccess, EngineFailuresComeBackUnchanged) {
  HANDLE file = FileAccess::Open(testpaths::Wide(kScratch + "/missing.bin").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LogLines().back().substr(LogLines().back().size() - 5), "-> -1");
}

}  // namespace

}  // namespace apkinfo
