// apkinfo risk, manifest, iszip, help and version, and how every command
// fails: exit status, one error line, never a crash.
#include <gtest/gtest.h>

#include <memory>

#include "ToolHost.h"
#include "ToolRunner.h"
#include "axml/BinaryXMLDecoder.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "support/AXMLWriter.h"
#include "support/ReplyWriter.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace tooltest {
namespace {

TEST(ToolRisk, JoinedTextsOfTheMask) {
  Host host;
  struct Case {
    const char* mask;
    uint32_t value;
  } cases[] = {{"5", 5}, {"0x800000", 0x800000}, {"0X00FFFFFF", 0xFFFFFF}, {"0", 0}, {"4278190080", 0xFF000000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ToolRun run = Tool({"risk", c.mask});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, RiskOf(host, c.value, true) + "\n");
    EXPECT_EQ(run.err, "");
  }
  ToolRun five = Tool({"risk", "5"});
  EXPECT_EQ(five.out, "\xE8\x87\xAA\xE5\x8A\xA8\xE6\xB7\xBB\xE5\x8A\xA0\xE4\xB9\xA6\xE7\xAD\xBE;"  // 自动添加书签;
                      "\xE6\x81\xB6\xE6\x84\x8F\xE6\x8F\x92\xE4\xBB\xB6;\n");                    // 恶意插件;
}

TEST(ToolManifest, RendersAsTheModuleDoes) {
  for (const char* apk : {"sample", "nonascii"}) {
    SCOPED_TRACE(apk);
    std::vector<uint8_t> axml = testpaths::ReadFile(Real(std::string("manifests/") + apk + ".axml"));
    ByteBuffer text;
    std::unique_ptr<BinaryXMLDecoder> decoder(new BinaryXMLDecoder());
    ASSERT_TRUE(decoder->Decode(axml.data(), axml.size(), &text));
    std::u16string wide;
    for (size_t i = 0; i + 1 < text.size(); i += 2) wide.push_back(bytes::LoadLE16(text.data() + i));

    ToolRun run = Tool({"manifest", Real(std::string(apk) + ".apk")});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, UTF8(wide) + "\n");
  }
  ToolRun nonascii = Tool({"manifest", Real("nonascii.apk")});
  EXPECT_NE(nonascii.out.find("package=\"com.ex\xC3\xA4mple.\xE5\xBA\x94\xE7\x94\xA8\""), std::string::npos);
}

TEST(ToolIsZip, OneLinePerFile) {
  TempDir dir;
  WriteFile(dir / "empty-archive", std::vector<uint8_t>{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0});
  ToolRun all = Tool({"iszip", Real("sample.apk"), Real("ec.apk")});
  ASSERT_TRUE(all.exited);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, Real("sample.apk") + ": zip\n" + Real("ec.apk") + ": zip\n");

  ToolRun mixed = Tool({"iszip", Real("sample.apk"), dir / "empty-archive"});
  ASSERT_TRUE(mixed.exited);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, Real("sample.apk") + ": zip\n" + dir / "empty-archive" + ": not zip\n");
  EXPECT_EQ(mixed.err, "") << "a readable file that is not a zip is an answer, not an error";
}

TEST(ToolHelp, EveryCommandHasHelpAndTheToolHasAVersion) {
  ToolRun top = Tool({"--help"});
  ASSERT_TRUE(top.exited);
  EXPECT_EQ(top.status, 0);
  for (const char* command : {"scan", "query", "reply", "risk", "manifest", "iszip"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(top.out.find(command), std::string::npos);
    ToolRun help = Tool({command, "--help"});
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("Usage: apkinfo ") + command), std::string::npos) << help.out;
  }
  ToolRun version = Tool({"--version"});
  ASSERT_TRUE(version.exited);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "apkinfo 1.0.0\n");

  // Help that could not be written is no success.
  for (const char* args : {"--help", "scan --help", "--version"}) {
    ToolRun full = Shell(ToolCommand() + " " + args + " >/dev/full");
    ASSERT_TRUE(full.exited);
    EXPECT_EQ(full.status, 1) << args;
    EXPECT_EQ(full.err, "apkinfo: cannot write the output\n") << args;
  }
}

// The failures: each one exits with its status and says so in exactly one
// line on standard error that names the problem.
TEST(ToolErrors, ExitStatusAndOneErrorLine) {
  TempDir dir;
  Host host;
  std::vector<uint8_t> blob = host.BlobOf(Real("sample.apk"));
  ASSERT_FALSE(blob.empty());
  WriteFile(dir / "good.blob", blob);
  std::vector<uint8_t> trailer = blob;
  trailer.back() ^= 0x01;
  WriteFile(dir / "trailer.blob", trailer);
  WriteFile(dir / "short.blob", std::vector<uint8_t>(blob.begin(), blob.end() - 1));
  WriteFile(dir / "text.txt", std::string("hello\n"));
  WriteFile(dir / "empty", std::string());
  // The manifest the scan takes: none, when any manifest item is declared
  // above 1 MiB, though the last one is small.
  ziptest::ZipWriter twoManifests;
  twoManifests.Add("AndroidManifest.xml", ziptest::ByteVec(0x100001, 'm'));
  twoManifests.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1));
  WriteFile(dir / "two-manifests.apk", twoManifests.Build());

  std::string key(reinterpret_cast<const char*>(blob.data() + kBlobKeyOffset));
  testkit::ReplyFields good;
  testkit::EntryFields e;
  e.key = key;
  e.level = 1;
  good.entries = {e};
  testkit::Bytes reply = testkit::ReplyBytes(good);
  WriteFile(dir / "reply", reply);
  WriteFile(dir / "reply-cut", testkit::Bytes(reply.begin(), reply.end() - 3));
  testkit::ReplyFields refused = good;
  refused.status = 1;
  WriteFile(dir / "reply-status", testkit::ReplyBytes(refused));
  testkit::ReplyFields longer = good;
  longer.entries[0].lengthDelta = 1;
  WriteFile(dir / "reply-length", testkit::ReplyBytes(longer));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // part of the error line
    const char* why;
  } cases[] = {
      {{"scan", dir / "missing.apk"}, 1, "missing.apk: cannot open", "a path that does not exist"},
      {{"scan", "--json", dir / "text.txt", Real("sample.apk")}, 1, "", "a non-zip file fails without an error line"},
      {{"iszip", dir / "missing"}, 1, "missing: cannot open", "iszip of a missing file"},
      {{"manifest", dir / "text.txt"}, 1, "text.txt: not a zip archive", "manifest of a non-zip file"},
      {{"manifest", dir / "missing.apk"}, 1, "missing.apk: cannot open: No such file or directory",
       "manifest of a missing file"},
      {{"manifest", "--json", dir / "missing.apk"}, 1, "missing.apk: cannot open: No such file or directory",
       "structured manifest of a missing file"},
      {{"manifest", dir.path()}, 1, ": is a directory", "manifest of a directory"},
      {{"manifest", dir / "two-manifests.apk"}, 1, "two-manifests.apk: manifest too large",
       "manifest of an APK the scan refuses for an earlier manifest item above 1 MiB"},
      {{"query", "-o", dir / "q", dir / "missing.apk"}, 1, "missing.apk: cannot open: No such file or directory",
       "a query input that does not exist"},
      {{"reply", dir / "reply", dir / "missing.apk"}, 1, "missing.apk: cannot open: No such file or directory",
       "a reply input that does not exist"},
      {{"manifest", Real("sample.apk"), Real("dsa.apk")}, 2, "", "manifest takes one APK"},
      {{"risk", "abc"}, 2, "bad mask 'abc'", "not a number"},
      {{"risk", "0x"}, 2, "bad mask '0x'", "no hexadecimal digits"},
      {{"risk", "0x1g"}, 2, "bad mask '0x1g'", "a stray letter"},
      {{"risk", "4294967296"}, 2, "bad mask '4294967296'", "above 32 bits"},
      {{"risk", "0x100000000"}, 2, "bad mask '0x100000000'", "above 32 bits in hexadecimal"},
      {{"risk", "--", "-1"}, 2, "bad mask '-1'", "a negative mask"},
      {{"risk", " 5"}, 2, "bad mask ' 5'", "a space"},
      {{"risk"}, 2, "risk: no MASK given", "no mask"},
      {{"reply", dir / "reply-cut", dir / "good.blob"}, 1, "damaged reply file", "a reply cut short"},
      {{"reply", dir / "reply-status", dir / "good.blob"}, 1, "damaged reply file", "a reply with status 1"},
      {{"reply", dir / "reply-length", dir / "good.blob"}, 1, "damaged reply file", "an entry longer than its fields"},
      {{"reply", "--compressed", dir / "reply", dir / "good.blob"}, 1, "damaged reply file", "a plain reply said compressed"},
      {{"reply", dir / "empty", dir / "good.blob"}, 1, "damaged reply file", "an empty reply"},
      {{"reply", dir / "missing", dir / "good.blob"}, 1, "missing: cannot open", "no reply file"},
      {{"reply", dir / "reply", dir / "trailer.blob"}, 1, "trailer.blob: damaged blob", "a blob with a bad trailer"},
      {{"query", "-o", dir / "q", dir / "trailer.blob"}, 1, "trailer.blob: damaged blob", "a blob with a bad trailer"},
      {{"query", "-o", dir / "q", dir / "short.blob"}, 1, "short.blob: damaged blob", "a blob one byte short"},
      {{"query", "-o", dir / "q", dir / "text.txt"}, 1, "text.txt: not a zip archive", "an input that is no APK"},
      {{"query", "-o", dir / "q", Real("unsigned.apk")}, 1, "unsigned.apk: no signature file", "an APK without a blob"},
      {{"query", "--flag", "x", "-o", dir / "q", dir / "good.blob"}, 2, "bad --flag 'x'", "a bad flag"},
      {{"query", "-o", dir / "no/such/dir/q", dir / "good.blob"}, 1, "cannot write", "an output that cannot be made"},
      {{"scan", "--blob-dir", dir / "text.txt/sub", Real("sample.apk")}, 1, "cannot make the blob directory",
       "a blob directory under a file"},
      {{}, 2, "no command given: one of scan, ", "no command"},
      {{"unpack", "x"}, 2, "unknown command 'unpack'", "an unknown command"},
      {{"scan"}, 2, "scan: no PATH given", "no path"},
      {{"scan", "-j", "0", Real("sample.apk")}, 2, "--jobs", "zero threads"},
      {{"scan", "-j", "many", Real("sample.apk")}, 2, "--jobs", "threads not a number"},
      {{"scan", "--frobnicate", Real("sample.apk")}, 2, "--frobnicate", "an unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ToolRun run = Tool(c.args);
    ASSERT_TRUE(run.exited) << "killed by a signal";
    EXPECT_EQ(run.status, c.status);
    if (c.says.empty() && c.status == 1) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("apkinfo: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
  }
}

// The argument parser's findings in the tool's words: the whole line, for
// each kind of finding.
TEST(ToolUsage, ParserErrorsSpeakInTheToolsVoice) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"scan", "-j", "abc", "x.apk"}, "apkinfo: scan: --jobs abc: not a number from 1 to 1024 (see apkinfo scan --help)"},
      {{"scan", "-j", "0", "x.apk"}, "apkinfo: scan: --jobs 0: not a number from 1 to 1024 (see apkinfo scan --help)"},
      {{"scan", "-j"}, "apkinfo: scan: --jobs needs a value (see apkinfo scan --help)"},
      {{"scan", "--json", "--anomalies", "x.apk"},
       "apkinfo: scan: --json and --anomalies cannot be given together (see apkinfo scan --help)"},
      {{"scan", "--bogus", "x.apk"}, "apkinfo: scan: unknown option '--bogus' (see apkinfo scan --help)"},
      {{"risk", "1", "2"}, "apkinfo: risk: unexpected argument '2' (see apkinfo risk --help)"},
      {{"reply", "r"}, "apkinfo: reply: no INPUT given (see apkinfo reply --help)"},
      {{"-x"}, "apkinfo: unknown option '-x' (see apkinfo --help)"},
      {{"frob"}, "apkinfo: unknown command 'frob' (see apkinfo --help)"},
      // An --ext item that names no extension would match every file.
      {{"scan", "-r", "--ext", "", "d"},
       "apkinfo: scan: --ext: '' names no extension (it would match every file) (see apkinfo scan --help)"},
      {{"scan", "-r", "--ext", ".", "d"},
       "apkinfo: scan: --ext: '.' names no extension (it would match every file) (see apkinfo scan --help)"},
      {{"scan", "-r", "--ext", "apk,", "d"},
       "apkinfo: scan: --ext: '' names no extension (it would match every file) (see apkinfo scan --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ToolRun run = Tool(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string(c.line) + "\n");
    EXPECT_EQ(run.out, "");
  }
  ToolRun none = Tool({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("apkinfo: no command given: one of scan, ", 0), 0u) << none.err;
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
