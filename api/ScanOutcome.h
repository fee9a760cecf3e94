// One scan as the module's users see it (the tool, the C API, the Python
// package): the outcome of the internal scan of a path or a buffer, with the
// reason for a failure and, on request, the anomaly report and the signing
// view (signers, schemes, verdict).
#ifndef APKINFO_API_SCANOUTCOME_H
#define APKINFO_API_SCANOUTCOME_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "api/PackageSummary.h"
#include "common/Diagnostics.h"
#include "common/APKInfo.h"
#include "parser/RecordSet.h"
#include "parser/Scan.h"
#include "signing/APKSigning.h"

namespace apkinfo {

// ok is exactly what ParseFile (ParseBuffer) would answer: the scan succeeded
// and gave at least one record. When ok is false, records is empty and status
// is never kOk (a walk that gave no digest is kNoDigest).
struct ScanOutcome {
  bool ok = false;
  ScanStatus status = ScanStatus::kCannotOpen;
  std::vector<APKInfo> records;
  std::vector<Anomaly> anomalies;  // the malformations met, when asked for
  std::optional<SigningReport> signers;  // the signing view, when asked for
  std::vector<uint32_t> repeats;   // with distinct: how often each record occurred
  std::optional<PackageSummary> apk;  // the package's identity (SummaryOptions::identityOnly), when asked for
  std::optional<PackageSummary> summary;  // the whole summary, when asked for (the C API)
};

// How many signature files gave the i-th record: 1 unless counted.
inline uint32_t Repeats(const ScanOutcome& s, size_t i) { return RecordRepeats(s.repeats, i); }

// Scans the file at path (ANSI code-page bytes, UTF-8 on POSIX).
// recordLimit: keep only that many records (the first ones), as a caller
// that needs only the blob does. withAnomalies: the scan runs with a sink and
// fills anomalies; the records are the same either way. distinct: a record
// equal to an earlier one is counted in repeats instead of listed again, so
// that 10,000 signature entries of one certificate are one record. A path
// that is not a regular file (a FIFO, a socket, a device, /dev/stdin on a
// pipe) fails as kNotRegularFile without being opened. withIdentity: apk is
// the package's identity (as AddIdentity gives it), read from the archive
// the scan opened through what it has read; it stays empty when the scan
// could not open the archive (or memory ran out reading it), for
// AddIdentity to read the file itself.
ScanOutcome ScanPath(const std::string& path, size_t recordLimit = SIZE_MAX, bool withAnomalies = false,
                     bool distinct = false, bool withIdentity = false);

// The same over size bytes at data, only read and only during the call. A
// buffer of 4 GiB or more cannot be scanned (kCannotOpen).
ScanOutcome ScanMemory(const uint8_t* data, size_t size, bool withAnomalies = false);

// Adds the package's identity as Android reads it (outcome.apk: package,
// versions, SDK levels), failed scans included, to the scan of the file at
// path or of size bytes at data: what every scan JSON object carries. An
// identity the scan already gave (withIdentity) is kept.
void AddIdentity(ScanOutcome& outcome, const std::string& path);
void AddIdentity(ScanOutcome& outcome, const uint8_t* data, size_t size);

// The signing report of the file at path (verify: every signature checked,
// which reads every entry); its anomalies (sign.*) are appended to anomalies
// when given. threads: what verification may use (SigningOptions;
// a caller reading several files at once gives 1).
SigningReport SigningOfFile(const std::string& path, bool verify, std::vector<Anomaly>* anomalies,
                                     unsigned threads = 0);

// The same with every signing option (a v4 signature named, a minimum SDK
// given for a split).
SigningReport SigningOfFile(const std::string& path, const SigningOptions& options,
                                     std::vector<Anomaly>* anomalies);

// The same for an APK of size bytes at data, only read during the call.
SigningReport SigningOfMemory(const uint8_t* data, size_t size, bool verify,
                                       std::vector<Anomaly>* anomalies);

// Every text of the outcome (the records' fields, the anomalies' places and
// details) as valid UTF-8, as the C API and the Python package hand them out;
// on POSIX this only replaces bytes that are not UTF-8.
void ConvertToUTF8(ScanOutcome& outcome);

// The text of a failed scan's status ("not a zip archive"), as the JSON
// object and the tool's text print it.
const char* FailureText(const ScanOutcome& outcome);

}  // namespace apkinfo

#endif
