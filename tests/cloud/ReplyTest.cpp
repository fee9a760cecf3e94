#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "CloudHost.h"
#include "support/ReplyWriter.h"

namespace apkinfo {

namespace {

using cloudtest::Blob;
using cloudtest::Parser;
using cloudtest::SampleRecord;
using testkit::Base64;
using testkit::Bytes;
using testkit::DescriptionData;
using testkit::FieldWriter;
using testkit::ReplyBytes;
using testkit::EntryFields;
using testkit::ReplyFields;

// Fill byte for results before a call, so that any write to them can be detected.
constexpr uint8_t kUntouched = 0xCC;

// The expected content of one result; its size member is checked separately, since it is the same
// for each.
struct Want {
  int32_t level;
  uint32_t bits;
  std::u16string description;
};
// What a blob gets when the reply succeeds but holds no entry for its key.
const Want kDefault{-1, 0, u""};

// The three blobs every row is decoded against, in this order.
const std::string kKey1 = SampleRecord('a').key;
const std::string kKey2 = SampleRecord('b').key;
const std::string kKey3 = SampleRecord('c').key;

// Changes ASCII letters only, so digits in a key stay as they are and the length is kept.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An entry of exactly 100 bytes: 5 + 25 + 32-byte key + 38 bytes of
// description data (36 base64 characters and a line break).
EntryFields Entry100(const std::string& key, int32_t level, uint32_t bits) {
  // The text {"descr":"fourteen chars"} is 10 + 14 + 2 = 26 bytes, which base64 turns into 36
  // characters. The line break brings it to 38 and must be skipped again by the decoder.
  std::string data = DescriptionData("fourteen chars");
  data.insert(20, "\r\n");
  EntryFields e{key, level, 0, data, bits};
  EXPECT_EQ(testkit::EntryBytes(e).size(), 100u);
  return e;
}

// Appends whole units, so a multi-byte UTF-8 character can be repeated without being split.
std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A reply that inflates to exactly four times its compressed size, the
// largest first attempt: one entry for the first blob, then zero bytes.
Bytes ExactFirstAttemptReply() {
  ReplyFields r;
  r.entries = {{kKey1, 3, 0, DescriptionData("ok"), 4}};
  // Each step adds one zero byte to the plain size, while the compressed size hardly grows, so the
  // ratio climbs slowly and can meet 4 exactly. The size is searched for because it depends on how
  // the compressor encodes the data.
  for (size_t pad = 0; pad < 4096; ++pad) {
    r.trailing.assign(pad, 0);
    Bytes plain = ReplyBytes(r);
    if (plain.size() == 4 * testkit::Compress(plain).size()) return plain;
  }
  ADD_FAILURE() << "no padding gives an inflated size of exactly 4x";
  return {};
}

// A reply of total bytes that compresses to about 1,000: one entry for the
// first blob, then ignored bytes, the first 770 of them pseudo-random.
Bytes PaddedReply(size_t total) {
  ReplyFields r;
  r.entries = {{kKey1, 3, 0, DescriptionData("ok"), 4}};
  // Measured without padding so that the final size comes out as total. The total must exceed this
  // by at least 770, or the subtraction wraps or the loop below writes past the end.
  size_t used = ReplyBytes(r).size();
  r.trailing.assign(total - used, 0x5A);
  uint32_t x = 12345;
  for (size_t i = 0; i < 770; ++i) {
    // A linear congruential step modulo 2^32 with a fixed seed, so each run sees the same bytes.
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // These bytes resist compression, while the constant 0x5A run after them shrinks to almost
    // nothing.
    x = x * 1103515245u + 12345u;
    r.trailing[i] = static_cast<uint8_t>(x >> 24);
  }
  return ReplyBytes(r);
}

// One reply with its expected outcome. When ok is true, want needs exactly three elements in the
// order of the blobs, not of the entries; when ok is false it stays empty.
struct Row {
  const char* why;
  Bytes reply;
  bool compressed;
  bool ok;
  std::vector<Want> want;  // for the three blobs when ok
};

void RunRow(IAPKParser* parser, APKInfoBlob* const* blobs, const Row& row) {
  SCOPED_TRACE(row.why);
  // One result more than the blobs: it must stay untouched on every path.
  std::vector<CloudResult> results(4);
  memset(results.data(), kUntouched, sizeof(CloudResult) * results.size());
  // The stamp has to be set before the snapshot below, otherwise the comparison after a failed
  // call would report a difference made here.
  results[0].size = sizeof(CloudResult);
  const std::vector<CloudResult> before = results;
  Bytes reply = row.reply;  // the module gets its own copy: ASan catches any read past it
  // An empty reply is passed as a null pointer with length 0; a non-null pointer with length 0 has
  // a test of its own.
  CloudPacket pair{reply.empty() ? nullptr : reply.data(), static_cast<uint32_t>(reply.size())};
  bool ok = parser->ParseCloudReply(blobs, 3, &pair, row.compressed ? 1 : 0, 0, results.data());
  // A failed ASSERT returns from RunRow only, so the remaining rows of the table still run.
  ASSERT_EQ(ok, row.ok);
  if (!ok) {
    EXPECT_EQ(memcmp(results.data(), before.data(), sizeof(CloudResult) * results.size()), 0) << "results touched";
    return;
  }
  ASSERT_EQ(row.want.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const CloudResult& r = results[i];
    EXPECT_EQ(r.size, 524u) << "blob " << i;
    EXPECT_EQ(r.level, row.want[i].level) << "blob " << i;
    EXPECT_EQ(r.bits, row.want[i].bits) << "blob " << i;
    // Reads up to the first zero unit, so the description must be terminated. The 0xCC fill behind
    // it would otherwise be taken as text.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.description)), row.want[i].description)
        << "blob " << i;
  }
  EXPECT_EQ(memcmp(&results[3], &before[3], sizeof(CloudResult)), 0) << "only count results are written";
}

TEST(CloudReply, Cases) {
  Parser parser;
  Blob b1(parser.get(), SampleRecord('a')), b2(parser.get(), SampleRecord('b')), b3(parser.get(), SampleRecord('c'));
  APKInfoBlob* blobs[] = {b1.get(), b2.get(), b3.get()};

  const std::string chinese = "\xE4\xBA\x91\xE7\xAB\xAF\xE5\xAE\x89\xE5\x85\xA8\xE9\xA3\x8E\xE9\x99\xA9"
                              "\xE6\x8F\x8F\xE8\xBF\xB0\xE6\x96\x87\xE5\xAD\x97";  // ten CJK characters
  const std::u16string chinese16 = testkit::UTF16(chinese);
  ASSERT_EQ(chinese16.size(), 10u);
  const std::string s255 = Repeat("x", 255), s256 = Repeat("x", 256);
  const std::string c255 = Repeat("\xE4\xBA\x91", 255), c256 = Repeat("\xE4\xBA\x91", 256);

  auto reply = [](std::vector<EntryFields> entries) {
    ReplyFields r;
    r.entries = std::move(entries);
    return ReplyBytes(r);
  };
  auto desc = [](const std::string& key, const std::string& data) {
    return EntryFields{key, 2, 99, data, 0x30};
  };
  ReplyFields withStatus1;
  withStatus1.status = 1;
  withStatus1.entries = {{kKey1, 5, 0, "", 6}};
  ReplyFields negativeList;
  negativeList.entries = {{kKey1, 5, 0, "", 6}};
  negativeList.hasListLength = true;
  negativeList.listLength = -1;
  ReplyFields claimsTooMuch;
  claimsTooMuch.entries = {Entry100(kKey1, 5, 6)};
  claimsTooMuch.hasListLength = true;
  claimsTooMuch.listLength = 200;
  ReplyFields claimsTooLittle;
  claimsTooLittle.entries = {Entry100(kKey1, 5, 6), Entry100(kKey2, 7, 8)};
  claimsTooLittle.hasListLength = true;
  claimsTooLittle.listLength = 10;
  ReplyFields trailing;
  trailing.entries = {{kKey1, 5, 0, "", 6}};
  trailing.trailing = {0x07, 0xFF, 0x00};
  EntryFields shortHead{kKey1, 5, 0, DescriptionData("x"), 6, -1};
  EntryFields longHead{kKey1, 5, 0, DescriptionData("x"), 6, +1};
  ASSERT_EQ(testkit::EntryBytes(shortHead).size(), 5u + 25 + 32 + 20);

  const Bytes big = PaddedReply(70000), medium = PaddedReply(30000);
  const Bytes bigZ = testkit::Compress(big), mediumZ = testkit::Compress(medium);
  ASSERT_GT(bigZ.size(), 900u);
  ASSERT_LT(bigZ.size(), 1100u) << "4x, doubled up to 64,000 or so, then past 65,536";
  const Bytes exact = ExactFirstAttemptReply();
  const Bytes exactZ = testkit::Compress(exact);
  const Want matched{3, 4, u"ok"};

  const Row rows[] = {
      // Status and list head.
      {"status 1 fails whatever follows", ReplyBytes(withStatus1), false, false, {}},
      {"status 0 and an empty list", {0x02, 0, 0, 0, 0, 0x05, 0, 0, 0, 0}, false, true, {kDefault, kDefault, kDefault}},
      {"a negative list head means no entries", ReplyBytes(negativeList), false, true,
       {kDefault, kDefault, kDefault}},
      {"list head claims 200 over one 100-byte entry: the second read runs off the end",
       ReplyBytes(claimsTooMuch), false, false, {}},
      {"list head claims 10 over two entries: only the first is read", ReplyBytes(claimsTooLittle), false, true,
       {{5, 6, u"fourteen chars"}, kDefault, kDefault}},
      {"bytes after the list are ignored", ReplyBytes(trailing), false, true, {{5, 6, u""}, kDefault, kDefault}},
      {"no bytes at all", {}, false, false, {}},
      {"status missing", {0x05, 0, 0, 0, 0}, false, false, {}},
      {"list head missing", {0x02, 0, 0, 0, 0}, false, false, {}},
      {"list head cut short", {0x02, 0, 0, 0, 0, 0x05, 0, 0}, false, false, {}},
      // Entry shape.
      {"entry head one byte short of its fields", reply({shortHead}), false, false, {}},
      {"entry head one byte longer than its fields", reply({longHead}), false, false, {}},
      {"a key running past the end",
       FieldWriter().Int(0).RecordHead(100).RecordHead(90).BE32(0).Raw({0x04, 0, 0, 0, 50, 'a'}).bytes(), false,
       false, {}},
      {"bits as a string field",
       FieldWriter().Int(0).RecordHead(62).RecordHead(57).String(kKey1).Int(1).Int(0).String("").String("").bytes(),
       false, false, {}},
      // Matching.
      {"the first of two entries with the same key wins", reply({{kKey1, 5, 0, "", 6}, {kKey1, 7, 0, "", 8}}),
       false, true, {{5, 6, u""}, kDefault, kDefault}},
      {"keys are compared with their case", reply({{Upper(kKey1), 5, 0, "", 6}}), false, true,
       {kDefault, kDefault, kDefault}},
      {"a key that is a prefix does not match", reply({{kKey1.substr(0, 31), 5, 0, "", 6}}), false, true,
       {kDefault, kDefault, kDefault}},
      {"three results, entries in another order",
       reply({{kKey3, 30, 0, DescriptionData("three"), 0x300}, {kKey1, 10, 0, "", 0x100},
              {kKey2, -20, 0, DescriptionData("two"), 0xFFFFFFFF}}),
       false, true, {{10, 0x100, u""}, {-20, 0xFFFFFFFF, u"two"}, {30, 0x300, u"three"}}},
      // Descriptions.
      {"base64 of {\"descr\":\"test\"}", reply({desc(kKey1, DescriptionData("test"))}), false, true,
       {{2, 0x30, u"test"}, kDefault, kDefault}},
      {"ten Chinese characters", reply({desc(kKey2, DescriptionData(chinese))}), false, true,
       {kDefault, {2, 0x30, chinese16}, kDefault}},
      {"255 characters are copied whole", reply({desc(kKey1, DescriptionData(s255))}), false, true,
       {{2, 0x30, testkit::UTF16(s255)}, kDefault, kDefault}},
      {"256 characters give an empty description, level and bits still set",
       reply({desc(kKey1, DescriptionData(s256))}), false, true, {{2, 0x30, u""}, kDefault, kDefault}},
      {"255 Chinese characters (765 UTF-8 bytes) are copied whole", reply({desc(kKey1, DescriptionData(c255))}),
       false, true, {{2, 0x30, testkit::UTF16(c255)}, kDefault, kDefault}},
      {"256 Chinese characters give an empty description", reply({desc(kKey1, DescriptionData(c256))}), false,
       true, {{2, 0x30, u""}, kDefault, kDefault}},
      {"line breaks and spaces in base64 are skipped",
       reply({desc(kKey1, " " + Base64("{\"descr\":\"wrapped text\"}", 8) + "\n")}), false, true,
       {{2, 0x30, u"wrapped text"}, kDefault, kDefault}},
      {"the fragment may come after other text", reply({desc(kKey1, Base64("[\"x\"]{\"descr\":\"later\"}"))}),
       false, true, {{2, 0x30, u"later"}, kDefault, kDefault}},
      {"the fragment includes its brace: a later key does not count",
       reply({desc(kKey1, Base64("{\"a\":1,\"descr\":\"later\"}"))}), false, true,
       {{2, 0x30, u""}, kDefault, kDefault}},
      {"an empty description is valid", reply({desc(kKey1, DescriptionData(""))}), false, true,
       {{2, 0x30, u""}, kDefault, kDefault}},
      {"nothing is unescaped: the text stops at the first quote",
       reply({desc(kKey1, DescriptionData("a\\\"b"))}), false, true, {{2, 0x30, u"a\\"}, kDefault, kDefault}},
      {"no fragment", reply({desc(kKey1, Base64("{\"text\":\"test\"}"))}), false, true,
       {{2, 0x30, u""}, kDefault, kDefault}},
      {"no closing quote", reply({desc(kKey1, Base64("{\"descr\":\"open"))}), false, true,
       {{2, 0x30, u""}, kDefault, kDefault}},
      {"nothing decodes from padding alone", reply({desc(kKey1, "====")}), false, true,
       {{2, 0x30, u""}, kDefault, kDefault}},
      {"invalid UTF-8 becomes U+FFFD", reply({desc(kKey1, DescriptionData("a\xFF" "b"))}), false, true,
       {{2, 0x30, u"a\uFFFDb"}, kDefault, kDefault}},
      // Compression.
      {"inflated size exactly four times the compressed size", exactZ, true, true,
       {matched, kDefault, kDefault}},
      {"30,000 bytes inflate after regrowth", mediumZ, true, true, {matched, kDefault, kDefault}},
      {"70,000 bytes outgrow the 65,536-byte bound", bigZ, true, false, {}},
      {"the same 70,000 bytes read when not compressed", big, false, true, {matched, kDefault, kDefault}},
      {"stored (level 0) stream", testkit::Compress(exact, 0), true, true, {matched, kDefault, kDefault}},
      {"an empty compressed reply fails", {}, true, false, {}},
      {"plain bytes said to be compressed", reply({{kKey1, 5, 0, "", 6}}), true, false, {}},
      {"compressed stream cut short", Bytes(exactZ.begin(), exactZ.end() - 3), true, false, {}},
  };
  for (const Row& row : rows) RunRow(parser.get(), blobs, row);
}

TEST(CloudReply, EmptyCompressedReplyWithABufferFails) {
  Parser parser;
  Blob blob(parser.get(), SampleRecord());
  APKInfoBlob* blobs[] = {blob.get()};
  uint8_t byte = 0x78;
  // The pointer is valid but the length is 0, so the byte behind it does not belong to the reply.
  CloudPacket pair{&byte, 0};
  CloudResult result;
  memset(&result, kUntouched, sizeof result);
  result.size = 524;
  EXPECT_FALSE(parser->ParseCloudReply(blobs, 1, &pair, 1, 0, &result));
  // Four fill bytes read as one integer, meaning that level was not written.
  EXPECT_EQ(result.level, static_cast<int32_t>(0xCCCCCCCC));
}

TEST(CloudReply, EveryTruncationInsideTheListFails) {
  Parser parser;
  Blob blob(parser.get(), SampleRecord('a'));
  APKInfoBlob* blobs[] = {blob.get()};
  ReplyFields r;
  // The blob's own entry comes last, so no cut leaves it complete. An entry for another key stands
  // before it, which makes cuts inside an unmatched entry fail too.
  r.entries = {{kKey2, 1, 0, DescriptionData("b"), 2}, {kKey1, 3, 0, DescriptionData("a"), 4}};
  const Bytes all = ReplyBytes(r);
  for (size_t cut = 0; cut < all.size(); ++cut) {
    Bytes part(all.begin(), all.begin() + cut);
    CloudPacket pair{part.data(), static_cast<uint32_t>(part.size())};
    CloudResult result;
    result.size = 524;
    // A marker that neither entry contains and that differs from the default of -1.
    result.level = 1234;
    EXPECT_FALSE(parser->ParseCloudReply(blobs, 1, &pair, 0, 0, &result)) << "cut at " << cut;
    EXPECT_EQ(result.level, 1234) << "cut at " << cut;
  }
  // The whole reply is the control: the failures above come from the cuts and not from the setup.
  // The const_cast is needed because CloudPacket holds a pointer to non-const bytes.
  CloudPacket pair{const_cast<uint8_t*>(all.data()), static_cast<uint32_t>(all.size())};
  CloudResult result;
  result.size = 524;
  ASSERT_TRUE(parser->ParseCloudReply(blobs, 1, &pair, 0, 0, &result));
  EXPECT_EQ(result.level, 3);
  EXPECT_EQ(result.bits, 4u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(result.description)), u"a");
}

TEST(CloudReply, RefusedArgumentsLeaveTheResultsAlone) {
  Parser parser;
  Blob sound(parser.get(), SampleRecord('a')), damaged(parser.get(), SampleRecord('b'));
  damaged.bytes()[4] = 2;  // version
  // A valid reply of status 0 and an empty list, so a refusal below can only come from the
  // argument under test.
  const Bytes empty = {0x02, 0, 0, 0, 0, 0x05, 0, 0, 0, 0};
  CloudPacket pair{const_cast<uint8_t*>(empty.data()), static_cast<uint32_t>(empty.size())};
  // The same blob twice is accepted, as the control at the end shows.
  APKInfoBlob* good[] = {sound.get(), sound.get()};
  APKInfoBlob* bad[] = {sound.get(), damaged.get()};
  APKInfoBlob* withNull[] = {sound.get(), nullptr};
  struct Case {
    const char* why;
    APKInfoBlob* const* blobs;
    uint32_t count;
    const CloudPacket* reply;
    uint32_t firstSize;
    // False passes a null results pointer; the local array is still compared afterwards.
    bool results;
  } cases[] = {
      {"null blob array", nullptr, 2, &pair, 524, true},
      {"count 0", good, 0, &pair, 524, true},
      {"no reply pair", good, 2, nullptr, 524, true},
      {"no results", good, 2, &pair, 524, false},
      {"first size is 523", good, 2, &pair, 523, true},
      {"first size is 0", good, 2, &pair, 0, true},
      {"a damaged blob", bad, 2, &pair, 524, true},
      {"a null blob", withNull, 2, &pair, 524, true},
  };
  for (const Case& c : cases) {
    std::vector<CloudResult> results(2);
    memset(results.data(), kUntouched, sizeof(CloudResult) * 2);
    // Only the first element gets a size; the second keeps its fill bytes, because the parser does
    // not demand a size there. The control confirms this with 0.
    results[0].size = c.firstSize;
    const std::vector<CloudResult> before = results;
    EXPECT_FALSE(parser->ParseCloudReply(c.blobs, c.count, c.reply, 0, 0, c.results ? results.data() : nullptr))
        << c.why;
    EXPECT_EQ(memcmp(results.data(), before.data(), sizeof(CloudResult) * 2), 0) << c.why;
  }
  std::vector<CloudResult> results(2);
  results[0].size = 524;
  results[1].size = 0;
  ASSERT_TRUE(parser->ParseCloudReply(good, 2, &pair, 0, 0, results.data())) << "the control";
  EXPECT_EQ(results[1].size, 524u) << "size is written into every element";
  // Puts the version byte back before the blob's destructor runs at the end of the test.
  damaged.bytes()[4] = 1;
}

}  // namespace

}  // namespace apkinfo
