// Changes a file under a reader's feet: a thread that, until it is stopped,
// cuts the file short to each of a set of lengths in turn, extends it, and
// writes its whole content back, so that a scan running meanwhile meets a
// file shorter or longer than when it was opened.
#ifndef APKINFO_TESTS_SUPPORT_FILECUTTER_H
#define APKINFO_TESTS_SUPPORT_FILECUTTER_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace apkinfo {

class FileCutter {
 public:
  // path holds content now; lengths are the cuts, each below content's size.
  FileCutter(const std::string& path, const std::vector<uint8_t>& content, const std::vector<uint64_t>& lengths);
  // Stops the thread and leaves the whole content in place.
  ~FileCutter();
  FileCutter(const FileCutter&) = delete;
  FileCutter& operator=(const FileCutter&) = delete;

  // Changes made so far.
  uint64_t Changes() const { return changes_.load(); }

 private:
  void Run();

  std::string path_;
  std::vector<uint8_t> content_;
  std::vector<uint64_t> lengths_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> changes_{0};
  std::thread thread_;
};

}  // namespace apkinfo

#endif
