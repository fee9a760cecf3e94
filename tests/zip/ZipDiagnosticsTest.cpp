// Anomaly reports: which malformations are reported, with what codes and
// places, and that a sink changes no result.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "ZipTestKit.h"
#include "common/Diagnostics.h"

namespace apkinfo {

using namespace ziptest;

namespace {

// Every answer and every byte the reader delivers for the archive: open,
// then for each item its description and two extraction calls.
std::string Transcript(Source source, const ByteVec& bytes, Diagnostics* diag) {
  std::ostringstream t;
  Opened a(source, bytes, diag);
  t << "open " << a.status() << "\n";
  if (!a) return t.str();
  ZipItemInfo info;
  GetItemInfo(a.handle(), -1, &info);
  for (int32_t i = 0; i < std::min(info.index, 16); ++i) {
    ZipItemInfo item;
    memset(&item, 0, sizeof item);
    const int32_t r = GetItemInfo(a.handle(), i, &item);
    t << "item " << i << " " << r << " " << NameOf(item) << " " << item.attributes << " "
      << Ticks(item.writeTime) << " " << item.uncompressedSize << "\n";
    const uint32_t capacity =
        r == kZipOk ? std::min<uint32_t>(static_cast<uint32_t>(item.uncompressedSize), 1u << 20) : 64;
    for (int call = 0; call < 2; ++call) {
      ByteVec buffer(capacity, 0xCC);
      const int32_t u = UnzipToBuffer(a.handle(), i, buffer.data(), capacity);
      t << "  unzip " << u << " " << std::string(buffer.begin(), buffer.end()) << "\n";
    }
  }
  return t.str();
}

struct Case {
  const char* what;
  std::function<void(ZipWriter&)> edit;
  std::vector<std::string> codes;  // each must be reported
  std::string where;               // a report's place must contain this (when given)
};

// A stored block that is not the last, and nothing after it.
ByteVec UnfinishedDeflate(const std::string& text) {
  ByteVec v{0x00, static_cast<uint8_t>(text.size()), 0, static_cast<uint8_t>(~text.size()), 0xFF};
  for (char c : text) v.push_back(static_cast<uint8_t>(c));
  return v;
}

std::vector<Case> Cases() {
  return {
      {"bytes in front", [](ZipWriter& w) { w.prefix = ByteVec(1000, 0); }, {"zip.bytes-before-archive"},
       "offset 0"},
      {"comment length too short", [](ZipWriter& w) {
         w.comment = Bytes("0123456789");
         w.end.commentLength = 5;
       }, {"zip.comment-length-mismatch"}, "end record"},
      {"comment length too long", [](ZipWriter& w) {
         w.comment = Bytes("0123456789");
         w.end.commentLength = 20;
       }, {"zip.comment-length-mismatch"}, ""},
      {"end signature in the comment", [](ZipWriter& w) {
         ZipWriter fake;
         fake.end.totalEntries = 9;
         w.comment = fake.Build();
       }, {"zip.extra-end-signature", "zip.entry-count-mismatch"}, ""},
      {"entry counts disagree", [](ZipWriter& w) { w.end.totalEntries = 1; }, {"zip.entry-count-mismatch"},
       "end record at offset"},
      {"disk number", [](ZipWriter& w) { w.end.directoryDisk = 1; }, {"zip.disk-number-nonzero"}, ""},
      {"local method differs", [](ZipWriter& w) { w.entries[1].local.method = 0; }, {"zip.local-header-mismatch"},
       "item 1 'deflated.txt', local header at offset 0x"},
      {"local CRC differs", [](ZipWriter& w) { w.entries[0].local.crc32 = 3; }, {"zip.local-header-mismatch"},
       "item 0 'stored.txt'"},
      {"method 12", [](ZipWriter& w) { w.entries[1].method = 12; }, {"zip.unsupported-method"},
       "item 1 'deflated.txt'"},
      {"encrypted", [](ZipWriter& w) { w.entries[0].flags = 0x0001; }, {"zip.encrypted"}, "item 0 'stored.txt'"},
      {"malformed timestamp", [](ZipWriter& w) { w.entries[1].extra = ExtendedTimestamp(1, {5}); },
       {"zip.bad-extended-timestamp"}, "item 1"},
      {"unreadable central entry", [](ZipWriter& w) { w.entries[1].central.signature = 0; },
       {"zip.central-entry-unreadable"}, "entry 1 at offset"},
      {"damaged deflate data", [](ZipWriter& w) {
         ByteVec d = UnfinishedDeflate("part");
         d.push_back(0x07);
         w.entries[1].storedData = d;
       }, {"zip.inflate-error"}, "item 1 'deflated.txt', data at offset"},
      {"deflate stream ends early", [](ZipWriter& w) { w.entries[1].storedData = DeflateRaw(Bytes("short")); },
       {"zip.data-short"}, "item 1"},
      {"compressed data runs out", [](ZipWriter& w) { w.entries[1].storedData = UnfinishedDeflate("part"); },
       {"zip.data-short"}, "item 1"},
      {"stored data shorter than declared", [](ZipWriter& w) {
         w.entries[0].local.compressedSize = w.entries[0].central.compressedSize = 3;
       }, {"zip.data-short"}, "item 0"},
      {"compressed data past the end", [](ZipWriter& w) {
         ZipEntry& e = w.entries[2];
         e.local.compressedSize = e.central.compressedSize = 50000;
       }, {"zip.data-short"}, "item 2"},
      {"wrong CRC", [](ZipWriter& w) {
         ZipEntry& e = w.entries[1];
         e.local.crc32 = e.central.crc32 = CRC32(e.data) ^ 1;
       }, {"zip.crc-mismatch"},
       "item 1 'deflated.txt'"},
  };
}

ZipWriter Base() {
  ZipWriter w;
  w.Add("stored.txt", "stored content", 0);
  w.Add("deflated.txt", std::string(400, 'z') + "end", 8).extra = ExtendedTimestamp(1, {1600000000, 0});
  ZipEntry& d = w.Add("descriptor.bin", "written with a data descriptor", 8);
  d.flags = 0x0008;
  d.comment = "with a comment";
  return w;
}

class ZipDiagnostics : public testing::TestWithParam<Source> {};

TEST_P(ZipDiagnostics, SoundArchiveReportsNothing) {
  ZipWriter w = Base();
  Diagnostics diag;
  Transcript(GetParam(), w.Build(), &diag);
  for (const Anomaly& a : diag.Items()) ADD_FAILURE() << a.code << " at " << a.where << ": " << a.detail;
}

TEST_P(ZipDiagnostics, EachMalformationIsReported) {
  for (const Case& c : Cases()) {
    ZipWriter w = Base();
    c.edit(w);
    const ByteVec bytes = w.Build();
    Diagnostics diag;
    const std::string with = Transcript(GetParam(), bytes, &diag);
    EXPECT_EQ(with, Transcript(GetParam(), bytes, nullptr)) << c.what << ": a sink changed a result";
    for (const std::string& code : c.codes) {
      EXPECT_TRUE(diag.Has(code)) << c.what << ": no " << code;
      bool placed = false;
      for (const Anomaly& a : diag.Items())
        if (a.code == code && a.where.find(c.where) != std::string::npos) placed = true;
      EXPECT_TRUE(placed) << c.what << ": no " << code << " at '" << c.where << "'";
    }
    for (const Anomaly& a : diag.Items()) {
      EXPECT_EQ(a.code.rfind("zip.", 0), 0u) << a.code;
      EXPECT_FALSE(a.detail.empty()) << a.code;
    }
  }
}

TEST_P(ZipDiagnostics, SignatureAtTheStartOfAnEmptyArchive) {
  Diagnostics diag;
  Opened a(GetParam(), EmptyArchive(), &diag);
  EXPECT_FALSE(a);
  EXPECT_TRUE(diag.Has("zip.extra-end-signature"));
  EXPECT_TRUE(diag.Has("zip.end-record-missing"));
}

TEST_P(ZipDiagnostics, RealRecordBehindACommentRecordIsNamed) {
  ZipWriter w = Base();
  ZipWriter fake;
  fake.end.totalEntries = 9;
  w.comment = fake.Build();
  const ByteVec bytes = w.Build();
  Diagnostics diag;
  Opened a(GetParam(), bytes, &diag);
  EXPECT_FALSE(a);
  // The real record lies 22 + 22 bytes before the end; the fake is used.
  char where[32];
  snprintf(where, sizeof where, "offset 0x%zx", bytes.size() - 44);
  bool named = false;
  for (const Anomaly& x : diag.Items())
    if (x.code == "zip.extra-end-signature" && x.where == where) named = true;
  EXPECT_TRUE(named) << "expected a report at " << where;
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipDiagnostics, testing::Values(Source::kFile, Source::kMemory), SourceName);

}  // namespace

}  // namespace apkinfo
