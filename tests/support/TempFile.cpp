#include "support/TempFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/Paths.h"

namespace apkinfo {

std::string TempFile::UniquePath(const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long processTag = std::random_device{}() * 0x10000ull + std::random_device{}();
  const std::filesystem::path dir = std::filesystem::path(testpaths::BinaryDir()) / "tmp";
  std::filesystem::create_directories(dir);
  return (dir / (std::to_string(processTag) + "-" + std::to_string(counter++) + suffix)).string();
}

TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix)
    : path_(UniquePath(suffix)), wide_(testpaths::Wide(path_)) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path_;
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace apkinfo
