// A file in the build tree holding given bytes, removed when the object goes.
// Names are unique across the test programs that ctest runs at once.
#ifndef APKINFO_TESTS_SUPPORT_TEMPFILE_H
#define APKINFO_TESTS_SUPPORT_TEMPFILE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".zip");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // A fresh unique path under the build tree's tmp/ (nothing is created).
  static std::string UniquePath(const std::string& suffix);

  const std::string& Path() const { return path_; }
  // The path as the NUL-terminated UTF-16 text the module takes.
  const std::u16string& WidePath() const { return wide_; }

 private:
  std::string path_;
  std::u16string wide_;
};

}  // namespace apkinfo

#endif
