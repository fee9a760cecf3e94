// What the tool does when a stream is a terminal, under the pseudo-terminal
// of script(1): the progress line appears, and a packet is not written there.
#include <gtest/gtest.h>

#include <filesystem>

#include "ToolRunner.h"

namespace apkinfo {

namespace fs = std::filesystem;

namespace tooltest {
namespace {

const char kScript[] = "/usr/bin/script";

// The command under a pseudo-terminal that is its standard input, output and
// error; script's own output is everything the terminal showed.
ToolRun OnTerminal(const std::string& command) {
  return Shell(std::string(kScript) + " -qec " + Quote(command) + " /dev/null");
}

TEST(ToolTerminal, ProgressLineOnlyOnATerminal) {
  if (!fs::exists(kScript)) GTEST_SKIP() << "no script(1) here";
  TempDir dir;
  for (int i = 0; i < 20; ++i) fs::copy_file(Real("sample.apk"), dir / ("s" + std::to_string(i) + ".apk"));

  ToolRun shown = OnTerminal(ToolCommand() + " scan -r -j 2 " + Quote(dir.path()) + " >/dev/null");
  ASSERT_TRUE(shown.exited);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("scanned 20/20 files"), std::string::npos) << shown.out;

  TempDir elsewhere;
  ToolRun hidden = OnTerminal(ToolCommand() + " scan -r -j 2 " + Quote(dir.path()) + " >/dev/null 2>" +
                              Quote(elsewhere / "err"));
  ASSERT_TRUE(hidden.exited);
  EXPECT_EQ(hidden.status, 0);
  EXPECT_EQ(ReadText(elsewhere / "err"), "");
}

// On a narrow terminal every frame of the progress line fits in its width
// and still counts failures and the time left; the run ends with a summary
// line that counts the failures by reason.
TEST(ToolTerminal, ProgressFitsTheWidthAndASummaryEndsTheRun) {
  if (!fs::exists(kScript)) GTEST_SKIP() << "no script(1) here";
  TempDir dir;
  for (int i = 0; i < 20; ++i) fs::copy_file(Real("sample.apk"), dir / ("s" + std::to_string(i) + ".apk"));
  for (int i = 0; i < 3; ++i) WriteFile(dir / ("t" + std::to_string(i) + ".txt"), std::string("text"));
  fs::copy_file(Real("unsigned.apk"), dir / "u.apk");
  for (int columns : {100, 40}) {
    SCOPED_TRACE("columns " + std::to_string(columns));
    ToolRun run = OnTerminal("stty cols " + std::to_string(columns) + "; " + ToolCommand() + " scan -r -j 2 " +
                             Quote(dir.path()) + " >/dev/null");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // Frames are drawn over one another with a carriage return and end by
    // clearing the rest of the line.
    std::string text = run.out;
    size_t frames = 0;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
      size_t end = text.find("\x1b[K", at);
      if (end == std::string::npos) continue;
      std::string frame = text.substr(at + 1, end - at - 1);
      if (frame.empty() || frame.find('\n') != std::string::npos) continue;
      ++frames;
      EXPECT_LT(frame.size(), static_cast<size_t>(columns)) << frame;
      EXPECT_NE(frame.find("failed"), std::string::npos) << frame;
      EXPECT_NE(frame.find("left"), std::string::npos) << frame;
    }
    EXPECT_GT(frames, 0u) << text;
    EXPECT_NE(text.find("scanned 24 files in 0:0"), std::string::npos) << text;
    EXPECT_NE(text.find(": 20 ok, 4 failed (3 not a zip archive, 1 no signature file)"), std::string::npos) << text;
  }
}

TEST(ToolTerminal, NoPacketOnATerminal) {
  if (!fs::exists(kScript)) GTEST_SKIP() << "no script(1) here";
  ToolRun run = OnTerminal(ToolCommand() + " query " + Quote(Real("sample.apk")));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("apkinfo: query: the packet is binary"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Cloud"), std::string::npos) << "packet bytes reached the terminal";
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
