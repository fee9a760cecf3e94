// The APK scan: opens an archive (by path or in memory), walks its items once,
// keeps the manifest and every META-INF/*.RSA|*.DSA signature file, reads the
// package name and version code, digests each signature file's first
// certificate and appends one keyed record per usable signature file.
#ifndef APKINFO_PARSER_SCAN_H
#define APKINFO_PARSER_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "common/Diagnostics.h"
#include "common/APKInfo.h"
#include "platform/win32.h"

namespace apkinfo {

class FileOpener;
class APKArchive;
struct KnownItems;
struct ZipHandle;

// Why a scan gave no blob; kOk when it gave records.
enum class ScanStatus {
  kOk,
  kCannotOpen,         // the file cannot be opened
  kNotZip,             // no readable zip directory
  kDamagedArchive,     // the first item cannot be described
  kManifestTooLarge,   // manifest declared above 1 MiB
  kSignatureTooLarge,  // a signature file declared above 64 KiB
  kNoManifest,
  kNoSignature,
  kManifestFields,     // package name or version code not found
  kNoDigest,           // the scan succeeded but no signature file gave a digest
  // Later additions, after the first values, which stored results carry.
  kNotRegularFile,     // a pipe, socket or character device: never read
  kTooLarge,           // a file past 2 GiB, whose end cannot be reached
  kOutOfMemory,        // memory ran out while this input was read (others go on)
  kCannotRead,         // a caller's buffer could not be read whole (a mapped file that shrank)
};

// A few words for a status, e.g. "not a zip archive".
const char* ScanStatusText(ScanStatus status);

// How a scan runs: every choice a caller makes, in one place.
struct ScanOptions {
  // The anomaly sink (null: no report, and nothing done for one).
  Diagnostics* diag = nullptr;
  // At most that many records are appended (the first ones): a caller that
  // needs only the first passes 1, so that an archive of 10,000 signature
  // files sharing a long package name costs one record's memory.
  size_t recordLimit = SIZE_MAX;
  // When given, the list is one of distinct records: a record equal to one
  // this scan has appended is not appended again, and (*repeats)[k] counts
  // how often the k-th record appended by this scan occurred. recordLimit
  // then bounds the distinct records.
  std::vector<uint32_t>* repeats = nullptr;
  // The opener a file is read through, the module's own when null.
  FileOpener* files = nullptr;
  // Android's reading after the scan's own: kReuse takes what the scan
  // extracted whole instead of extracting it again; kReread extracts every
  // item afresh and kOff leaves it out (the scan's own reading alone, so
  // without its records where that reading fails, and without comparing):
  // both for tests that show the reuse and the fallback change nothing else.
  enum class AndroidReading { kReuse, kReread, kOff };
  AndroidReading android = AndroidReading::kReuse;
  // ScanFile calls it with the open archive once the scan and Android's
  // reading are over, before the archive closes (not when it did not open):
  // a caller that reads more of the package reads it there (ArchiveSource),
  // through what the scan has read, instead of opening the file again.
  // known: what the scan extracted whole (null when it kept nothing: no
  // sink), for that caller to take instead of extracting it again; opened:
  // Android's view of the archive when Android's reading opened it through
  // the scan's source (null otherwise), for that caller to read in.
  std::function<void(ZipHandle* archive, const KnownItems* known, APKArchive* opened)> whileOpen;
};

// The manifest item the scan takes from an open archive: the last item
// named AndroidManifest.xml (ASCII letters in any case) among the first
// scanlimits::kItems, damaged items passed over. kOk with its index and
// declared size; kDamagedArchive when the first item cannot be described,
// kManifestTooLarge when a manifest item is declared above
// scanlimits::kManifestBytes, kNoManifest. What the scan's own reading
// chooses in its walk, for readings that want the manifest alone.
ScanStatus ChooseManifest(ZipHandle* archive, int32_t* index, uint32_t* declared);

// The options of a scan by the scan's own reading alone, and of one whose
// Android's reading extracts every item afresh.
inline ScanOptions OwnReadingOnly(Diagnostics* diag = nullptr) {
  ScanOptions options;
  options.diag = diag;
  options.android = ScanOptions::AndroidReading::kOff;
  return options;
}
inline ScanOptions Rereading(Diagnostics* diag) {
  ScanOptions options;
  options.diag = diag;
  options.android = ScanOptions::AndroidReading::kReread;
  return options;
}

// Scans the archive at path (null: fails as kCannotOpen). True when the walk
// succeeded (records may then still be empty: status kNoDigest); on false
// the list is unchanged. Records are appended in item order. status, when
// given, receives the reason.
bool ScanFile(const WCHAR* path, std::vector<APKInfo>& records, const ScanOptions& options = {},
              ScanStatus* status = nullptr);

// The same over size bytes at data, which are only read, only during the call.
bool ScanBuffer(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, const ScanOptions& options = {},
                ScanStatus* status = nullptr);

}  // namespace apkinfo

#endif
