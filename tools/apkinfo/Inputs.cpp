#include "tools/apkinfo/Inputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/Failure.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Signals.h"

namespace apkinfo {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string ErrnoText(int code) { return std::generic_category().message(code); }

// The kind of a directory entry as the walk needs it: from the directory
// itself where it says (no system call per entry), else from lstat.
enum class EntryKind { kFile, kDirectory, kLink, kOther };

EntryKind KindOf(const std::string& path, unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::kOther;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Appends the regular files under root to files, and reports each directory
// that cannot be read (the walk goes on with the others). Symbolic links to
// directories are not followed, so a link cycle cannot make the walk endless;
// an explicit stack keeps deep trees off the call stack. A path is its
// directory's, a separator unless the directory ends in one, and the name.
// (Read with readdir: a walk of std::filesystem entries cost a small scan's
// time per thousand files, all of it before the first scan starts.)
bool WalkDirectory(const std::string& root, std::vector<std::string>& files) {
  bool complete = true;
  std::vector<std::string> pending{root};
  std::string path;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      const int code = errno;
      ErrorLine(dir + ": cannot read the directory: " + ErrnoText(code));
      complete = false;
      continue;
    }
    const size_t prefix = dir.size() + (dir.back() == '/' ? 0 : 1);
    for (;;) {
      errno = 0;
      const dirent* e = readdir(d);
      if (e == nullptr) {
        const int code = errno;
        if (code != 0) {
          ErrorLine(dir + ": cannot read the directory: " + ErrnoText(code));
          complete = false;
        }
        break;
      }
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      path.assign(dir);
      path.resize(prefix, '/');
      path.append(name);
      switch (KindOf(path, e->d_type)) {
        case EntryKind::kFile:
          files.push_back(path);
          break;
        case EntryKind::kDirectory:
          pending.push_back(path);
          break;
        case EntryKind::kLink: {
          struct stat st;
          if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
          break;
        }
        case EntryKind::kOther:
          break;
      }
    }
    closedir(d);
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

std::string ExtensionListError(const std::string& list) {
  std::vector<std::string> extensions;
  std::string error;
  return ParseExtensions(list, extensions, error) ? std::string() : error;
}

bool ParseExtensions(const std::string& list, std::vector<std::string>& out, std::string& error) {
  out.clear();
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(at, end - at);
    for (char& c : item)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (item.empty() || item == ".") {
      error = "'" + item + "' names no extension (it would match every file)";
      return false;
    }
    out.push_back(item[0] == '.' ? item : "." + item);
    at = end + 1;
  }
  return true;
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

PathList::~PathList() {
  if (ownFd_) close(fd_);
}

bool PathList::Open(const std::string& file, bool nul, std::string& error) {
  separator_ = nul ? '\0' : '\n';
  name_ = file;
  if (file == "-") {
    fd_ = 0;
    struct stat st;
    fifo_ = fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);
    return true;
  }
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
  // A FIFO is opened without waiting for its writer: the wait is poll's,
  // which a stop signal ends.
  fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error = "cannot open: " + ErrnoText(errno);
    return false;
  }
  ownFd_ = true;
  struct stat st;
  fifo_ = fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
  if (!fifo_) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// Reads more of the list into the buffer (which holds nothing unread), or
// sets eof_. A FIFO is read without blocking, between waits of a quarter of
// a second at most in poll (which a signal also ends): a FIFO nobody has
// opened for writing yet reads as empty, not as ended, until a writer came
// and went (poll's POLLHUP).
bool PathList::Fill(std::string& error, bool& stopped) {
  at_ = end_ = 0;
  for (;;) {
    if (StopSignal() != 0) {
      stopped = true;
      return false;
    }
    if (fifo_) {
      struct pollfd p = {fd_, POLLIN, 0};
      const int ready = poll(&p, 1, 250);
      if (ready < 0 && errno != EINTR) {
        error = "cannot read: " + ErrnoText(errno);
        return false;
      }
      if (ready <= 0) continue;
      if ((p.revents & POLLIN) == 0) {
        if (p.revents & (POLLHUP | POLLERR)) {
          eof_ = true;
          return true;
        }
        continue;
      }
    }
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      end_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      // A FIFO reads as empty too while it has no writer: its end is poll's
      // POLLHUP above.
      if (fifo_) continue;
      eof_ = true;
      return true;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    error = name_ == "-" ? "cannot read standard input: " + ErrnoText(errno) : "cannot read: " + ErrnoText(errno);
    return false;
  }
}

PathList::Read PathList::Next(std::string& path, std::string& error) {
  path.clear();
  bool tooLong = false;
  for (;;) {
    if (at_ == end_) {
      if (eof_) break;
      bool stopped = false;
      if (!Fill(error, stopped)) return stopped ? Read::kStopped : Read::kError;
      if (eof_) break;
    }
    const char* from = buffer_.data() + at_;
    const void* found = memchr(from, separator_, end_ - at_);
    const size_t n = found ? static_cast<size_t>(static_cast<const char*>(found) - from) : end_ - at_;
    if (!tooLong) {
      if (n > kMaxListedPath - path.size()) {
        // What is shown of it: its first bytes.
        path.append(from, std::min<size_t>(n, 64));
        if (path.size() > 64) path.resize(64);
        tooLong = true;
      } else {
        path.append(from, n);
      }
    }
    at_ += n;
    if (found) {
      ++at_;
      if (tooLong) return Read::kTooLong;
      if (!path.empty()) return Read::kPath;
    }
  }
  if (tooLong) return Read::kTooLong;
  return path.empty() ? Read::kEnd : Read::kPath;
}

}  // namespace apkinfo

