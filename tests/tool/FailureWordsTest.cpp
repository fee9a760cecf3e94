// One failure vocabulary: the same input fails with the same words in every
// command and form (scan, signers, manifest and info, text and JSON), the
// words of common/Failure.h.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"
#include "common/Failure.h"

namespace apkinfo {

namespace tooltest {
namespace {

TEST(ToolFailures, TheSameInputFailsWithTheSameWordsInEveryCommand) {
  TempDir dir;
  const std::string sample = ReadText(Real("sample.apk"));
  // An end record without an archive comment is 22 bytes long, so dropping 30 bytes removes all of
  // it and a little of what precedes it.
  WriteFile(dir / "cut.apk", sample.substr(0, sample.size() - 30));  // the end record cut off
  WriteFile(dir / "empty.apk", std::string());
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait. Mode
  // 0600 lets the owner read it, which keeps permissions from being the cause of the failure.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct Case {
    std::string path;
    const char* words;
  } cases[] = {
      {dir / "cut.apk", failure::kNotZip},
      {dir / "empty.apk", failure::kNotZip},
      {Real("../cert/leaf.der"), failure::kNotZip},
      {dir / "no-such.apk", failure::kCannotOpen},
      {dir / "fifo", failure::kNotRegularFile},
  };
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  auto startsWith = [](const std::string& text, const std::string& words) { return text.rfind(words, 0) == 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun scan = Tool({"scan", c.path});
    // The newline makes the words end the line: a detail appended after them would fail here.
    EXPECT_NE(scan.out.find(": failed: " + std::string(c.words) + "\n"), std::string::npos) << scan.out;
    ToolRun scanJSON = Tool({"scan", "--json", c.path});
    // parse throws if a second document follows the first, and at throws if the key is absent.
    EXPECT_EQ(nlohmann::json::parse(scanJSON.out).at("error"), c.words);
    ToolRun signers = Tool({"signers", c.path});
    EXPECT_NE(signers.out.find("  error        " + std::string(c.words)), std::string::npos) << signers.out;
    ToolRun signersJSON = Tool({"signers", "--json", c.path});
    EXPECT_EQ(nlohmann::json::parse(signersJSON.out).at("error"), c.words);
    ToolRun manifest = Tool({"manifest", c.path});
    // Only the start is compared, since standard error may add a detail, such as "(a FIFO or
    // pipe)" after the words.
    EXPECT_PRED2(startsWith, manifest.err, "apkinfo: " + c.path + ": " + c.words);
    ToolRun manifestJSON = Tool({"manifest", "--json", c.path});
    EXPECT_EQ(nlohmann::json::parse(manifestJSON.out).at("error"), c.words);
    ToolRun info = Tool({"info", c.path});
    EXPECT_NE(info.out.find(": failed: " + std::string(c.words) + "\n"), std::string::npos) << info.out;
    ToolRun infoJSON = Tool({"info", "--json", c.path});
    EXPECT_EQ(nlohmann::json::parse(infoJSON.out).at("error"), c.words);
    for (const ToolRun* run : {&scan, &scanJSON, &signers, &signersJSON, &manifest, &manifestJSON, &info, &infoJSON})
      EXPECT_EQ(run->status, 1);
  }
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
