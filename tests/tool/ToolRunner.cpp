#include "ToolRunner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "support/Paths.h"

namespace apkinfo {

namespace fs = std::filesystem;

namespace tooltest {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string ToolCommand() { return Quote(APKINFO_TOOL_PATH); }

namespace {

// Keeps the JSON lines of a `apkinfo COMMAND ... --json` run for the check
// against schemas/COMMAND.schema.json (the test json.recorded), in
// APKINFO_JSON_RECORD_DIR/COMMAND/<test>.jsonl; the first run of a test
// starts its file afresh.
void RecordJSON(const std::vector<std::string>& args, const ToolRun& run) {
  if (args.empty() || !run.exited || run.status > 1) return;
  bool json = false;
  for (const std::string& a : args) json = json || a == "--json";
  if (!json) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test == nullptr ? "outside-a-test" : std::string(test->test_suite_name()) + "." + test->name();
  const fs::path folder = fs::path(APKINFO_JSON_RECORD_DIR) / args[0];
  std::error_code ec;
  fs::create_directories(folder, ec);
  static std::mutex lock;
  static std::set<std::string> started;
  const std::lock_guard<std::mutex> hold(lock);
  const fs::path file = folder / (name + ".jsonl");
  const bool fresh = started.insert(file.string()).second;
  std::ofstream out(file, std::ios::binary | (fresh ? std::ios::trunc : std::ios::app));
  for (const std::string& line : Lines(run.out))
    if (!line.empty() && line[0] == '{') out << line << "\n";
}

}  // namespace

ToolRun Tool(const std::vector<std::string>& args) {
  std::string command = ToolCommand();
  for (const std::string& a : args) command += " " + Quote(a);
  ToolRun run = Shell(command);
  RecordJSON(args, run);
  return run;
}

ToolRun Shell(const std::string& line) {
  TempDir capture;
  std::string command = "(" + line + ") </dev/null >" + Quote(capture / "out") + " 2>" + Quote(capture / "err");
  int raw = system(command.c_str());
  ToolRun run;
  run.exited = raw != -1 && WIFEXITED(raw);
  run.status = run.exited ? WEXITSTATUS(raw) : -1;
  run.out = ReadText(capture / "out");
  run.err = ReadText(capture / "err");
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "apkinfo-tool-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot make a directory from " << pattern;
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Real(const std::string& name) { return testpaths::Fixture("real/" + name); }

}  // namespace tooltest

}  // namespace apkinfo
