// apkinfo query and reply end to end: the packet equals the interface's for
// the same blobs, and a reply written by the test decodes per input, plain
// and compressed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolHost.h"
#include "ToolRunner.h"
#include "common/Bytes.h"
#include "support/ReplyWriter.h"

namespace apkinfo {

using nlohmann::json;

namespace tooltest {
namespace {

// The packet the interface builds from these blobs, without its prefix.
std::vector<uint8_t> InterfacePacket(Host& host, const std::vector<std::vector<uint8_t>>& blobs, int32_t flag) {
  std::vector<APKInfoBlob*> pointers;
  for (const std::vector<uint8_t>& b : blobs)
    pointers.push_back(reinterpret_cast<APKInfoBlob*>(const_cast<uint8_t*>(b.data())));
  CloudPacket packet{nullptr, 0};
  EXPECT_TRUE(host->BuildCloudQuery(pointers.data(), static_cast<uint32_t>(pointers.size()), flag, 0, &packet));
  std::vector<uint8_t> bytes(packet.data, packet.data + packet.length);
  host->FreeCloudQuery(&packet);
  return bytes;
}

std::string KeyOfBlob(const std::vector<uint8_t>& blob) {
  return std::string(reinterpret_cast<const char*>(blob.data() + kBlobKeyOffset));
}

TEST(ToolQuery, PacketFromBlobFilesAndAPKsEqualsTheInterfaces) {
  TempDir dir;
  ToolRun scan = Tool({"scan", "--blob-dir", dir.path(), Real("sample.apk")});
  ASSERT_TRUE(scan.exited);
  ASSERT_EQ(scan.status, 0);

  Host host;
  std::vector<uint8_t> sample = host.BlobOf(Real("sample.apk"));
  std::vector<uint8_t> dsa = host.BlobOf(Real("dsa.apk"));
  std::string sampleBlob = dir / (KeyOfBlob(sample) + ".blob");

  for (int32_t flag : {0, 7}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args{"query", "-o", dir / "packet"};
    if (flag != 0) args.insert(args.end(), {"--flag", std::to_string(flag)});
    args.insert(args.end(), {sampleBlob, Real("dsa.apk"), sampleBlob});
    ToolRun run = Tool(args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    std::vector<uint8_t> packet = testpaths::ReadFile(dir / "packet");
    EXPECT_EQ(packet, InterfacePacket(host, {sample, dsa, sample}, flag));
    ASSERT_GT(packet.size(), 100u);
    EXPECT_EQ(packet[100], flag != 0 ? 1 : 0);
  }

  // To standard output when it is not a terminal.
  ToolRun piped = Tool({"query", Real("sample.apk")});
  ASSERT_TRUE(piped.exited);
  EXPECT_EQ(piped.status, 0);
  std::vector<uint8_t> expected = InterfacePacket(host, {sample}, 0);
  EXPECT_EQ(piped.out, std::string(expected.begin(), expected.end()));
}

TEST(ToolReply, RoundTripPlainAndCompressed) {
  TempDir dir;
  Host host;
  std::vector<uint8_t> sample = host.BlobOf(Real("sample.apk"));
  std::vector<uint8_t> chain = host.BlobOf(Real("chain.apk"));
  ASSERT_FALSE(sample.empty());
  ASSERT_FALSE(chain.empty());

  ToolRun query = Tool({"query", "-o", dir / "packet", Real("sample.apk"), Real("dsa.apk"), Real("chain.apk")});
  ASSERT_TRUE(query.exited);
  ASSERT_EQ(query.status, 0);

  // Answers for two of the three keys; dsa.apk has none and keeps the defaults.
  testkit::ReplyFields fields;
  testkit::EntryFields a;
  a.key = KeyOfBlob(sample);
  a.level = 3;
  a.auxValue = 9;
  a.descriptionData = testkit::DescriptionData("\xE6\x81\xB6\xE6\x84\x8F sample");  // 恶意 sample
  a.bits = 0x000005;
  testkit::EntryFields c;
  c.key = KeyOfBlob(chain);
  c.level = -7;
  c.bits = 0x800000 | 0x01000000;  // bit 24 has no text
  fields.entries = {a, c};
  testkit::Bytes plain = testkit::ReplyBytes(fields);
  WriteFile(dir / "reply", plain);
  WriteFile(dir / "reply.z", testkit::Compress(plain));

  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    std::vector<std::string> args{"reply", "--json"};
    if (compressed) args.push_back("--compressed");
    args.insert(args.end(), {dir / (compressed ? "reply.z" : "reply"), Real("sample.apk"), Real("dsa.apk"),
                             Real("chain.apk")});
    ToolRun run = Tool(args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    json s = json::parse(lines[0]), d = json::parse(lines[1]), ch = json::parse(lines[2]);
    EXPECT_EQ(s.at("input"), Real("sample.apk"));
    EXPECT_EQ(s.at("key"), KeyOfBlob(sample));
    EXPECT_EQ(s.at("level"), 3);
    EXPECT_EQ(s.at("bits"), 5);
    EXPECT_EQ(s.at("description"), "\xE6\x81\xB6\xE6\x84\x8F sample");
    EXPECT_EQ(s.at("risks"), (json{RiskOf(host, 1, false), RiskOf(host, 4, false)}));
    EXPECT_EQ(d.at("level"), -1);
    EXPECT_EQ(d.at("bits"), 0);
    EXPECT_EQ(d.at("description"), "");
    EXPECT_EQ(d.at("risks"), json::array());
    EXPECT_EQ(ch.at("level"), -7);
    EXPECT_EQ(ch.at("bits"), 0x01800000);
    EXPECT_EQ(ch.at("risks"), (json{RiskOf(host, 0x800000, false)}));
  }

  ToolRun text = Tool({"reply", dir / "reply", Real("sample.apk")});
  ASSERT_TRUE(text.exited);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, Real("sample.apk") + "\n"
                      "  key          " + KeyOfBlob(sample) + "\n"
                      "  level        3\n"
                      "  bits         0x000005\n"
                      "  description  \xE6\x81\xB6\xE6\x84\x8F sample\n"
                      "  risks        " + RiskOf(host, 5, true) + "\n");
}

TEST(ToolReply, CommittedExampleReply) {
  // The reply of docs/tool.md, answering sample.apk only.
  for (const char* file : {"sample.reply", "sample.reply.z"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> args{"reply"};
    if (std::string(file).back() == 'z') args.push_back("--compressed");
    args.insert(args.end(), {testpaths::Fixture(std::string("tool/") + file), Real("sample.apk"), Real("dsa.apk")});
    ToolRun run = Tool(args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    Host host;
    std::string dsaKey = KeyOfBlob(host.BlobOf(Real("dsa.apk")));
    EXPECT_EQ(run.out, Real("sample.apk") + "\n"
                       "  key          " + KeyOfBlob(host.BlobOf(Real("sample.apk"))) + "\n"
                       "  level        3\n"
                       "  bits         0x000005\n"
                       "  description  \xE7\xA4\xBA\xE4\xBE\x8B\n"  // 示例
                       "  risks        " + RiskOf(host, 5, true) + "\n" +
                       Real("dsa.apk") + "\n"
                       "  key          " + dsaKey + "\n"
                       "  level        -1\n"
                       "  bits         0x000000\n"
                       "  description\n"
                       "  risks\n");
  }
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
