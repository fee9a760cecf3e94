#include "tools/apkinfo/OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace apkinfo {

namespace fs = std::filesystem;

namespace {

std::string Why(int code) { return std::generic_category().message(code); }

bool WriteAll(int fd, const void* data, size_t size, int& code) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A device or a FIFO: opened without creating or truncating, and without
// waiting for a FIFO's reader (none gives ENXIO), then written blocking.
bool WriteInPlace(const std::string& target, const void* data, size_t size, std::string& why) {
  const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = Why(errno);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int code = 0;
  bool ok = WriteAll(fd, data, size, code);
  if (close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) why = Why(code);
  return ok;
}

bool ReplaceRegular(const fs::path& target, const void* data, size_t size, std::string& why) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) {
    why = Why(errno);
    return false;
  }
  int code = 0;
  bool ok = WriteAll(fd, data, size, code);
  // mkstemp makes the file for its owner alone; these outputs are no secret.
  if (ok && fchmod(fd, 0644) != 0) code = errno, ok = false;
  if (close(fd) != 0 && ok) code = errno, ok = false;
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) code = errno, ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    why = Why(code);
  }
  return ok;
}

}  // namespace

bool WriteOutputFile(const std::string& target, const void* data, size_t size, std::string& why) {
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      why = Why(errno);
      return false;
    }
    return ReplaceRegular(target, data, size, why);  // a new name, or a link to none
  }
  if (!S_ISREG(st.st_mode)) return WriteInPlace(target, data, size, why);
  std::error_code ec;
  const fs::path named = fs::is_symlink(fs::symlink_status(target, ec)) ? fs::canonical(target, ec) : fs::path(target);
  if (ec) {
    why = ec.message();
    return false;
  }
  return ReplaceRegular(named, data, size, why);
}

}  // namespace apkinfo

