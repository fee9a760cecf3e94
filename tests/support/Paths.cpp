#include "support/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/win32.h"

namespace apkinfo {

namespace testpaths {

std::string SourceDir() { return APKINFO_SOURCE_DIR; }
std::string BinaryDir() { return APKINFO_BINARY_DIR; }
std::string Fixture(const std::string& relative) { return SourceDir() + "/tests/fixtures/" + relative; }

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string Wide(const std::string& utf8) {
  if (utf8.empty()) return std::u16string();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      reinterpret_cast<WCHAR*>(&out[0]), n);
  return out;
}

}  // namespace testpaths

}  // namespace apkinfo
