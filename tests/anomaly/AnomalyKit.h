// Crafted APKs for the anomaly tests: a small sound APK (a manifest laid out
// as aapt lays one out, MANIFEST.MF, CERT.SF and a PKCS#7 signature file of
// our own whose one certificate is the signer's), with every part open to
// change, and a scan that runs with and without a sink, from memory and from
// a file, and checks that the four agree on every result.
#ifndef APKINFO_TESTS_ANOMALY_ANOMALYKIT_H
#define APKINFO_TESTS_ANOMALY_ANOMALYKIT_H

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "common/APKInfo.h"
#include "parser/Scan.h"
#include "support/AXMLWriter.h"
#include "support/DERWriter.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace anomalykit {

using ziptest::ByteVec;

// Signature files.

// A certificate: tbsCertificate {[0] version, serial, algorithm, issuer
// "Anomaly CA", validity, subject, key}, algorithm, signature value.
der::Bytes Certificate(const std::string& subject, int64_t serial);
// The SignerInfo's issuerAndSerialNumber naming the certificate of serial.
der::Bytes IssuerAndSerial(int64_t serial);

struct PKCS7Shape {
  std::string contentType = "1.2.840.113549.1.7.2";  // signedData
  std::vector<der::Bytes> certificates = {Certificate("Signer", 7)};
  uint8_t certificatesTag = 0xA0;  // [0] IMPLICIT
  bool signerInfos = true;         // false: SignedData ends after the certificates
  der::Bytes signerId = IssuerAndSerial(7);
  der::Bytes signerExtra;  // written in the SignerInfo after its digestAlgorithm
};

// The contents of the ContentInfo SEQUENCE (its type and [0] SignedData).
der::Bytes ContentInfoContents(const PKCS7Shape& shape = PKCS7Shape());
// The whole signature file: SEQUENCE, minimal length, those contents.
der::Bytes PKCS7(const PKCS7Shape& shape = PKCS7Shape());

// Manifests.

// What the manifest holds; Manifest() lays it out as aapt does: the
// resource map, the android namespace, <manifest> with the root attributes,
// <application> with its attributes and inner nodes, the end tags.
struct ManifestParts {
  std::vector<axmltest::Attr> root;         // filled with versionCode 1, versionName "1.0", package a.b
  std::vector<axmltest::Attr> application;  // none
  std::function<void(axmltest::AXMLWriter&)> insideApplication;
  std::function<void(axmltest::AXMLWriter&)> atEnd;  // after the end of the namespace
};

// edit may change the writer's pool, map and document layouts and the parts;
// patch may change the built bytes (node offsets are in w.nodes()).
using ManifestEdit = std::function<void(axmltest::AXMLWriter& w, ManifestParts& parts)>;
using ManifestPatch = std::function<void(const axmltest::AXMLWriter& w, std::vector<uint8_t>& doc)>;
ByteVec Manifest(const ManifestEdit& edit = nullptr, const ManifestPatch& patch = nullptr);

// Archives.

// Items: 0 AndroidManifest.xml, 1 META-INF/MANIFEST.MF, 2 META-INF/CERT.SF,
// 3 META-INF/CERT.RSA (all deflated).
ziptest::ZipWriter APK(const ByteVec& manifest = Manifest(), const ByteVec& signature = PKCS7());

// An APK signing block as apksigner writes one: size, pairs (id, value),
// size, "APK Sig Block 42".
ByteVec SigningBlockBytes(const std::vector<std::pair<uint32_t, ByteVec>>& pairs);

// Scanning.

struct Scanned {
  bool ok = false;
  ScanStatus status = ScanStatus::kOk;
  std::vector<APKInfo> records;
  std::vector<Anomaly> anomalies;  // from the scan with a sink
};

// Scans bytes from memory and from a file, each with and without a sink;
// fails the calling test (naming what) when the four disagree on the
// result, the status or any record, or when memory and file disagree on the
// anomalies. Answers the memory scan.
Scanned ScanEveryWay(const ByteVec& bytes, const std::string& what);

// Where the scan's own reading alone (OwnReadingOnly) yields records,
// the scan's are those, byte for byte; where it fails, the scan either fails
// the same way or has records from Android's reading and says so.
struct Run {
  bool ok = false;
  ScanStatus status = ScanStatus::kOk;
  std::vector<APKInfo> records;  // what the list held before, then the scan's
};
void ExpectOwnReadingKept(const ByteVec& bytes, const Run& scan, const std::vector<Anomaly>& anomalies,
                          const std::string& what);

// The distinct codes of a report.
std::set<std::string> Codes(const std::vector<Anomaly>& anomalies);

// The codes the crafted signing rows (SigningRows.cpp) report.
std::set<std::string> SigningRowCodes();

// "code at where: detail" lines, for failure messages.
std::string Listing(const std::vector<Anomaly>& anomalies);

}  // namespace anomalykit

}  // namespace apkinfo

#endif
