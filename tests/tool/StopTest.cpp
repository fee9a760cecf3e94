// A run that stops: SIGINT or SIGTERM in the middle of a scan whose output
// goes to a pipe read slowly, and what reaches the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ToolHost.h"
#include "ToolRunner.h"

extern char** environ;

namespace apkinfo {

namespace fs = std::filesystem;

namespace tooltest {

namespace {

// The tool running with standard output and standard error on pipes.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args) : Running(APKINFO_TOOL_PATH, args) {}
  Running(const char* program, const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Running() {
    close(out_);
    close(err_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard output until it holds at least n lines.
  void ReadLines(size_t n) {
    while (static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) < n && ReadSome(out_, out)) {
    }
  }

  // Reads both pipes to their end and waits for the process.
  void Finish() {
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (outOpen || errOpen) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the tool did not end";
        kill(pid_, SIGKILL);
        break;
      }
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      poll(fds, 2, 1000);
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) outOpen = ReadSome(out_, out);
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) errOpen = ReadSome(err_, err);
    }
    if (!waited_) waitpid(pid_, &status, 0);
    waited_ = true;
  }

  void Signal(int sig) { kill(pid_, sig); }

  // Whether the process has ended (it is reaped then).
  bool Exited() {
    if (waited_) return true;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    waited_ = true;
    return true;
  }

  std::string out, err;
  int status = -1;

 private:
  static bool ReadSome(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool waited_ = false;
};

// A directory of n copies (hard links) of the sample, named so that they
// sort in their number's order.
std::vector<std::string> MakeCorpus(const TempDir& dir, size_t n) {
  std::vector<std::string> paths;
  const std::string first = dir / "a00000.apk";
  fs::copy_file(Real("sample.apk"), first);
  paths.push_back(first);
  for (size_t i = 1; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "a%05zu.apk", i);
    fs::create_hard_link(first, dir / name);
    paths.push_back(dir / name);
  }
  return paths;
}

}  // namespace

// The run is stopped while the tool waits on the full pipe: every line that
// arrives is a whole result in input order, the tool says how many inputs it
// did not scan (exactly the ones missing), and no blob is left half written
// or under a temporary name.
TEST(ToolStop, SignalMidRunKeepsEveryFinishedResultWhole) {
  struct Case {
    int signal;
    int status;
    const char* name;
    const char* jobs;
  };
  for (const Case& c : {Case{SIGINT, 130, "SIGINT", "1"}, Case{SIGTERM, 143, "SIGTERM", "4"}}) {
    SCOPED_TRACE(c.name);
    TempDir corpus, blobs;
    const size_t n = 6000;  // far more output than a pipe and the tool's buffer hold
    std::vector<std::string> paths = MakeCorpus(corpus, n);
    Running run({"scan", "-r", "--json", "-j", c.jobs, "--blob-dir", blobs.path(), corpus.path()});
    run.ReadLines(20);
    run.Signal(c.signal);
    run.Finish();

    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), c.status);
    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\n') << "the last line is cut";
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_LT(lines.size(), n) << "the signal came after the end";
    for (size_t i = 0; i < lines.size(); ++i) {
      nlohmann::json j = nlohmann::json::parse(lines[i], nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << "line " << i << " is not whole: " << lines[i];
      EXPECT_EQ(j["path"], paths[i]);
      EXPECT_EQ(j["ok"], true);
    }
    const std::string expected = std::string("apkinfo: interrupted by ") + c.name + ": " +
                                 std::to_string(n - lines.size()) + " of " + std::to_string(n) +
                                 " inputs not scanned\n";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;

    Host host;
    std::vector<uint8_t> blob = host.BlobOf(Real("sample.apk"));
    size_t files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(blobs.path())) {
      ++files;
      EXPECT_EQ(e.path().filename().string(), "aa4144cfe047e240ee7fd13d17d156dc.blob");
      std::string bytes = ReadText(e.path().string());
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), blob);
    }
    EXPECT_EQ(files, 1u);
  }
}

// A result written while the tool is busy with the next input reaches the
// pipe within a second: a program that writes one line through the tool's
// output and then stays busy for three seconds before it ends.
TEST(ToolStop, FinishedResultReachesThePipeWithinASecond) {
  Running run(APKINFO_FLUSH_CHILD_PATH, {});
  const auto start = std::chrono::steady_clock::now();
  run.ReadLines(1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.out, "a finished result\n");
  EXPECT_LT(seconds, 1.0);
  run.Finish();
  EXPECT_EQ(run.out, "a finished result\nthe next one\n");
}

// A list on a FIFO is read as it comes: the first listed file is scanned
// while the writer still holds the FIFO open, and a stop signal while the
// tool waits for more of the list ends the run at once, as anywhere else.
TEST(ToolStop, ListOnAFifoIsScannedAsItComesAndASignalEndsTheWait) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    const std::string fifo = dir / "list";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Running run({"scan", "--json", "-j", jobs, "--files-from", fifo});
    // Opening for writing succeeds once the tool has the FIFO open.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GE(writer, 0) << "the tool never opened the list";
    const std::string line = Real("sample.apk") + "\n";
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    run.ReadLines(1);
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.err;
    EXPECT_EQ(nlohmann::json::parse(Lines(run.out)[0])["path"], Real("sample.apk"));
    run.Signal(SIGTERM);
    run.Finish();
    close(writer);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 143);
    EXPECT_EQ(run.err, "apkinfo: interrupted by SIGTERM: 1 input scanned, the rest of the list not read\n");
  }
}

}  // namespace tooltest

}  // namespace apkinfo
