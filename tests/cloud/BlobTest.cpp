#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "CloudHost.h"
#include "cloud/ResultBlob.h"

namespace apkinfo {

namespace {

using cloudtest::Blob;
using cloudtest::Parser;
using cloudtest::SampleRecord;
using Bytes = std::vector<uint8_t>;

void AppendString(Bytes& out, const std::string& s) {
  out.push_back(0x04);
  out.push_back(0);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(s.size() >> 8));
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// The blob of the sample record, written field by field from the layout.
Bytes ExpectedSampleBlob() {
  const APKInfo r = SampleRecord();
  Bytes b = {0x49, 0x4B, 0x50, 0x41,  // magic "IKPA"
             0x01, 0x00, 0x00, 0x00,  // version 1, padding
             0x7E, 0x00, 0x00, 0x00,  // payloadLength 126
             0x01, 0x00, 0x00, 0x00};  // recordCount 1
  b.insert(b.end(), r.key.begin(), r.key.end());
  b.push_back(0x00);                              // key terminator at 48
  b.insert(b.end(), {0x05, 0x00, 0x00, 0x00, 0x79});  // record head, R = 121
  AppendString(b, r.key);
  AppendString(b, r.packageName);
  AppendString(b, r.versionCode);
  AppendString(b, r.certDigest);
  b.insert(b.end(), {0x02, 0x00, 0x00, 0x00, 0x00});  // reserved1
  b.insert(b.end(), {0x02, 0x00, 0x00, 0x00, 0x00});  // reserved2
  AppendString(b, "Cloud");
  b.insert(b.end(), {0x00, 0x00});                    // padding at 175
  b.insert(b.end(), {0x49, 0x4B, 0x50, 0x41});        // trailing magic at 177
  return b;
}

TEST(ResultBlob, SampleRecordGivesThe181ByteLayout) {
  Parser parser;
  Blob blob(parser.get(), SampleRecord());
  ASSERT_NE(blob.get(), nullptr);
  Bytes expected = ExpectedSampleBlob();
  ASSERT_EQ(expected.size(), 181u);
  ASSERT_EQ(blob.size(), 181u);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(blob.bytes()[i], expected[i]) << "byte " << i;
  EXPECT_TRUE(isValidBlob(blob.get()));
}

TEST(ResultBlob, OnlyTheFirstRecordIsEncoded) {
  Parser parser;
  std::vector<APKInfo> three = {SampleRecord('a'), SampleRecord('b'), SampleRecord('c')};
  three[1].packageName = "org.other.longer.name";
  Blob blob(parser.get(), three);
  Blob first(parser.get(), three[0]);
  ASSERT_EQ(blob.size(), first.size());
  EXPECT_EQ(memcmp(blob.bytes(), first.bytes(), blob.size()), 0);
  EXPECT_EQ(blob.bytes()[12], 1);
}

TEST(ResultBlob, EmptyListMakesNoBlob) {
  APKInfoBlob* untouched = reinterpret_cast<APKInfoBlob*>(&untouched);
  APKInfoBlob* out = untouched;
  EXPECT_FALSE(buildBlob({}, &out));
  EXPECT_EQ(out, untouched);
}

TEST(ResultBlob, EmptyVersionCodeIsAnEmptyStringField) {
  Parser parser;
  APKInfo r = SampleRecord();
  r.versionCode.clear();
  Blob blob(parser.get(), r);
  ASSERT_EQ(blob.size(), 181u - 2);
  const uint8_t* payload = blob.bytes() + kBlobPayloadOffset;
  const uint8_t head[] = {0x05, 0x00, 0x00, 0x00, 0x77};  // R = 121 - 2
  EXPECT_EQ(memcmp(payload, head, 5), 0);
  const uint8_t empty[] = {0x04, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(memcmp(payload + 5 + 37 + 20, empty, 5), 0) << "after the key and package name";
  EXPECT_TRUE(isValidBlob(blob.get()));
}

TEST(ResultBlob, LongKeyIsCutInTheHeaderAndKeptInThePayload) {
  Parser parser;
  APKInfo r = SampleRecord();
  r.key = std::string(40, 'k');
  Blob blob(parser.get(), r);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.bytes() + kBlobKeyOffset)), std::string(32, 'k'));
  EXPECT_EQ(blob.bytes()[48], 0);
  const uint8_t keyHead[] = {0x04, 0x00, 0x00, 0x00, 40};
  EXPECT_EQ(memcmp(blob.bytes() + kBlobPayloadOffset + 5, keyHead, 5), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.bytes() + kBlobPayloadOffset + 10), 40), r.key);
  EXPECT_EQ(blobPayloadLength(blob.get()), 126u + 8);
}

TEST(ResultBlob, ValidityCheck) {
  struct Case {
    const char* what;
    size_t offset;  // byte changed, or moved trailer when move is set
    uint8_t value;
    bool move;
    bool valid;
  } cases[] = {
      {"sound", 0, 0, false, true},
      {"padding after the version is not looked at", 5, 0xFF, false, true},
      {"padding before the trailer is not looked at", 175, 0xFF, false, true},
      {"key area is not looked at", 20, 0xFF, false, true},
      {"payload is not looked at", 60, 0xFF, false, true},
      {"leading magic damaged", 0, 0x48, false, false},
      {"leading magic last byte damaged", 3, 0x00, false, false},
      {"version 2", 4, 0x02, false, false},
      {"recordCount 2", 12, 0x02, false, false},
      {"recordCount high byte set", 15, 0x01, false, false},
      {"trailing magic damaged", 180, 0x00, false, false},
      {"payloadLength one more", 8, 0x7F, false, false},
      {"trailing magic displaced by one byte", 178, 0, true, false},
  };
  Bytes sound = ExpectedSampleBlob();
  for (const Case& c : cases) {
    Bytes b = sound;
    b.push_back(0);  // room for a displaced trailer; also keeps reads inside when L is one more
    if (c.move) {
      b[177] = 0;
      const uint8_t magic[] = {0x49, 0x4B, 0x50, 0x41};
      memcpy(&b[c.offset], magic, 4);
    } else if (c.offset != 0 || c.value != 0) {
      b[c.offset] = c.value;
    }
    EXPECT_EQ(isValidBlob(reinterpret_cast<APKInfoBlob*>(b.data())), c.valid) << c.what;
  }
  EXPECT_FALSE(isValidBlob(nullptr));
}

// A valid blob given to FreeBlob is released: LeakSanitizer reports any that
// is not. A damaged one stays allocated and readable.
TEST(ResultBlob, FreeBlobReleasesOnlySoundBlobs) {
  Parser parser;
  parser->FreeBlob(nullptr);

  APKInfoBlob* valid = nullptr;
  ASSERT_TRUE(buildBlob({SampleRecord()}, &valid));
  parser->FreeBlob(valid);

  APKInfoBlob* damaged = nullptr;
  ASSERT_TRUE(buildBlob({SampleRecord()}, &damaged));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(damaged);
  bytes[177] = 0x00;
  parser->FreeBlob(damaged);
  Bytes expected = ExpectedSampleBlob();
  expected[177] = 0x00;
  EXPECT_EQ(memcmp(bytes, expected.data(), expected.size()), 0) << "the damaged blob is intact";

  bytes[4] = 0x02;
  bytes[177] = 0x49;
  parser->FreeBlob(damaged);
  EXPECT_EQ(bytes[0], 0x49) << "a wrong version keeps it too";
  bytes[4] = 0x01;
  parser->FreeBlob(damaged);  // now sound again: released
}

}  // namespace

}  // namespace apkinfo
