// The tool against inputs that would hang it or make it read or write without
// bound: FIFOs, devices and pipes refused unopened by every command, a file
// past 2 GiB, a full disk under query -o, equal records listed once with a
// count, names that would drive a terminal, and a long manifest rendered in
// pieces. Every run is under timeout(1), so a command that blocks fails its
// test instead of holding the suite.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "ToolHost.h"
#include "ToolRunner.h"
#include "axml/BinaryXMLDecoder.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "support/AXMLWriter.h"
#include "support/Paths.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace tooltest {
namespace {

// The tool under timeout(1): status 124 means it was still running.
ToolRun Bounded(const std::vector<std::string>& args, const std::string& input = "</dev/null") {
  std::string command = "timeout 20 " + ToolCommand();
  for (const std::string& a : args) command += " " + Quote(a);
  return Shell(command + " " + input);
}

TEST(ToolHostile, PipesAndDevicesAreRefusedUnopenedByEveryCommand) {
  TempDir dir;
  const std::string fifo = dir / "f.apk";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string sample = Real("sample.apk");
  struct Case {
    std::vector<std::string> args;
    const char* named;  // the input the error line names
    const char* kind;
  } cases[] = {
      {{"scan", fifo}, "f.apk", "a FIFO or pipe"},
      {{"scan", "--json", fifo}, "f.apk", "a FIFO or pipe"},
      {{"scan", "--anomalies", fifo}, "f.apk", "a FIFO or pipe"},
      {{"iszip", fifo}, "f.apk", "a FIFO or pipe"},
      {{"manifest", fifo}, "f.apk", "a FIFO or pipe"},
      {{"query", "-o", dir / "packet", fifo}, "f.apk", "a FIFO or pipe"},
      {{"reply", fifo, sample}, "f.apk", "a FIFO or pipe"},
      {{"reply", sample, fifo}, "f.apk", "a FIFO or pipe"},
      // /dev/zero never ends: the reply was read for 1 GiB before it was refused.
      {{"reply", "/dev/zero", sample}, "/dev/zero", "a character device"},
      {{"scan", "/dev/zero"}, "/dev/zero", "a character device"},
      {{"manifest", "/dev/null"}, "/dev/null", "a character device"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ToolRun run = Bounded(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1) << "124: the command blocked";
    EXPECT_NE(run.err.find(std::string(c.named) + ": not a regular file (" + c.kind + ")"), std::string::npos)
        << run.err;
  }
  ToolRun json = Bounded({"scan", "--json", fifo});
  ASSERT_TRUE(json.exited);
  EXPECT_EQ(json::parse(Lines(json.out).at(0))["error"], "not a regular file");
}

TEST(ToolHostile, StandardInputAsAPathIsReadOnlyWhenItIsAFile) {
  const std::string sample = Real("sample.apk");
  ToolRun piped = Shell("cat " + Quote(sample) + " | timeout 20 " + ToolCommand() + " scan --json /dev/stdin");
  ASSERT_TRUE(piped.exited);
  EXPECT_EQ(piped.status, 1);
  const json line = json::parse(Lines(piped.out).at(0));
  EXPECT_EQ(line["error"], "not a regular file") << piped.out;
  EXPECT_NE(piped.err.find("/dev/stdin: not a regular file (a FIFO or pipe)"), std::string::npos) << piped.err;

  ToolRun redirected = Bounded({"scan", "--json", "/dev/stdin"}, "<" + Quote(sample));
  ASSERT_TRUE(redirected.exited);
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(json::parse(Lines(redirected.out).at(0))["records"].size(), 1u);
}

TEST(ToolHostile, AFilePastTwoGibibytesIsTooLarge) {
  TempDir dir;
  const std::string big = dir / "sparse.apk";
  {
    // 2.5 GB of hole, then a whole APK: only the tail takes disk space.
    std::vector<uint8_t> apk = testpaths::ReadFile(Real("sample.apk"));
    std::ofstream out(big, std::ios::binary);
    out.seekp(2500000000LL);
    out.write(reinterpret_cast<const char*>(apk.data()), static_cast<std::streamsize>(apk.size()));
    ASSERT_TRUE(out.good()) << "cannot write a sparse file here";
  }
  ToolRun run = Bounded({"scan", "--json", big});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(json::parse(Lines(run.out).at(0))["error"], "too large (more than 2 GiB)") << run.out;
  ToolRun reply = Bounded({"reply", big, Real("sample.apk")});
  ASSERT_TRUE(reply.exited);
  EXPECT_EQ(reply.status, 1);
  EXPECT_NE(reply.err.find("sparse.apk: too large"), std::string::npos) << reply.err;
}

// A 100 GiB sparse file that ends in an end record, named between good
// APKs, under a 1 GiB address-space limit: verification reads it in pieces
// (it was read whole, and the run ended in "out of memory" with no line for
// any file), each file gets its own line, and the end that no scan read
// reaches is said to be too large in the anomaly too.
// A sanitizer's tool reserves terabytes of address space: no limit then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const char kAddressLimit[] = "";
#else
const char kAddressLimit[] = "ulimit -v 1048576; ";
#endif

TEST(ToolHostile, AHugeSparseFileAmongGoodOnesCostsThemNothing) {
  TempDir dir;
  const std::string huge = dir / "huge.apk";
  {
    std::ofstream out(huge, std::ios::binary);
    out.seekp(100LL << 30);
    const char endRecord[22] = {'P', 'K', 5, 6};
    out.write(endRecord, sizeof endRecord);
    ASSERT_TRUE(out.good()) << "cannot write a sparse file here";
  }
  const std::string sample = Real("sample.apk");
  ToolRun scan = Shell(std::string(kAddressLimit) + "timeout 20 " + ToolCommand() + " scan --json --signers --verify -j 2 " +
                       Quote(sample) + " " + Quote(huge) + " " + Quote(sample) + " </dev/null");
  ASSERT_TRUE(scan.exited);
  EXPECT_EQ(scan.status, 1) << scan.err;
  std::vector<std::string> lines = Lines(scan.out);
  ASSERT_EQ(lines.size(), 3u) << scan.err;
  EXPECT_EQ(json::parse(lines[0])["ok"], true);
  EXPECT_EQ(json::parse(lines[2])["ok"], true);
  const json middle = json::parse(lines[1]);
  EXPECT_EQ(middle["error"], "too large (more than 2 GiB)");
  EXPECT_EQ(middle["signers"]["verdict"], "unsigned") << lines[1];
  EXPECT_EQ(middle["anomalies"].at(0)["detail"],
            "the end of the file lies past 2 GiB, where no read reaches: too large to search");

  ToolRun signers = Shell(std::string(kAddressLimit) + "timeout 20 " + ToolCommand() + " signers --json --verify -j 2 " +
                          Quote(sample) + " " + Quote(huge) + " " + Quote(sample) + " </dev/null");
  ASSERT_TRUE(signers.exited);
  std::vector<std::string> signerLines = Lines(signers.out);
  ASSERT_EQ(signerLines.size(), 3u) << signers.err;
  EXPECT_EQ(json::parse(signerLines[0])["verdict"], json::parse(signerLines[2])["verdict"]);
  EXPECT_EQ(json::parse(signerLines[1])["verdict"], "unsigned") << signerLines[1];
  EXPECT_EQ(signers.err, "");
}

// A tmpfs of 64 KiB mounted for the test (as root), filled up.
class FullDisk {
 public:
  explicit FullDisk(const std::string& at) : at_(at) {
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDisk() {
    if (mounted_) umount(at_.c_str());
  }
  bool mounted() const { return mounted_; }
  void Fill() const {
    std::ofstream filler(at_ + "/filler", std::ios::binary);
    std::vector<char> block(4096, 'z');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(ToolHostile, QueryOnAFullDiskLeavesTheOldFile) {
  TempDir dir;
  const std::string disk = dir / "disk";
  fs::create_directory(disk);
  FullDisk full(disk);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount permission)";
  const std::string packet = disk + "/packet.bin";
  WriteFile(packet, std::string("the old packet"));
  full.Fill();

  // Several inputs, so that the packet is larger than what room is left.
  std::vector<std::string> args{"query", "-o", packet};
  for (int i = 0; i < 40; ++i) args.push_back(Real("sample.apk"));
  ToolRun run = Bounded(args);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("packet.bin: cannot write"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(packet), "the old packet");
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(disk)) left += e.path().filename() != "packet.bin" &&
                                                                e.path().filename() != "filler";
  EXPECT_EQ(left, 0u) << "a temporary file was left behind";

  fs::remove(disk + "/filler");
  ToolRun room = Bounded({"query", "-o", packet, Real("sample.apk")});
  ASSERT_TRUE(room.exited);
  EXPECT_EQ(room.status, 0) << room.err;
  EXPECT_NE(ReadText(packet), "the old packet");
}

// query -o replaces a plain file through a rename, which must never replace
// a device, a FIFO or a link: those stay what they were and get the packet.
TEST(ToolHostile, QueryOutputThatIsNoPlainFileStaysWhatItIs) {
  TempDir dir;
  ToolRun plain = Bounded({"query", "-o", dir / "plain", Real("sample.apk")});
  ASSERT_TRUE(plain.exited);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = ReadText(dir / "plain");
  ASSERT_FALSE(expected.empty());

  // A link to a regular file: the file it names is replaced, the link kept.
  WriteFile(dir / "named", std::string("old"));
  fs::create_symlink(dir / "named", dir / "link");
  ToolRun viaLink = Bounded({"query", "-o", dir / "link", Real("sample.apk")});
  ASSERT_TRUE(viaLink.exited);
  EXPECT_EQ(viaLink.status, 0) << viaLink.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
  EXPECT_EQ(ReadText(dir / "named"), expected);

  // A FIFO with a reader gets the packet and stays a FIFO; one without a
  // reader is an error at once, not a wait.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ToolRun piped = Shell("timeout 20 cat " + Quote(fifo) + " > " + Quote(dir / "from-fifo") + " & sleep 0.2; timeout 20 " +
                        ToolCommand() + " query -o " + Quote(fifo) + " " + Quote(Real("sample.apk")) + "; s=$?; wait; exit $s");
  ASSERT_TRUE(piped.exited);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(ReadText(dir / "from-fifo"), expected);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ToolRun noReader = Bounded({"query", "-o", fifo, Real("sample.apk")});
  ASSERT_TRUE(noReader.exited);
  EXPECT_EQ(noReader.status, 1);
  EXPECT_NE(noReader.err.find("fifo: cannot write"), std::string::npos) << noReader.err;

  // A character device of our own (the null device's numbers), as root.
  const std::string device = dir / "null";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
  ToolRun toDevice = Bounded({"query", "-o", device, Real("sample.apk")});
  ASSERT_TRUE(toDevice.exited);
  EXPECT_EQ(toDevice.status, 0) << toDevice.err;
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// An APK whose one signature file is named by count central entries.
std::vector<uint8_t> SharedSignatureAPK(int count) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", testpaths::ReadFile(Real("manifests/sample.axml")));
  w.Add("META-INF/RSAKEY.RSA", testpaths::ReadFile(Real("sig/sample-RSAKEY.RSA")));
  for (int i = 1; i < count; ++i) w.Add("META-INF/RSAKEY.RSA", ziptest::ByteVec()).sharesLocalOf = 1;
  return w.Build();
}

TEST(ToolHostile, EqualRecordsAreOneRecordWithACount) {
  TempDir dir;
  WriteFile(dir / "shared.apk", SharedSignatureAPK(300));
  ToolRun run = Bounded({"scan", "--json", dir / "shared.apk"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const json line = json::parse(Lines(run.out).at(0));
  ASSERT_EQ(line["records"].size(), 1u);
  EXPECT_EQ(line["records"][0]["count"], 300);
  EXPECT_EQ(line["records"][0]["certDigest"], "7f2790749477824df161683d43ce4b74");
  // Reports stay bounded too: 32 listed per code, the rest counted.
  size_t shared = 0;
  for (const json& a : line["anomalies"]) shared += a["code"] == "zip.shared-local-header";
  EXPECT_EQ(shared, 33u);
  EXPECT_LT(run.out.size(), 20000u);

  ToolRun text = Bounded({"scan", dir / "shared.apk"});
  ASSERT_TRUE(text.exited);
  EXPECT_EQ(Lines(text.out).at(0), dir / "shared.apk" + ": 300 records, 1 distinct");
  EXPECT_EQ(Lines(text.out).at(1), "  record 1 (300 signature files)");

  // One record stays as it always was: no count.
  ToolRun one = Bounded({"scan", "--json", Real("sample.apk")});
  ASSERT_TRUE(one.exited);
  EXPECT_FALSE(json::parse(Lines(one.out).at(0))["records"][0].contains("count"));
}

TEST(ToolHostile, TerminalControlsAndBidiOverridesAreEscaped) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"csi\xC2\x9B" "31m.apk", "csi\\u009b31m.apk"},
      {"next\xC2\x85line.apk", "next\\u0085line.apk"},
      {"c1\xC2\x80\xC2\x9F.apk", "c1\\u0080\\u009f.apk"},
      {"evil\xE2\x80\xAEkpa.exe.apk", "evil\\u202ekpa.exe.apk"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD.apk", "\\u202a\\u202b\\u202c\\u202d.apk"},
      {"iso\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9.apk", "iso\\u2066\\u2067\\u2068\\u2069.apk"},
      // Neighbours that are plain text stay as they are.
      {"\xC2\xA0\xE2\x80\xA9\xE2\x81\xAA\xE2\x80\x8B.apk", "\xC2\xA0\xE2\x80\xA9\xE2\x81\xAA\xE2\x80\x8B.apk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::copy_file(Real("sample.apk"), dir / c.name);
    ToolRun run = Bounded({"scan", dir / c.name});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(Lines(run.out).at(0), dir / c.shown + ": 1 record");
  }
}

// A manifest whose rendering is long and made of characters outside the BMP
// (surrogate pairs), shifted by one unit at a time so that a pair straddles
// the tool's piece boundary (16,384 units) in one of the cases.
TEST(ToolHostile, LongManifestRendersAsTheModuleDoes) {
  TempDir dir;
  std::string emojis;
  for (int i = 0; i < 500; ++i) emojis += "\xF0\x9F\x98\x80";  // U+1F600, two units each
  bool straddled = false;
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    axmltest::AXMLWriter m;
    m.StartElement("manifest", {m.StringAttr("", "package", "com.example.long")});
    m.EndElement(std::string(1 + shift, 'x'));
    for (int i = 0; i < 40; ++i) m.EndElement(emojis);
    const std::vector<uint8_t> doc = m.Build();
    ziptest::ZipWriter w;
    w.Add("AndroidManifest.xml", doc);
    WriteFile(dir / "long.apk", w.Build());

    ByteBuffer text;
    std::unique_ptr<BinaryXMLDecoder> decoder(new BinaryXMLDecoder());
    ASSERT_TRUE(decoder->Decode(doc.data(), doc.size(), &text));
    std::u16string wide;
    for (size_t i = 0; i + 1 < text.size(); i += 2) wide.push_back(bytes::LoadLE16(text.data() + i));
    ASSERT_GT(wide.size(), 40000u);
    if (wide[16383] >= 0xD800 && wide[16383] <= 0xDBFF) straddled = true;
    ToolRun run = Bounded({"manifest", dir / "long.apk"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == UTF8(wide) + "\n") << "the output differs from the rendering";
    EXPECT_EQ(run.out.find("\xEF\xBF\xBD"), std::string::npos) << "a surrogate pair was split";
  }
  EXPECT_TRUE(straddled) << "no case put a pair across the boundary";
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
