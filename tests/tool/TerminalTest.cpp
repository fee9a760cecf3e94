// What the tool does when a stream is a terminal, under the pseudo-terminal
// of script(1): the progress line appears, and a packet is not written there.
#include <gtest/gtest.h>

#include <filesystem>

#include "ToolRunner.h"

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
