// Runs the built apkinfo tool as a subprocess and captures what it did, and a
// scratch directory per test.
#ifndef APKINFO_TESTS_TOOL_TOOLRUNNER_H
#define APKINFO_TESTS_TOOL_TOOLRUNNER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

namespace tooltest {

struct ToolRun {
  bool exited = false;  // false: killed by a signal (a crash)
  int status = -1;      // the exit status when exited
  std::string out;
  std::string err;
};

// apkinfo with the arguments; standard input is empty, standard output and
// standard error go to files (neither is a terminal). The JSON lines of a
// --json run are kept for the check against their schema (json.recorded).
ToolRun Tool(const std::vector<std::string>& args);

// A shell command line, run like Tool; Quote makes one word of a text, and
// ToolCommand is the quoted path of the tool.
ToolRun Shell(const std::string& command);
std::string Quote(const std::string& word);
std::string ToolCommand();

// The lines of a text (the last one ends with a line break).
std::vector<std::string> Lines(const std::string& text);

// A fresh directory, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadText(const std::string& path);

// tests/fixtures/real/<name>.
std::string Real(const std::string& name);

}  // namespace tooltest

}  // namespace apkinfo

#endif
