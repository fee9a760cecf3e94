// The zip reader with the engine library bound: every file call of a file
// source goes to the engine, which writes one line per call to its log.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "fileaccess/CVUMOHelper.h"
#include "platform/win32.h"
#include "support/Paths.h"
#include "support/TempFile.h"
#include "support/ZipWriter.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

struct Log {
  size_t opens = 0, reads = 0, seeks = 0, closes = 0;
  std::string firstOpen;
};

Log ReadLog(const std::string& path) {
  Log log;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VfCreateFileW ", 0) == 0) {
      if (log.opens++ == 0) log.firstOpen = line;
    }
    if (line.rfind("VfReadFile ", 0) == 0) ++log.reads;
    if (line.rfind("VfSetFilePointer ", 0) == 0) ++log.seeks;
    if (line.rfind("VfCloseHandle ", 0) == 0) ++log.closes;
  }
  return log;
}

std::string ItemName(int i) {
  char name[32];
  snprintf(name, sizeof name, "assets/file-%05d.txt", i);
  return name;
}

TEST(ZipThroughEngine, TenThousandItems) {
  std::u16string engine = testpaths::Wide(VUMO_ENGINE_PATH);
  ASSERT_NE(LoadLibraryW(reinterpret_cast<LPCWSTR>(engine.c_str())), nullptr);
  BindEngineOnce();
  ASSERT_NE(CVUMOHelper::Instance().EntryAt(kVfReadFile), nullptr) << "the engine is not bound";

  const int n = 10000;
  ziptest::ZipWriter w;
  for (int i = 0; i < n; ++i) w.Add(ItemName(i), "content of item " + std::to_string(i), i % 10 == 0 ? 8 : 0);
  const ziptest::ByteVec bytes = w.Build();
  TempFile file(bytes);
  const std::string logPath = TempFile::UniquePath(".log");
  setenv("VUMO_TEST_LOG", logPath.c_str(), 1);

  ZipHandle* h = OpenArchive(kZipSourceFile, file.WidePath().c_str(), 0);
  ASSERT_NE(h, nullptr);
  const Log atOpen = ReadLog(logPath);
  ZipItemInfo info;
  for (int i = 0; i < n; ++i) ASSERT_EQ(GetItemInfo(h, i, &info), kZipOk) << i;
  char first[16];
  ASSERT_EQ(UnzipToBuffer(h, 0, first, 16), kZipMoreData);
  EXPECT_EQ(std::string(first, 16), "content of item ");
  EXPECT_EQ(CloseArchive(h), kZipOk);
  unsetenv("VUMO_TEST_LOG");
  const Log log = ReadLog(logPath);
  remove(logPath.c_str());

  printf("[ engine   ] %d-item archive of %zu bytes: open %zu VfReadFile; open, describe all, extract one: "
         "%zu VfReadFile, %zu VfSetFilePointer\n",
         n, bytes.size(), atOpen.reads, log.reads, log.seeks);
  EXPECT_EQ(log.opens, 1u);
  EXPECT_EQ(log.closes, 1u);
  // The reader's open arguments: GENERIC_READ, FILE_SHARE_READ, no security
  // attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, no template.
  EXPECT_NE(log.firstOpen.find("access=0x80000000 share=0x1 security=null disposition=3 flags=0x80 "
                               "template=null"),
            std::string::npos)
      << log.firstOpen;
  EXPECT_LE(log.reads, bytes.size() / (64 * 1024) + 4);
  EXPECT_GT(log.reads, 0u);
}

}  // namespace

}  // namespace apkinfo
