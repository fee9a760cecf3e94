// The files a command works on: paths as given, and with -r the regular
// files under each directory, sorted by path; and whole-file reads with a
// bound, for blobs and replies.
#ifndef APKINFO_TOOLS_APKINFO_INPUTS_H
#define APKINFO_TOOLS_APKINFO_INPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

struct Input {
  std::string path;
  // Set when the path is a directory and directories are not walked: the
  // input then fails with this text without being scanned.
  std::string presetError;
};

// Each argument in order: a directory (with recursive) becomes its regular
// files, followed through symbolic links to files but not to directories,
// sorted bytewise by path; any other argument stays as it is. A directory
// that cannot be read is reported as an error line and makes `complete`
// false; what could be read is still listed.
// extensions, when not empty, narrows what a walk lists to the files whose
// names end in one of them, ignoring the case of ASCII letters (".apk");
// paths given by name are kept whatever they end in.
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool recursive, bool* complete,
                                const std::vector<std::string>& extensions = {});

// The extensions of an --ext list: "apk,.ZIP" gives ".apk" and ".zip"
// (a leading dot added when missing). False, with error naming the item,
// when an item is empty or only a dot (it would match every file).
bool ParseExtensions(const std::string& list, std::vector<std::string>& out, std::string& error);
// ParseExtensions' error for list, empty when it parses (an option's check).
std::string ExtensionListError(const std::string& list);

// The longest path a list may name (PATH_MAX with its NUL): a longer line is
// one input that fails as "name too long", and is never held whole.
constexpr size_t kMaxListedPath = 4095;

// A list of paths read as a stream from a file ("-": standard input), a pipe
// or a FIFO, one path at a time, so that work can start before the list ends
// and only the paths not yet taken are held. One per line (a line break ends
// each; a carriage return before it is kept, as it is a byte of the name) or,
// with nul, each ended by a NUL byte; empty entries are skipped. A FIFO is
// opened and waited on without blocking SIGINT or SIGTERM: a stop signal
// (StopSignal()) ends the list as if it had ended there.
class PathList {
 public:
  PathList() = default;
  ~PathList();
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  // Opens the list; false, with error set to a few words, when it cannot
  // be read (a directory, a device, a socket, a missing file).
  bool Open(const std::string& file, bool nul, std::string& error);

  enum class Read { kPath, kTooLong, kEnd, kStopped, kError };
  // The next path into path (kTooLong: its first bytes, the rest skipped);
  // kEnd at the end of the list, kStopped when a stop signal came first,
  // kError with error set when reading failed.
  Read Next(std::string& path, std::string& error);

 private:
  bool Fill(std::string& error, bool& stopped);

  int fd_ = -1;
  bool ownFd_ = false;
  bool fifo_ = false;
  bool eof_ = false;
  char separator_ = '\n';
  std::string name_;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  size_t at_ = 0, end_ = 0;
};

// Why the path, which exists, is no file an input can be read from, without
// opening it: "not a regular file (a FIFO)" for a FIFO, a socket, a
// character or block device (reading one could wait for ever or never end).
// Empty for a regular file, a directory (refused elsewhere by name) and a
// path that cannot be examined (opening it then says why).
std::string NotRegularFile(const std::string& path);

// Reads the whole file at path into out when it holds at most maxBytes; a
// larger file is refused by its size before anything is read, and reading
// stops at the bound should it grow. False, with error set to a few words and
// out unspecified, otherwise.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string& error);

// Whether the file at path can be opened for reading; error says why not.
// A path that is not a regular file is refused without being opened.
bool CanOpen(const std::string& path, std::string& error);

// Why an input that the module could not open cannot be opened, in the
// tool's words: "cannot open: No such file or directory", "is a directory",
// or NotRegularFile's text; "cannot open" when it opens by now.
std::string CannotOpenReason(const std::string& path);

// Why path cannot be read, as the failure words of common/Failure.h ("cannot
// open", "not a regular file") and the system's explanation ("No such file or
// directory", "a FIFO or pipe"); the line for standard error is
// "PATH: WORDS: DETAIL".
struct OpenFailure {
  std::string words;
  std::string detail;
  std::string Line(const std::string& path) const { return path + ": " + words + (detail.empty() ? "" : ": " + detail); }
};
OpenFailure OpenFailureOf(const std::string& path);

}  // namespace apkinfo

#endif
