#include "tools/apkinfo/Inputs.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/Failure.h"
#include "tools/apkinfo/Console.h"

namespace fs = std::filesystem;

namespace apkinfotool {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string ErrnoText(int code) { return std::generic_category().message(code); }

// Appends the regular files under root to files, and reports each directory
// that cannot be read (the walk goes on with the others). Symbolic links to
// directories are not followed, so a link cycle cannot make the walk endless;
// an explicit stack keeps deep trees off the call stack.
bool WalkDirectory(const std::string& root, std::vector<std::string>& files) {
  bool complete = true;
  std::vector<fs::path> pending{fs::path(root)};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code typeError;
      if (entry.is_symlink(typeError)) {
        if (entry.is_regular_file(typeError)) files.push_back(entry.path().string());
      } else if (entry.is_directory(typeError)) {
        pending.push_back(entry.path());
      } else if (entry.is_regular_file(typeError)) {
        files.push_back(entry.path().string());
      }
    }
    if (ec) {
      ErrorLine(dir.string() + ": cannot read the directory: " + ec.message());
      complete = false;
    }
  }
  return complete;
}

}  // namespace

namespace {

bool EndsWithFolded(const std::string& name, const std::string& lowerSuffix) {
  if (name.size() < lowerSuffix.size()) return false;
  const size_t at = name.size() - lowerSuffix.size();
  for (size_t i = 0; i < lowerSuffix.size(); ++i) {
    char c = name[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

bool HasExtension(const std::string& path, const std::vector<std::string>& extensions) {
  for (const std::string& e : extensions)
    if (EndsWithFolded(path, e)) return true;
  return false;
}

}  // namespace

std::vector<std::string> ParseExtensions(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(at, end - at);
    for (char& c : item)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!item.empty() && item != ".") out.push_back(item[0] == '.' ? item : "." + item);
    at = end + 1;
  }
  return out;
}

std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool recursive, bool* complete,
                                const std::vector<std::string>& extensions) {
  std::vector<Input> inputs;
  bool whole = true;
  for (const std::string& argument : arguments) {
    std::error_code ec;
    bool directory = fs::is_directory(fs::path(argument), ec);
    if (!directory) {
      inputs.push_back(Input{argument, std::string()});
      continue;
    }
    if (!recursive) {
      inputs.push_back(Input{argument, failure::kIsDirectory});
      continue;
    }
    std::vector<std::string> files;
    if (!WalkDirectory(argument, files)) whole = false;
    std::sort(files.begin(), files.end());
    for (std::string& f : files)
      if (extensions.empty() || HasExtension(f, extensions)) inputs.push_back(Input{std::move(f), std::string()});
  }
  if (complete != nullptr) *complete = whole;
  return inputs;
}

namespace {

// The file opened for reading, or null with error saying why (a directory
// is refused by name, since fopen would open one, and what is not a regular
// file before it is opened).
File OpenForReading(const std::string& path, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(fs::path(path), ec)) {
    error = "is a directory";
    return File();
  }
  error = NotRegularFile(path);
  if (!error.empty()) return File();
  File f(fopen(path.c_str(), "rb"));
  if (!f) error = "cannot open: " + ErrnoText(errno);
  return f;
}

}  // namespace

std::string NotRegularFile(const std::string& path) {
  std::error_code ec;
  // Symbolic links are followed: /dev/stdin names what standard input is.
  switch (fs::status(fs::path(path), ec).type()) {
    case fs::file_type::fifo: return "not a regular file (a FIFO or pipe)";
    case fs::file_type::socket: return "not a regular file (a socket)";
    case fs::file_type::character: return "not a regular file (a character device)";
    case fs::file_type::block: return "not a regular file (a block device)";
    default: return std::string();
  }
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string& error) {
  const std::string tooLarge = "too large (more than " + std::to_string(maxBytes) + " bytes)";
  File f = OpenForReading(path, error);
  if (!f) return false;
  std::error_code ec;
  const uintmax_t size = fs::file_size(fs::path(path), ec);
  if (!ec && size > maxBytes) {
    error = tooLarge;
    return false;
  }
  out.clear();
  uint8_t chunk[1 << 16];
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, f.get());
    if (n > maxBytes - out.size()) {
      error = tooLarge;
      return false;
    }
    out.insert(out.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (ferror(f.get())) {
    error = "cannot read: " + ErrnoText(errno);
    return false;
  }
  return true;
}

std::string CannotOpenReason(const std::string& path) {
  std::string why = NotRegularFile(path);
  if (!why.empty() || !CanOpen(path, why)) return why;
  return "cannot open";
}

OpenFailure OpenFailureOf(const std::string& path) {
  const std::string why = CannotOpenReason(path);
  const std::string special = failure::kNotRegularFile + std::string(" (");
  const std::string cannot = failure::kCannotOpen + std::string(": ");
  if (why.rfind(special, 0) == 0) return {failure::kNotRegularFile, why.substr(special.size(), why.size() - special.size() - 1)};
  if (why.rfind(cannot, 0) == 0) return {failure::kCannotOpen, why.substr(cannot.size())};
  if (why == "is a directory") return {failure::kIsDirectory, std::string()};
  return {failure::kCannotOpen, why == failure::kCannotOpen ? std::string() : why};
}

bool CanOpen(const std::string& path, std::string& error) { return OpenForReading(path, error) != nullptr; }

// A list of paths is read as a stream, so it may come from a pipe or a FIFO
// (find ... | apkinfo scan --files-from -, or --files-from <(find ...)) as
// well as from a regular file; a device or a socket is still refused.
bool ReadPathList(const std::string& file, bool nul, std::vector<std::string>& paths, std::string& error) {
  File opened;
  FILE* in = stdin;
  if (file != "-") {
    std::error_code ec;
    const fs::file_type type = fs::status(fs::path(file), ec).type();
    if (type == fs::file_type::directory) {
      error = "is a directory";
      return false;
    }
    if (type != fs::file_type::fifo) {
      error = NotRegularFile(file);
      if (!error.empty()) return false;
    }
    opened.reset(fopen(file.c_str(), "rb"));
    if (!opened) {
      error = "cannot open: " + ErrnoText(errno);
      return false;
    }
    in = opened.get();
  }
  std::string bytes;
  char chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
  if (ferror(in)) {
    error = file == "-" ? "cannot read standard input: " + ErrnoText(errno) : "cannot read: " + ErrnoText(errno);
    return false;
  }
  const char separator = nul ? '\0' : '\n';
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find(separator, at);
    if (end == std::string::npos) end = bytes.size();
    if (end > at) paths.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

}  // namespace apkinfotool
