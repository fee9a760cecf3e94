#include "support/FileCutter.h"

#include <filesystem>
#include <fstream>

namespace apkinfo {

namespace {

void WriteAll(const std::string& path, const std::vector<uint8_t>& content) {
  // In place, not through a new file: readers keep the same file open.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

}  // namespace

FileCutter::FileCutter(const std::string& path, const std::vector<uint8_t>& content,
                       const std::vector<uint64_t>& lengths)
    : path_(path), content_(content), lengths_(lengths), thread_([this] { Run(); }) {}

FileCutter::~FileCutter() {
  stop_ = true;
  thread_.join();
  std::error_code ec;
  std::filesystem::resize_file(path_, content_.size(), ec);
  WriteAll(path_, content_);
}

void FileCutter::Run() {
  std::error_code ec;
  for (size_t i = 0; !stop_; ++i) {
    const uint64_t cut = lengths_[i % lengths_.size()];
    std::filesystem::resize_file(path_, cut, ec);
    std::this_thread::yield();
    // Longer than it was, with zeros past the old end.
    std::filesystem::resize_file(path_, content_.size() + 4096, ec);
    WriteAll(path_, content_);
    std::filesystem::resize_file(path_, content_.size(), ec);
    ++changes_;
  }
}

}  // namespace apkinfo
