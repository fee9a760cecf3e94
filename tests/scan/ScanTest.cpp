// The APK scan: which items it reads, the size limits, item order, damaged
// and repeated items, the 10,000-item bound, the key, and the real APKs made
// by aapt, jarsigner and apksigner, both by path and from memory.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "common/Diagnostics.h"
#include "parser/Scan.h"
#include "support/AXMLWriter.h"
#include "support/MD5Text.h"
#include "support/Paths.h"
#include "support/RealFixtures.h"
#include "support/TempFile.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

using namespace realfixtures;
using ziptest::ByteVec;

// The real RSA signature file of the sample APK and its certificate digest.
ByteVec SampleSignature() {
  std::vector<unsigned char> bytes = testpaths::ReadFile(RealFixture("sig/sample-RSAKEY.RSA"));
  return ByteVec(bytes.begin(), bytes.end());
}
const char* kSampleDigest = "7f2790749477824df161683d43ce4b74";
ByteVec DSASignature() {
  std::vector<unsigned char> bytes = testpaths::ReadFile(RealFixture("sig/dsa-DSAKEY.DSA"));
  return ByteVec(bytes.begin(), bytes.end());
}
const char* kDSADigest = "5622f61a77944e4bd9b210db2a940eff";

using md5text::MD5Hex;

std::string KeyOf(const std::string& package, const std::string& version, const std::string& digest) {
  return md5text::RecordKey(package, version, digest);
}

// A scan of the same bytes from memory and from a file; both must agree.
struct Outcome {
  bool ok = false;
  ScanStatus status = ScanStatus::kOk;
  std::vector<APKInfo> records;
};

Outcome ScanBytes(const ByteVec& zip) {
  Outcome memory;
  memory.ok = ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), memory.records, {}, &memory.status);
  TempFile file(zip);
  Outcome disk;
  disk.ok = ScanFile(reinterpret_cast<const WCHAR*>(file.WidePath().c_str()), disk.records, {}, &disk.status);
  EXPECT_EQ(memory.ok, disk.ok);
  EXPECT_EQ(memory.status, disk.status);
  EXPECT_EQ(memory.records.size(), disk.records.size());
  for (size_t i = 0; i < memory.records.size() && i < disk.records.size(); ++i) {
    EXPECT_EQ(memory.records[i].key, disk.records[i].key);
    EXPECT_EQ(memory.records[i].certDigest, disk.records[i].certDigest);
  }
  return memory;
}

TEST(Scan, KeyIsMD5OfTheKeyText) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("com.example.app", 12));
  w.Add("META-INF/CERT.RSA", SampleSignature());
  Outcome o = ScanBytes(w.Build());
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.records.size(), 1u);
  const APKInfo& r = o.records[0];
  EXPECT_EQ(r.packageName, "com.example.app");
  EXPECT_EQ(r.versionCode, "12");
  EXPECT_EQ(r.certDigest, kSampleDigest);
  std::string text = std::string("100_com.example.app_12_") + kSampleDigest;
  ASSERT_EQ(text.size(), 55u);
  EXPECT_EQ(r.key, MD5Hex(text));
}

// Which names are the manifest and which are signature files.
TEST(Scan, ItemNames) {
  struct Case {
    const char* manifestName;
    const char* signatureName;
    bool records;
    ScanStatus status;
  } cases[] = {
      {"AndroidManifest.xml", "META-INF/CERT.RSA", true, ScanStatus::kOk},
      {"androidmanifest.XML", "meta-inf/cert.rsa", true, ScanStatus::kOk},
      {"AndroidManifest.xml", "META-INF/sub/KEY.DSA", true, ScanStatus::kOk},
      {"AndroidManifest.xml", "META-INF/.RSA", true, ScanStatus::kOk},
      {"AndroidManifest.xml", "META-INF/CERT.rSa", true, ScanStatus::kOk},
      // not signature files
      {"AndroidManifest.xml", "META-INF/CERT.RSA.bak", false, ScanStatus::kNoSignature},
      {"AndroidManifest.xml", "META-INF/MANIFEST.MF", false, ScanStatus::kNoSignature},
      {"AndroidManifest.xml", "META-INF/CERT.SF", false, ScanStatus::kNoSignature},
      {"AndroidManifest.xml", "META-INF/CERT.EC", false, ScanStatus::kNoSignature},
      {"AndroidManifest.xml", "XMETA-INF/CERT.RSA", false, ScanStatus::kNoSignature},
      {"AndroidManifest.xml", "CERT.RSA", false, ScanStatus::kNoSignature},
      // not the manifest: the whole name must match
      {"res/AndroidManifest.xml", "META-INF/CERT.RSA", false, ScanStatus::kNoManifest},
      {"AndroidManifest.xml.bak", "META-INF/CERT.RSA", false, ScanStatus::kNoManifest},
      {"AndroidManifest.xm", "META-INF/CERT.RSA", false, ScanStatus::kNoManifest},
  };
  for (const Case& c : cases) {
    ziptest::ZipWriter w;
    w.Add(c.manifestName, axmltest::MinimalManifest("a.b", 1));
    w.Add(c.signatureName, SampleSignature());
    Outcome o = ScanBytes(w.Build());
    EXPECT_EQ(o.ok, c.records) << c.manifestName << " + " << c.signatureName;
    EXPECT_EQ(o.status, c.status) << c.manifestName << " + " << c.signatureName;
    EXPECT_EQ(o.records.size(), c.records ? 1u : 0u) << c.manifestName << " + " << c.signatureName;
  }
}

// Names as the description gives them: cut at their first zero byte, and
// converted from the code page (UTF-8 here) before they are tested.
TEST(Scan, ItemNamesAsDescribed) {
  struct Case {
    std::string manifestName;
    std::string signatureName;
    bool records;
  } cases[] = {
      {std::string("AndroidManifest.xml\0.bak", 24), std::string("META-INF/CERT.RSA\0.txt", 22), true},
      {"AndroidManifest.xml", "META-INF/\xC3\xA9t\xC3\xA9.RSA", true},
      {"AndroidManifest.xml", "META-INF/\xE5\xBA\x94\xE7\x94\xA8/KEY.DSA", true},
      // a byte that is no UTF-8 becomes U+FFFD, and the name stays a
      // signature file's
      {"AndroidManifest.xml", "META-INF/\xFF.RSA", true},
      // not signature files: the name's own letters decide
      {"AndroidManifest.xml", "META-INF/CERT.RSA\xC3\xA9", false},
      {"AndroidManifest.xml", "\xC3\xA9META-INF/CERT.RSA", false},
      {"AndroidManifest.xml", std::string("\0META-INF/CERT.RSA", 18), false},
  };
  for (const Case& c : cases) {
    ziptest::ZipWriter w;
    w.Add(c.manifestName, axmltest::MinimalManifest("a.b", 1));
    w.Add("assets/other.txt", "not read");
    w.Add(c.signatureName, SampleSignature());
    Outcome o = ScanBytes(w.Build());
    EXPECT_EQ(o.ok, c.records) << c.signatureName;
    EXPECT_EQ(o.records.size(), c.records ? 1u : 0u) << c.signatureName;
  }
}

// Repeated names among many: every repeat is reported with the first item of
// its name, however many distinct names came before.
TEST(Scan, RepeatedNamesAmongManyReported) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1));
  w.Add("META-INF/CERT.RSA", SampleSignature());
  for (int i = 0; i < 3000; ++i) w.Add("res/item-" + std::to_string(i), ByteVec(), 0);
  w.Add("res/item-7", ByteVec(), 0);     // item 3002, first at 9
  w.Add("res/item-2999", ByteVec(), 0);  // item 3003, first at 3001
  w.Add("res/item-3000", ByteVec(), 0);  // new
  const ByteVec zip = w.Build();
  std::vector<APKInfo> records;
  Diagnostics diag;
  ASSERT_TRUE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {&diag}));
  std::vector<std::string> repeats;
  for (const Anomaly& a : diag.Items())
    if (a.code == "zip.duplicate-name") repeats.push_back(a.where + ": " + a.detail);
  EXPECT_EQ(repeats, (std::vector<std::string>{"item 3002 'res/item-7': the name of item 9 again",
                                               "item 3003 'res/item-2999': the name of item 3001 again"}));
}

// The limits are on the declared uncompressed size and are tested before any
// extraction: exactly at the limit is accepted, one over fails the scan.
TEST(Scan, SizeLimits) {
  ByteVec manifest = axmltest::MinimalManifest("a.b", 1);
  ByteVec signature = SampleSignature();
  struct Case {
    size_t manifestSize, signatureSize;
    ScanStatus status;
  } cases[] = {
      {1048576, 0, ScanStatus::kOk},
      {1048577, 0, ScanStatus::kManifestTooLarge},
      {0, 65536, ScanStatus::kOk},
      {0, 65537, ScanStatus::kSignatureTooLarge},
  };
  for (const Case& c : cases) {
    // Zeros after the document and after the ContentInfo change no result.
    ByteVec m = manifest, s = signature;
    if (c.manifestSize) m.resize(c.manifestSize, 0);
    if (c.signatureSize) s.resize(c.signatureSize, 0);
    ziptest::ZipWriter w;
    w.Add("META-INF/CERT.RSA", s);
    w.Add("AndroidManifest.xml", m);
    Outcome o = ScanBytes(w.Build());
    EXPECT_EQ(o.status, c.status) << c.manifestSize << " / " << c.signatureSize;
    if (c.status == ScanStatus::kOk) {
      ASSERT_EQ(o.records.size(), 1u);
      EXPECT_EQ(o.records[0].certDigest, kSampleDigest);
    }
  }
}

// A lying declared size is what the limits see, whatever the data holds.
TEST(Scan, OversizedDeclaredManifestFailsEvenAfterSignatures) {
  ziptest::ZipWriter w;
  w.Add("META-INF/CERT.RSA", SampleSignature());
  ziptest::ZipEntry& m = w.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1), 0);
  m.flags = 8;  // a data descriptor: the local header's sizes are not compared
  m.central.uncompressedSize = 0x100001;
  Outcome o = ScanBytes(w.Build());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, ScanStatus::kManifestTooLarge);
}

TEST(Scan, RecordsInItemOrderWithSharedFields) {
  ziptest::ZipWriter w;
  w.Add("META-INF/B.DSA", DSASignature());
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("x.y", 5));
  w.Add("META-INF/A.RSA", SampleSignature());
  w.Add("META-INF/JUNK.RSA", ziptest::Bytes("not a signature"));  // no digest: no record
  Outcome o = ScanBytes(w.Build());
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.records.size(), 2u);
  EXPECT_EQ(o.records[0].certDigest, kDSADigest);
  EXPECT_EQ(o.records[1].certDigest, kSampleDigest);
  for (const APKInfo& r : o.records) {
    EXPECT_EQ(r.packageName, "x.y");
    EXPECT_EQ(r.versionCode, "5");
    EXPECT_EQ(r.key, KeyOf("x.y", "5", r.certDigest));
  }
}

// A caller that needs the first record only (the module's ParseBuffer)
// gets just that one, and the same outcome.
TEST(Scan, RecordLimitKeepsTheFirstRecords) {
  ziptest::ZipWriter w;
  w.Add("META-INF/JUNK.RSA", ziptest::Bytes("not a signature"));  // no digest: not counted
  w.Add("META-INF/B.DSA", DSASignature());
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("x.y", 5));
  w.Add("META-INF/A.RSA", SampleSignature());
  const ByteVec zip = w.Build();
  std::vector<APKInfo> records(1);
  ScanStatus status = ScanStatus::kNoDigest;
  ASSERT_TRUE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {nullptr, 1}, &status));
  EXPECT_EQ(status, ScanStatus::kOk);
  ASSERT_EQ(records.size(), 2u) << "appended after what the list held";
  EXPECT_EQ(records[1].certDigest, kDSADigest);
  EXPECT_EQ(records[1].key, KeyOf("x.y", "5", kDSADigest));
}

TEST(Scan, NoDigestAtAllIsSuccessWithoutRecords) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1));
  w.Add("META-INF/CERT.RSA", ziptest::Bytes("garbage"));
  Outcome o = ScanBytes(w.Build());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.status, ScanStatus::kNoDigest);
  EXPECT_TRUE(o.records.empty());
}

TEST(Scan, LastManifestWins) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("first.one", 1));
  w.Add("META-INF/CERT.RSA", SampleSignature());
  w.Add("ANDROIDMANIFEST.XML", axmltest::MinimalManifest("second.one", 2));
  Outcome o = ScanBytes(w.Build());
  ASSERT_EQ(o.records.size(), 1u);
  EXPECT_EQ(o.records[0].packageName, "second.one");
  EXPECT_EQ(o.records[0].versionCode, "2");
}

// A damaged item (its local header disagrees with its central entry) ends the
// scan when it is item 0, and is skipped anywhere else.
TEST(Scan, DamagedItems) {
  // Items: 0 assets/a.bin, 1 the manifest, 2 CERT.RSA, 3 OTHER.DSA.
  for (size_t damaged : {0, 2, 3}) {
    ziptest::ZipWriter w;
    w.Add("assets/a.bin", ziptest::Bytes("aaaa"));
    w.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1));
    w.Add("META-INF/CERT.RSA", SampleSignature());
    w.Add("META-INF/OTHER.DSA", DSASignature());
    w.entries[damaged].local.method = 12;
    Outcome o = ScanBytes(w.Build());
    if (damaged == 0) {
      // The scan's own reading stops at a damaged first item; Android's
      // reading passes over it and finds both signature files.
      ASSERT_TRUE(o.ok);
      ASSERT_EQ(o.records.size(), 2u);
      EXPECT_EQ(o.records[0].certDigest, kSampleDigest);
      EXPECT_EQ(o.records[1].certDigest, kDSADigest);
    } else {
      ASSERT_TRUE(o.ok) << "damaged item " << damaged;
      ASSERT_EQ(o.records.size(), 1u);
      EXPECT_EQ(o.records[0].certDigest, damaged == 2 ? kDSADigest : kSampleDigest);
    }
  }
}

// A damaged deflate stream is not detected: the zero-filled buffer is used as
// produced, and here it yields no digest.
TEST(Scan, DamagedSignatureDataGivesNoRecord) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1));
  ziptest::ZipEntry& s = w.Add("META-INF/CERT.RSA", SampleSignature());
  ByteVec broken = ziptest::DeflateRaw(SampleSignature());
  broken.resize(broken.size() / 2);
  s.storedData = broken;
  Outcome o = ScanBytes(w.Build());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.status, ScanStatus::kNoDigest);
}

// The scan's own walk never looks at items from index 10,000 on; when that
// leaves it without a signature file, Android's reading (up to 65,535
// entries) finds the one there.
TEST(Scan, TenThousandItemBound) {
  for (int signatureIndex : {9999, 10000}) {
    ziptest::ZipWriter w;
    w.Add("AndroidManifest.xml", axmltest::MinimalManifest("a.b", 1));
    for (int i = 1; i < signatureIndex; ++i) w.Add("f" + std::to_string(i), ByteVec(), 0);
    w.Add("META-INF/CERT.RSA", SampleSignature());
    Outcome o = ScanBytes(w.Build());
    EXPECT_TRUE(o.ok);
    ASSERT_EQ(o.records.size(), 1u);
    EXPECT_EQ(o.records[0].certDigest, kSampleDigest);
    if (signatureIndex == 10000) {
      Diagnostics diag;
      std::vector<APKInfo> records;
      const ByteVec zip = w.Build();
      ASSERT_TRUE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {&diag}));
      EXPECT_TRUE(diag.Has("zip.items-past-limit"));
      EXPECT_TRUE(diag.Has("apk.android-reading-used"));
    }
  }
}

TEST(Scan, OpenFailures) {
  std::vector<APKInfo> records;
  ScanStatus status = ScanStatus::kOk;
  std::u16string missing = testpaths::Wide(testpaths::BinaryDir() + "/no/such/file.apk");
  EXPECT_FALSE(ScanFile(reinterpret_cast<const WCHAR*>(missing.c_str()), records, {}, &status));
  EXPECT_EQ(status, ScanStatus::kCannotOpen);
  ByteVec text = ziptest::Bytes("this is not an archive at all, just some text");
  Outcome o = ScanBytes(text);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, ScanStatus::kNotZip);
  o = ScanBytes(ziptest::EmptyArchive());
  EXPECT_EQ(o.status, ScanStatus::kNotZip);
  o = ScanBytes(ByteVec());
  EXPECT_EQ(o.status, ScanStatus::kNotZip);
  EXPECT_TRUE(records.empty());
}

// Entries that name one local header give the records separate copies
// would: the shared file is read once, its outcome reused, even when a size
// check or another file between them fails or differs.
TEST(Scan, EntriesSharingOneLocalHeaderGiveTheRecordsOfCopies) {
  struct Case {
    const char* what;
    int shared;            // entries naming the signature file's header
    bool junkBetween;      // a signature file without digest between them
  } cases[] = {{"two entries", 2, false}, {"300 entries", 300, false}, {"with junk between", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ziptest::ZipWriter shared, copies;
    for (ziptest::ZipWriter* w : {&shared, &copies}) {
      w->Add("AndroidManifest.xml", axmltest::MinimalManifest("x.y", 5));
      w->Add("META-INF/A.RSA", SampleSignature());
    }
    for (int i = 1; i < c.shared; ++i) {
      if (c.junkBetween) {
        shared.Add("META-INF/JUNK.RSA", ziptest::Bytes("no signature"));
        copies.Add("META-INF/JUNK.RSA", ziptest::Bytes("no signature"));
      }
      shared.Add("META-INF/A.RSA", ByteVec()).sharesLocalOf = 1;
      copies.Add("META-INF/A.RSA", SampleSignature());
    }
    const Outcome a = ScanBytes(shared.Build());
    const Outcome b = ScanBytes(copies.Build());
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.records.size(), static_cast<size_t>(c.shared));
    ASSERT_EQ(a.records.size(), b.records.size());
    for (size_t i = 0; i < a.records.size(); ++i) EXPECT_EQ(a.records[i].key, b.records[i].key);

    const ByteVec zip = shared.Build();
    Diagnostics diag;
    std::vector<APKInfo> reported;
    ASSERT_TRUE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), reported, {&diag}));
    EXPECT_EQ(reported.size(), a.records.size()) << "a sink changes the records";
    size_t sharedReports = 0;
    for (const Anomaly& an : diag.Items()) sharedReports += an.code == "zip.shared-local-header";
    EXPECT_EQ(sharedReports, c.shared - 1 <= 32 ? static_cast<size_t>(c.shared - 1) : 33u);
  }
}

// A caller that keeps the first record extracts no signature file after it,
// but a later one declared past the bound still fails the scan.
TEST(Scan, AfterTheRecordsKeptSizeChecksStillApply) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("x.y", 5));
  w.Add("META-INF/A.RSA", SampleSignature());
  w.Add("META-INF/B.RSA", ByteVec(65537, 0x30));
  const ByteVec zip = w.Build();
  std::vector<APKInfo> records;
  ScanStatus status = ScanStatus::kOk;
  EXPECT_FALSE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {nullptr, 1}, &status));
  EXPECT_EQ(status, ScanStatus::kSignatureTooLarge);
  EXPECT_TRUE(records.empty());
}

// With repeats, equal records are one record and a count, in the order of
// their first signature file; recordLimit then bounds the distinct ones.
TEST(Scan, RepeatsCountEqualRecords) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", axmltest::MinimalManifest("x.y", 5));
  w.Add("META-INF/A.RSA", SampleSignature());
  w.Add("META-INF/B.DSA", DSASignature());
  for (int i = 0; i < 3; ++i) w.Add("META-INF/A.RSA", ByteVec()).sharesLocalOf = 1;
  w.Add("META-INF/C.RSA", SampleSignature());  // the same certificate in its own file
  w.Add("META-INF/D.DSA", ByteVec()).sharesLocalOf = 2;
  const ByteVec zip = w.Build();
  std::vector<APKInfo> records;
  std::vector<uint32_t> repeats{99};
  ASSERT_TRUE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {nullptr, SIZE_MAX, &repeats}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].certDigest, kSampleDigest);
  EXPECT_EQ(records[1].certDigest, kDSADigest);
  EXPECT_EQ(repeats, (std::vector<uint32_t>{5, 2}));

  records.clear();
  ASSERT_TRUE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {nullptr, 1, &repeats}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(repeats, (std::vector<uint32_t>{5}));
}

// A pipe is refused without waiting for a writer, and no path is no file.
TEST(Scan, PipesAndNoPathAreRefused) {
  std::vector<APKInfo> records;
  ScanStatus status = ScanStatus::kOk;
  EXPECT_FALSE(ScanFile(nullptr, records, {}, &status));
  EXPECT_EQ(status, ScanStatus::kCannotOpen);
  const std::string fifo = testpaths::BinaryDir() + "/scan-test.fifo";
  remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::u16string wide = testpaths::Wide(fifo);
  Diagnostics diag;
  EXPECT_FALSE(ScanFile(reinterpret_cast<const WCHAR*>(wide.c_str()), records, {&diag}, &status));
  EXPECT_EQ(status, ScanStatus::kNotRegularFile);
  EXPECT_STREQ(ScanStatusText(status), "not a regular file");
  EXPECT_TRUE(diag.Items().empty());
  remove(fifo.c_str());
  EXPECT_TRUE(records.empty());

  IAPKParser* parser = nullptr;
  ASSERT_EQ(CreateParser(&parser), 0);
  APKInfoBlob* blob = nullptr;
  EXPECT_FALSE(parser->ParseFile(nullptr, &blob));
  EXPECT_FALSE(parser->ParseBuffer(nullptr, 100, &blob));
  EXPECT_EQ(blob, nullptr);
  parser->Release();
}

TEST(Scan, FailureLeavesTheListUnchanged) {
  std::vector<APKInfo> records(1);
  records[0].key = "kept";
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", ziptest::Bytes("not binary xml"));
  w.Add("META-INF/CERT.RSA", SampleSignature());
  ByteVec zip = w.Build();
  ScanStatus status = ScanStatus::kOk;
  EXPECT_FALSE(ScanBuffer(zip.data(), static_cast<uint32_t>(zip.size()), records, {}, &status));
  EXPECT_EQ(status, ScanStatus::kManifestFields);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "kept");
}

// The real APKs, through the operation table as a host calls it: by path and
// from memory, every record checked against what openssl and aapt say.
class RealAPKs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateParser(&parser_), 0); }
  void TearDown() override { parser_->Release(); }
  IAPKParser* parser_ = nullptr;
};

// The one record a blob carries, read back from its payload.
struct BlobRecord {
  std::string key, packageName, versionCode, certDigest, label;
};

uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

BlobRecord ReadBlob(const APKInfoBlob* blob) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(blob);
  BlobRecord r;
  const uint8_t* p = b + 49 + 5;  // payload, after the record head
  auto str = [&p]() {
    EXPECT_EQ(p[0], 0x04);
    uint32_t n = BE32(p + 1);
    std::string s(reinterpret_cast<const char*>(p + 5), n);
    p += 5 + n;
    return s;
  };
  r.key = str();
  r.packageName = str();
  r.versionCode = str();
  r.certDigest = str();
  p += 10;  // the two reserved integers
  r.label = str();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 16)), r.key);
  return r;
}

TEST_F(RealAPKs, EveryRecordAndBlob) {
  std::vector<ExpectedAPK> apks = LoadExpectedAPKs();
  ASSERT_GE(apks.size(), 8u);
  for (const ExpectedAPK& apk : apks) {
    SCOPED_TRACE(apk.apk);
    std::string path = RealFixture(apk.apk);
    std::u16string wide = testpaths::Wide(path);
    std::vector<APKInfo> records;
    ScanStatus status;
    bool ok = ScanFile(reinterpret_cast<const WCHAR*>(wide.c_str()), records, {}, &status);
    ASSERT_EQ(ok && !records.empty(), apk.scanSucceeds);
    ASSERT_EQ(records.size(), apk.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const ExpectedRow& want = apk.records[i];
      EXPECT_EQ(records[i].packageName, want.packageName);
      EXPECT_EQ(records[i].versionCode, want.versionCode);
      EXPECT_EQ(records[i].certDigest, want.certDigest);
      EXPECT_EQ(records[i].key, KeyOf(want.packageName, want.versionCode, want.certDigest));
    }

    APKInfoBlob* byPath = reinterpret_cast<APKInfoBlob*>(0x1);
    APKInfoBlob* byMemory = reinterpret_cast<APKInfoBlob*>(0x1);
    std::vector<unsigned char> bytes = testpaths::ReadFile(path);
    bool pathOk = parser_->ParseFile(reinterpret_cast<const APKINFO_WCHAR*>(wide.c_str()), &byPath);
    bool memoryOk = parser_->ParseBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &byMemory);
    ASSERT_EQ(pathOk, apk.scanSucceeds);
    ASSERT_EQ(memoryOk, apk.scanSucceeds);
    if (!apk.scanSucceeds) {
      EXPECT_EQ(byPath, reinterpret_cast<APKInfoBlob*>(0x1)) << "out untouched on failure";
      EXPECT_EQ(byMemory, reinterpret_cast<APKInfoBlob*>(0x1)) << "out untouched on failure";
      continue;
    }
    BlobRecord fromPath = ReadBlob(byPath), fromMemory = ReadBlob(byMemory);
    EXPECT_EQ(fromPath.key, records[0].key);
    EXPECT_EQ(fromPath.packageName, apk.packageName);
    EXPECT_EQ(fromPath.versionCode, apk.versionCode);
    EXPECT_EQ(fromPath.certDigest, apk.records[0].certDigest);
    EXPECT_EQ(fromPath.label, "Cloud");
    EXPECT_EQ(fromMemory.key, fromPath.key);
    parser_->FreeBlob(byPath);
    parser_->FreeBlob(byMemory);
  }
}

// One parser, many threads, the same answers as one thread.
TEST_F(RealAPKs, ManyThreadsShareOneParser) {
  std::vector<unsigned char> bytes = testpaths::ReadFile(RealFixture("two-signers.apk"));
  std::u16string wide = testpaths::Wide(RealFixture(SampleAPK()));
  auto keyOf = [](APKInfoBlob* blob) { return std::string(reinterpret_cast<const char*>(blob) + 16); };
  APKInfoBlob* blob = nullptr;
  ASSERT_TRUE(parser_->ParseBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &blob));
  const std::string memoryKey = keyOf(blob);
  parser_->FreeBlob(blob);
  ASSERT_TRUE(parser_->ParseFile(reinterpret_cast<const APKINFO_WCHAR*>(wide.c_str()), &blob));
  const std::string fileKey = keyOf(blob);
  parser_->FreeBlob(blob);

  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        APKInfoBlob* b = nullptr;
        if (!parser_->ParseBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &b) || keyOf(b) != memoryKey)
          ++mismatches[t];
        if (b) parser_->FreeBlob(b);
        b = nullptr;
        if (!parser_->ParseFile(reinterpret_cast<const APKINFO_WCHAR*>(wide.c_str()), &b) || keyOf(b) != fileKey)
          ++mismatches[t];
        if (b) parser_->FreeBlob(b);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

}  // namespace apkinfo
