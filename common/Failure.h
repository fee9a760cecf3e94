// Why an input gave no result, in the words every command, the C API and the
// Python package use for it: one vocabulary, so that the same file fails with
// the same words in scan, signers, manifest and info. docs/json.md lists them
// (the table "Failures"), schemas/scan.schema.json holds them as the values of
// "error", and the test json.vocabulary keeps the three the same. A reader's
// own explanation, where there is one, goes beside the words (an anomaly, a
// detail), never in their place.
#ifndef APKINFO_COMMON_FAILURE_H
#define APKINFO_COMMON_FAILURE_H

namespace apkinfo {

namespace failure {

inline constexpr char kCannotOpen[] = "cannot open";              // no such file, no permission
inline constexpr char kCannotRead[] = "cannot read";              // opened, but its bytes do not read
inline constexpr char kNotRegularFile[] = "not a regular file";   // a FIFO, socket or device: never opened
inline constexpr char kIsDirectory[] = "is a directory (use -r)";  // a directory given without -r
inline constexpr char kTooLarge[] = "too large (more than 2 GiB)";
inline constexpr char kNotZip[] = "not a zip archive";            // no zip end record or directory that reads
inline constexpr char kDamagedArchive[] = "damaged archive";      // the first item cannot be described
inline constexpr char kManifestTooLarge[] = "manifest too large";
inline constexpr char kSignatureTooLarge[] = "signature file too large";
inline constexpr char kNoManifest[] = "no manifest";
inline constexpr char kDamagedManifest[] = "damaged manifest";    // the manifest's binary XML does not read
inline constexpr char kNoSignature[] = "no signature file";
inline constexpr char kManifestFields[] = "manifest fields not found";
inline constexpr char kNoDigest[] = "no certificate digest";
inline constexpr char kOutOfMemory[] = "out of memory";          // this input alone: the run goes on with the others
inline constexpr char kNameTooLong[] = "name too long (more than 4095 bytes)";  // a listed path past PATH_MAX

}  // namespace failure

}  // namespace apkinfo

#endif
