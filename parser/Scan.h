// The APK scan: opens an archive (by path or in memory), walks its items once,
// keeps the manifest and every META-INF/*.RSA|*.DSA signature file, reads the
// package name and version code, digests each signature file's first
// certificate and appends one keyed record per usable signature file.
#ifndef APKINFO_PARSER_SCAN_H
#define APKINFO_PARSER_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "common/Diagnostics.h"
#include "common/APKInfo.h"
#include "platform/win32.h"

class FileOpener;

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
};

// A few words for a status, e.g. "not a zip archive".
const char* ScanStatusText(ScanStatus status);

// Scans the archive at path (null: fails as kCannotOpen). True when the walk succeeded (records may then
// still be empty: status kNoDigest); on false the list is unchanged. Records
// are appended in item order. status, when given, receives the reason.
// recordLimit: at most that many records are appended (the first ones); a
// caller that needs only the first passes 1, so that an archive of 10,000
// signature files sharing a long package name costs one record's memory.
// files: the opener the file is read through, the module's own when null.
// repeats, when given, makes the list one of distinct records: a record equal
// to one this scan has appended is not appended again, and (*repeats)[k]
// counts how often the k-th record appended by this scan occurred (10,000
// signature entries sharing one certificate and a long package name then
// cost one record). recordLimit then bounds the distinct records.
bool ScanFile(const WCHAR* path, std::vector<APKInfo>& records, Diagnostics* diag = nullptr,
              ScanStatus* status = nullptr, size_t recordLimit = SIZE_MAX, FileOpener* files = nullptr,
              std::vector<uint32_t>* repeats = nullptr);

// The same over size bytes at data, which are only read, only during the call.
bool ScanBuffer(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records,
                Diagnostics* diag = nullptr, ScanStatus* status = nullptr, size_t recordLimit = SIZE_MAX,
                std::vector<uint32_t>* repeats = nullptr);

// ScanBuffer with Android's reading extracting every item afresh, taking
// nothing the scan's own reading extracted: for tests that show the reuse
// changes no record and no report.
bool ScanBufferRereading(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, Diagnostics* diag,
                         ScanStatus* status = nullptr);

// The scan's own reading alone, without Android's reading after it (so
// without its records where that reading fails, and without comparing):
// for tests that show the records of every input it reads unchanged.
bool ScanBufferOwnReading(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records,
                          ScanStatus* status = nullptr);

#endif
