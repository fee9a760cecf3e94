// Where the tests find committed fixtures and built artefacts.
#ifndef APKINFO_TESTS_SUPPORT_PATHS_H
#define APKINFO_TESTS_SUPPORT_PATHS_H

#include <string>
#include <vector>

namespace apkinfo {

namespace testpaths {

// The checkout's root and the build tree's root.
std::string SourceDir();
std::string BinaryDir();

// tests/fixtures/<relative>.
std::string Fixture(const std::string& relative);

// The whole content of a file; fails the calling test when it cannot be read.
std::vector<unsigned char> ReadFile(const std::string& path);

// A UTF-8 path as the UTF-16 text the module takes.
std::u16string Wide(const std::string& utf8);

}  // namespace testpaths

}  // namespace apkinfo

#endif
