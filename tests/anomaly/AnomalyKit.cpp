/*
 * Builds small APKs piece by piece, from DER certificates and PKCS#7 files up to a binary
 * manifest, a zip and a signing block, then scans them and compares the results. The default
 * PKCS7Shape pairs a certificate with a signer id of the same issuer and serial, PKCS7() wraps it,
 * and APK() stores it beside a manifest. ScanEveryWay takes the built bytes, compares four scans
 * and hands the memory run to ExpectOwnReadingKept for a fifth, restricted one. Disagreements
 * become gtest failures rather than return values, so the checks belong inside a running test.
 */
#include "AnomalyKit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/Bytes.h"
#include "support/TempFile.h"

namespace apkinfo {

namespace anomalykit {

using namespace der;

namespace {

const char kSHA256WithRSA[] = "1.2.840.113549.1.1.11";
const char kSHA256[] = "2.16.840.1.101.3.4.2.1";
const char kData[] = "1.2.840.113549.1.7.1";

// Certificate and IssuerAndSerial both build the issuer here from the same text, so the two
// encodings match byte for byte. Change "Anomaly CA" in one and the signer id no longer names the
// certificate.
Bytes Name(const std::string& cn) { return Seq({Set({Seq({OID("2.5.4.3"), UTF8String(cn)})})}); }

Bytes Algorithm(const char* oid) { return Seq({OID(oid), Null()}); }

// The text is copied unchecked, so callers pass it in UTCTime form already: two-digit year first,
// Z last.
Bytes Time(const std::string& text) {
  Bytes t(text.begin(), text.end());
  return Element(0x17, t);  // UTCTime
}

}  // namespace

Bytes Certificate(const std::string& subject, int64_t serial) {
  const Bytes key = Seq({Algorithm("1.2.840.113549.1.1.1"), Element(0x03, Hex("00 30 06 02 01 05 02 01 03"))});
  // X.509 counts versions from zero, so 2 means v3.
  const Bytes tbs = Seq({Ctx(0, {Integer(2)}), Integer(serial), Algorithm(kSHA256WithRSA), Name("Anomaly CA"),
                         Seq({Time("260101000000Z"), Time("360101000000Z")}), Name(subject), key});
  // The leading 00 of a BIT STRING counts its unused bits. The signature bytes are fixed, not
  // computed from tbs, so the fields above can change freely.
  return Seq({tbs, Algorithm(kSHA256WithRSA), Element(0x03, Hex("00 01 02 03 04"))});
}

Bytes IssuerAndSerial(int64_t serial) { return Seq({Name("Anomaly CA"), Integer(serial)}); }

Bytes ContentInfoContents(const PKCS7Shape& shape) {
  Bytes certs;
  // The certificates are joined with nothing between them, because the IMPLICIT tag below takes
  // the place of the SET's own tag.
  for (const Bytes& c : shape.certificates) certs.insert(certs.end(), c.begin(), c.end());
  Bytes signedData = Cat({Integer(1), Set({Algorithm(kSHA256)}), Seq({OID(kData)}),
                          Element(shape.certificatesTag, certs)});
  if (shape.signerInfos) {
    const Bytes signer = Seq({Integer(1), shape.signerId, Algorithm(kSHA256), shape.signerExtra,
                              Algorithm("1.2.840.113549.1.1.1"), OctetString(Hex("0a 0b 0c 0d"))});
    signedData = Cat({signedData, Set({signer})});
  }
  return Cat({OID(shape.contentType), Ctx(0, {Element(0x30, signedData)})});
}

Bytes PKCS7(const PKCS7Shape& shape) { return Element(0x30, ContentInfoContents(shape)); }

ByteVec Manifest(const ManifestEdit& edit, const ManifestPatch& patch) {
  using namespace axmltest;
  AXMLWriter w;
  // As aapt does: the mapped attribute names first, matching the map.
  w.Intern("versionCode");
  w.Intern("versionName");
  w.ResourceMap({kVersionCodeId, kVersionNameId});
  ManifestParts parts;
  parts.root = {w.IntAttr(kAndroidURI, "versionCode", 1), w.StringAttr(kAndroidURI, "versionName", "1.0"),
                w.StringAttr("", "package", "a.b")};
  // Runs after the default parts are filled in and before any node is written, so an edit can
  // replace a default as well as add to it.
  if (edit) edit(w, parts);
  w.StartNamespace("android", kAndroidURI);
  w.StartElement("manifest", parts.root);
  w.StartElement("application", parts.application);
  // An empty std::function throws when called, so both hooks are tested first.
  if (parts.insideApplication) parts.insideApplication(w);
  w.EndElement("application");
  w.EndElement("manifest");
  w.EndNamespace("android", kAndroidURI);
  if (parts.atEnd) parts.atEnd(w);
  std::vector<uint8_t> doc = w.Build();
  // Works on the finished bytes and nothing is rebuilt afterwards, so a patch that changes lengths
  // must also adjust the sizes that depend on them.
  if (patch) patch(w, doc);
  return doc;
}

ziptest::ZipWriter APK(const ByteVec& manifest, const ByteVec& signature) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", manifest);
  w.Add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nCreated-By: anomaly tests\r\n\r\n");
  w.Add("META-INF/CERT.SF", "Signature-Version: 1.0\r\nCreated-By: anomaly tests\r\n\r\n");
  // Keep this entry last: WithoutV1 in the block tests drops the signature file with pop_back.
  w.Add("META-INF/CERT.RSA", signature);
  return w;
}

ByteVec SigningBlockBytes(const std::vector<std::pair<uint32_t, ByteVec>>& pairs) {
  // Writes the low byte first whatever the host's byte order, as the signing block format
  // requires.
  auto put64 = [](ByteVec& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  ByteVec body;
  for (const auto& p : pairs) {
    // A pair's length covers its 4-byte id and the value, but not the length field itself: a
    // 10-byte value gives 14.
    put64(body, p.second.size() + 4);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(p.first >> (8 * i)));
    body.insert(body.end(), p.second.begin(), p.second.end());
  }
  // Counts the pairs, the second size field (8) and the magic (16), but not the first size field.
  // One pair with a 10-byte value makes a 22-byte body, so size is 46 and the whole block 54
  // bytes.
  const uint64_t size = body.size() + 8 + 16;
  ByteVec block;
  put64(block, size);
  block.insert(block.end(), body.begin(), body.end());
  put64(block, size);
  const std::string magic = "APK Sig Block 42";
  block.insert(block.end(), magic.begin(), magic.end());
  return block;
}

namespace {

void ExpectSame(const Run& a, const Run& b, const std::string& what, const char* how) {
  EXPECT_EQ(a.ok, b.ok) << what << ": " << how;
  EXPECT_EQ(a.status, b.status) << what << ": " << how;
  // Stops before the loop could index past the shorter list. ASSERT leaves only this helper, so
  // the caller carries on with its other checks.
  ASSERT_EQ(a.records.size(), b.records.size()) << what << ": " << how;
  for (size_t i = 0; i < a.records.size(); ++i) {
    EXPECT_EQ(a.records[i].key, b.records[i].key) << what << ": " << how;
    EXPECT_EQ(a.records[i].packageName, b.records[i].packageName) << what << ": " << how;
    EXPECT_EQ(a.records[i].versionCode, b.records[i].versionCode) << what << ": " << how;
    EXPECT_EQ(a.records[i].certDigest, b.records[i].certDigest) << what << ": " << how;
  }
}

// Compares position by position, so the same anomalies in another order count as different.
bool SameAnomalies(const std::vector<Anomaly>& a, const std::vector<Anomaly>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].code != b[i].code || a[i].where != b[i].where || a[i].detail != b[i].detail) return false;
  return true;
}

}  // namespace

void ExpectOwnReadingKept(const ByteVec& bytes, const Run& scan, const std::vector<Anomaly>& anomalies,
                          const std::string& what) {
  Run own;
  // Starts from the entry the scan's list held before scanning, so both lists line up index by
  // index. The caller must therefore have put one record in first; with a list that began empty,
  // the own reading would come out one record longer.
  own.records = {scan.records.empty() ? APKInfo() : scan.records[0]};
  own.ok = ScanBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), own.records, OwnReadingOnly(), &own.status);
  // Once the own reading succeeds, no other reading may alter the outcome, so result, status and
  // records must all match.
  if (own.ok) {
    ExpectSame(scan, own, what, "the scan and its own reading alone");
    return;
  }
  bool used = false, block = false, split = false;
  for (const Anomaly& a : anomalies) {
    used = used || a.code == "apk.android-reading-used";
    block = block || a.code == "apk.signing-block-used";
    split = split || a.code == "apk.split-package-used";
  }
  if (scan.ok) {
    EXPECT_TRUE(used || block || split)
        << what << ": records where the scan's own reading fails, and no anomaly says why";
    // The block's signers stand in only for signature files neither reading
    // found, a container's inner APKs only for a manifest of its own.
    if (block) EXPECT_EQ(own.status, ScanStatus::kNoSignature) << what;
    if (split) EXPECT_EQ(own.status, ScanStatus::kNoManifest) << what;
  } else {
    // A failed scan must give the own reading's status and must not claim that another source
    // supplied records.
    EXPECT_EQ(scan.status, own.status) << what << ": the scan fails otherwise than its own reading";
    EXPECT_FALSE(used) << what;
    EXPECT_FALSE(block) << what;
    EXPECT_FALSE(split) << what;
  }
}

Scanned ScanEveryWay(const ByteVec& bytes, const std::string& what) {
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  // Records already in the list stay: the scan only appends.
  const APKInfo earlier{"k", "p", "v", "d"};
  Run memory, memoryQuiet, file, fileQuiet;
  Diagnostics memoryDiag, fileDiag;
  memory.records = memoryQuiet.records = file.records = fileQuiet.records = {earlier};
  memory.ok = ScanBuffer(bytes.data(), size, memory.records, {&memoryDiag}, &memory.status);
  memoryQuiet.ok = ScanBuffer(bytes.data(), size, memoryQuiet.records, {}, &memoryQuiet.status);
  TempFile temp(bytes, ".apk");
  const WCHAR* path = reinterpret_cast<const WCHAR*>(temp.WidePath().c_str());
  file.ok = ScanFile(path, file.records, {&fileDiag}, &file.status);
  fileQuiet.ok = ScanFile(path, fileQuiet.records, {}, &fileQuiet.status);
  // Three comparisons link all four runs: quiet memory to memory, memory to file, file to quiet
  // file.
  ExpectSame(memory, memoryQuiet, what, "memory scan with and without a sink");
  ExpectSame(file, fileQuiet, what, "file scan with and without a sink");
  ExpectSame(memory, file, what, "memory and file scans");
  // Only the two runs with a sink have anomalies to compare.
  EXPECT_TRUE(SameAnomalies(memoryDiag.Items(), fileDiag.Items()))
      << what << ": memory and file scans report differently\nmemory:\n"
      << Listing(memoryDiag.Items()) << "file:\n"
      << Listing(fileDiag.Items());

  ExpectOwnReadingKept(bytes, memory, memoryDiag.Items(), what);

  Scanned s;
  s.ok = memory.ok;
  s.status = memory.status;
  // Drops the earlier record, so callers see just what this scan added; a failed scan that added
  // nothing gives an empty list.
  s.records.assign(memory.records.begin() + 1, memory.records.end());
  s.anomalies = memoryDiag.Items();
  return s;
}

// Repeats collapse and report order is lost, so this tells which codes occurred, not how often.
std::set<std::string> Codes(const std::vector<Anomaly>& anomalies) {
  std::set<std::string> codes;
  for (const Anomaly& a : anomalies) codes.insert(a.code);
  return codes;
}

std::string Listing(const std::vector<Anomaly>& anomalies) {
  std::ostringstream out;
  for (const Anomaly& a : anomalies) out << "  " << a.code << " at " << a.where << ": " << a.detail << "\n";
  return out.str();
}

}  // namespace anomalykit

}  // namespace apkinfo
