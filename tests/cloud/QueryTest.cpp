#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "CloudHost.h"
#include "support/MD5Text.h"

namespace apkinfo {

namespace {

using cloudtest::Blob;
using cloudtest::Parser;
using cloudtest::SampleRecord;
using Bytes = std::vector<uint8_t>;

// The header record with the module's fixed values; the digest digits are
// zero here and hostFlag is at offset 100.
Bytes ExpectedHeader(uint8_t hostFlag) {
  Bytes h = {
      0x05, 0x00, 0x00, 0x00, 0x62,  // record head, 98 content bytes
      0x02, 0x00, 0x00, 0x00, 0x09,  // number1 9
      0x02, 0x00, 0x00, 0x10, 0x00,  // number2 4096
      0x02, 0x00, 0xBC, 0x61, 0x4E,  // number3 12345678
      0x02, 0x00, 0x00, 0x00, 0x00,  // number4 0
      0x02, 0x00, 0x01, 0x86, 0xA0,  // number5 100000
      0x04, 0x00, 0x00, 0x00, 0x08, '1', '2', '3', '4', '5', '6', '7', '8',  // text1
      0x04, 0x00, 0x00, 0x00, 0x05, '1', '.', '0', '.', '0',                 // versionText
      0x04, 0x00, 0x00, 0x00, 0x00,                                          // text3
      0x04, 0x00, 0x00, 0x00, 0x20,                                          // bodyDigest head
  };
  h.insert(h.end(), 32, '0');
  h.insert(h.end(), {0x01, 0x01, 0x01, 0x01, 0x01, hostFlag, 0x01, 0x00});  // flag1, flag2, hostFlag, flag4
  return h;
}

using md5text::MD5Hex;

Bytes PayloadOf(const Blob& b) {
  const uint8_t* p = b.bytes() + kBlobPayloadOffset;
  return Bytes(p, p + blobPayloadLength(b.get()));
}

// A packet handed out by BuildCloudQuery, given back at the end of the test.
struct Packet {
  explicit Packet(IAPKParser* p) : parser(p) {}
  ~Packet() {
    if (pair.data) parser->FreeCloudQuery(&pair);
  }
  Bytes bytes() const { return Bytes(pair.data, pair.data + pair.length); }
  IAPKParser* parser;
  CloudPacket pair{nullptr, 0};
};

// Checks the packet's shape: the header, the body record head over the given
// payloads, and the digest of the body at 63-94.
void ExpectPacket(const Packet& packet, const std::vector<Bytes>& payloads, uint8_t hostFlag) {
  Bytes body;
  for (const Bytes& p : payloads) body.insert(body.end(), p.begin(), p.end());
  Bytes got = packet.bytes();
  ASSERT_EQ(got.size(), 103 + 5 + body.size());
  Bytes header = ExpectedHeader(hostFlag);
  std::string digest = MD5Hex(got.data() + 103, got.size() - 103);
  memcpy(&header[63], digest.data(), 32);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 103), header);
  const Bytes bodyHead = {0x05, static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
                          static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  EXPECT_EQ(Bytes(got.begin() + 103, got.begin() + 108), bodyHead);
  EXPECT_EQ(Bytes(got.begin() + 108, got.end()), body);
}

TEST(CloudQuery, OneBlobGivesThe234BytePacketIn242Bytes) {
  Parser parser;
  Blob blob(parser.get(), SampleRecord());
  APKInfoBlob* blobs[] = {blob.get()};
  Packet packet(parser.get());
  ASSERT_TRUE(parser->BuildCloudQuery(blobs, 1, 0, 0xDEADBEEF, &packet.pair));
  ASSERT_EQ(packet.pair.length, 234u);
  ExpectPacket(packet, {PayloadOf(blob)}, 0);
  const uint8_t bodyHead[] = {0x05, 0x00, 0x00, 0x00, 0x7E};
  EXPECT_EQ(memcmp(packet.pair.data + 103, bodyHead, 5), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.pair.data) + 63, 32),
            MD5Hex(packet.pair.data + 103, 234 - 103));
  const uint8_t prefix[] = {0x49, 0x4B, 0x50, 0x41, 0xEA, 0x00, 0x00, 0x00};
  EXPECT_EQ(memcmp(packet.pair.data - 8, prefix, 8), 0) << "the 242-byte block starts 8 bytes before";
  EXPECT_TRUE(isValidBlob(blob.get())) << "blobs are only read";
}

TEST(CloudQuery, BodyHoldsThePayloadsInArrayOrder) {
  Parser parser;
  APKInfo other = SampleRecord('b');
  other.packageName = "org.example.other";
  other.versionCode = "";
  Blob a(parser.get(), SampleRecord('a')), b(parser.get(), other);
  {
    APKInfoBlob* blobs[] = {a.get(), b.get()};
    Packet packet(parser.get());
    ASSERT_TRUE(parser->BuildCloudQuery(blobs, 2, 1, 0, &packet.pair));
    ExpectPacket(packet, {PayloadOf(a), PayloadOf(b)}, 1);
  }
  {
    APKInfoBlob* blobs[] = {b.get(), a.get()};
    Packet packet(parser.get());
    ASSERT_TRUE(parser->BuildCloudQuery(blobs, 2, 1, 0, &packet.pair));
    ExpectPacket(packet, {PayloadOf(b), PayloadOf(a)}, 1);
  }
  {
    APKInfoBlob* blobs[] = {a.get(), a.get()};
    Packet packet(parser.get());
    ASSERT_TRUE(parser->BuildCloudQuery(blobs, 2, 0, 0, &packet.pair));
    ExpectPacket(packet, {PayloadOf(a), PayloadOf(a)}, 0);
  }
}

TEST(CloudQuery, HostFlagIsOneForAnyNonZeroFlag) {
  Parser parser;
  Blob blob(parser.get(), SampleRecord());
  APKInfoBlob* blobs[] = {blob.get()};
  const struct {
    int32_t flag;
    uint8_t hostFlag;
  } cases[] = {{0, 0}, {1, 1}, {7, 1}, {-1, 1}, {0x100, 1}};
  for (const auto& c : cases) {
    Packet packet(parser.get());
    ASSERT_TRUE(parser->BuildCloudQuery(blobs, 1, c.flag, 0, &packet.pair)) << c.flag;
    EXPECT_EQ(packet.pair.data[100], c.hostFlag) << "flag " << c.flag;
  }
}

TEST(CloudQuery, RefusedArgumentsLeaveThePairAlone) {
  Parser parser;
  Blob a(parser.get(), SampleRecord('a')), damaged(parser.get(), SampleRecord('b'));
  damaged.bytes()[damaged.size() - 1] ^= 0xFF;  // trailing magic
  uint8_t marker = 0;
  struct Case {
    const char* why;
    std::vector<APKInfoBlob*> blobs;
    bool nullArray;
    uint32_t count;
  } cases[] = {
      {"damaged blob after a sound one", {a.get(), damaged.get()}, false, 2},
      {"damaged blob first", {damaged.get(), a.get()}, false, 2},
      {"null blob", {a.get(), nullptr}, false, 2},
      {"count 0", {a.get()}, false, 0},
      {"null array", {}, true, 1},
  };
  for (const Case& c : cases) {
    CloudPacket pair{&marker, 77};
    EXPECT_FALSE(parser->BuildCloudQuery(c.nullArray ? nullptr : c.blobs.data(), c.count, 0, 0, &pair)) << c.why;
    EXPECT_EQ(pair.data, &marker) << c.why;
    EXPECT_EQ(pair.length, 77u) << c.why;
  }
  APKInfoBlob* blobs[] = {a.get()};
  EXPECT_FALSE(parser->BuildCloudQuery(blobs, 1, 0, 0, nullptr)) << "no out pair";
  damaged.bytes()[damaged.size() - 1] ^= 0xFF;  // sound again, so it is released
}

TEST(CloudQuery, FreeCloudQueryChecksThePrefix) {
  Parser parser;
  Blob blob(parser.get(), SampleRecord());
  APKInfoBlob* blobs[] = {blob.get()};
  CloudPacket pair{nullptr, 0};
  ASSERT_TRUE(parser->BuildCloudQuery(blobs, 1, 0, 0, &pair));
  Bytes before(pair.data, pair.data + pair.length);
  uint8_t* data = pair.data;

  parser->FreeCloudQuery(nullptr);
  CloudPacket nothing{nullptr, 234};
  parser->FreeCloudQuery(&nothing);
  EXPECT_EQ(nothing.length, 234u);

  pair.length = 233;
  parser->FreeCloudQuery(&pair);
  EXPECT_EQ(pair.data, data) << "wrong length: left alone";
  EXPECT_EQ(pair.length, 233u);
  EXPECT_EQ(Bytes(data, data + 234), before) << "and still readable";

  pair.length = 234;
  data[-8] = 0x48;  // magic damaged
  parser->FreeCloudQuery(&pair);
  EXPECT_EQ(pair.data, data);
  EXPECT_EQ(pair.length, 234u);

  data[-8] = 0x49;
  parser->FreeCloudQuery(&pair);  // LeakSanitizer reports the block if this does not free it
  EXPECT_EQ(pair.data, nullptr);
  EXPECT_EQ(pair.length, 0u);
}

}  // namespace

}  // namespace apkinfo
