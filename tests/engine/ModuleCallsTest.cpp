// The module and library calls of the platform layer, against the test
// engine library. Each test unloads what it loaded.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "platform/win32.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

const int kSentinel = 4242;

std::string EnginePath() { return std::string(VUMO_ENGINE_DIR) + "/full/libvumo.so"; }

std::u16string ModuleFileName(HMODULE module) {
  WCHAR buffer[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  return std::u16string(buffer, n);
}

TEST(ModuleCalls, GetModuleHandleFindsOnlyWhatIsLoadedAndTakesNoReference) {
  errno = 0;
  EXPECT_EQ(GetModuleHandleW(WTEXT("vumo.dll")), nullptr) << "not loaded yet";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  errno = kSentinel;
  HMODULE engine = LoadLibraryW(testpaths::Wide(EnginePath()).c_str());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(errno, kSentinel) << "success leaves last error alone";

  struct Case {
    const char16_t* name;
    bool found;
    const char* why;
  } cases[] = {
      {u"vumo.dll", true, "NAME.dll is libNAME.so"},
      {u"vumo.DLL", true, "the extension in any case"},
      {u"vumo", true, "no extension: .dll is implied"},
      {u"libvumo.so", true, "the shared object's own name"},
      {u"umo.dll", false, "the whole file name must match"},
      {u"vumo2.dll", false, "another library"},
      {u"/nowhere/vumo.dll", false, "a directory part must match too"},
  };
  for (const Case& c : cases) {
    errno = kSentinel;
    HMODULE found = GetModuleHandleW(c.name);
    if (c.found) {
      EXPECT_EQ(found, engine) << c.why;
      EXPECT_EQ(errno, kSentinel) << c.why;
    } else {
      EXPECT_EQ(found, nullptr) << c.why;
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << c.why;
    }
  }

  // LoadLibraryW held the only reference: once it is gone, so is the engine.
  ASSERT_TRUE(FreeLibrary(engine));
  EXPECT_EQ(GetModuleHandleW(WTEXT("vumo.dll")), nullptr);
}

TEST(ModuleCalls, GetModuleFileNameGivesTheFullPath) {
  HMODULE engine = LoadLibraryW(testpaths::Wide(EnginePath()).c_str());
  ASSERT_NE(engine, nullptr);
  errno = kSentinel;
  EXPECT_EQ(ModuleFileName(GetModuleHandleW(WTEXT("vumo.dll"))), testpaths::Wide(EnginePath()));
  EXPECT_EQ(errno, kSentinel);

  // Too small a buffer: cut and terminated, the size answered, last error set.
  WCHAR small[5];
  EXPECT_EQ(GetModuleFileNameW(engine, small, 5), 5u);
  EXPECT_EQ(std::u16string(small), testpaths::Wide(EnginePath()).substr(0, 4));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetModuleFileNameW(engine, small, 0), 0u);
  ASSERT_TRUE(FreeLibrary(engine));

  // The null handle is the running program.
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  std::u16string self = ModuleFileName(nullptr);
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], u'/');
  EXPECT_NE(self.find(u"test_module_calls"), std::u16string::npos);
}

TEST(ModuleCalls, GetProcAddressFindsTheLibrarysOwnExportsOnly) {
  HMODULE engine = LoadLibraryW(testpaths::Wide(EnginePath()).c_str());
  ASSERT_NE(engine, nullptr);
  errno = kSentinel;
  EXPECT_NE(GetProcAddress(engine, "CoreAttach"), nullptr);
  EXPECT_NE(GetProcAddress(engine, "VfForceKill"), nullptr);
  EXPECT_EQ(errno, kSentinel);
  struct Case {
    const char* name;
    const char* why;
  } missing[] = {
      {"NoSuchExport", "not defined anywhere"},
      {"malloc", "defined by a library the engine depends on, not by the engine"},
      {"coreattach", "names are case-sensitive"},
  };
  for (const Case& c : missing) {
    errno = 0;
    EXPECT_EQ(GetProcAddress(engine, c.name), nullptr) << c.why;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << c.why;
  }
  ASSERT_TRUE(FreeLibrary(engine));
}

TEST(ModuleCalls, LoadFailures) {
  errno = 0;
  EXPECT_EQ(LoadLibraryW(WTEXT("/nowhere/libvumo.so")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(WTEXT("no-such-library.dll")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

}  // namespace apkinfo
