// One summary per package, as analysts read one (the facts `aapt dump
// badging` prints, and the file's identity): built from Android's reading
// (android/: the archive by Android's rules, the manifest tree, the resource
// table) and the signing view, with every resource reference resolved for a
// device of no particular kind and, where a summary needs them, per locale
// and density. What `apkinfo info` prints, what the C API adds on request and
// what Python's apkinfo.info() returns.
#ifndef APKINFO_API_PACKAGESUMMARY_H
#define APKINFO_API_PACKAGESUMMARY_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "android/APKArchive.h"
#include "common/Status.h"

namespace apkinfo {

class ByteSource;
struct ZipHandle;

struct SummaryOptions {
  bool verify = false;   // the signers' verdict (reads every entry)
  bool digests = false;  // MD5, SHA-1 and SHA-256 of the whole file (one more read of it)
  // Only the identity (package, versions, SDK levels): no signing view, no
  // resource table unless the version name is a reference.
  bool identityOnly = false;
  unsigned verifyThreads = 0;  // as SigningOptions::threads
  // Judge the signatures at this minimum SDK (0: the manifest's): a split
  // carries no uses-sdk and installs at its base's.
  int signingMinSDK = 0;
};

// One APK of a split package (a container's inner APK): what it is and who
// signed it, its signatures judged at the base's minimum SDK.
struct SplitAPKSummary {
  std::string name;                  // its entry's name in the container
  std::optional<std::string> split;  // none for the base
  std::string kind;                  // "base", "language", "density", "abi", "config", "feature"
  std::string serves;                // the language, density, ABI or feature; empty for the base
  uint64_t size = 0;
  bool stored = false;               // read in place
  std::string package;
  std::optional<int64_t> versionCode;
  std::vector<std::string> signers;  // SHA-256 of the certificates Android takes
  std::string verdict;               // as PackageSummary::verdict; empty when it could not be read
  // What it serves by its content: its resource table's locales ("" for the
  // default) and densities, the ABIs of its native code.
  std::vector<std::string> locales;
  std::vector<uint16_t> densities;
  std::vector<std::string> nativeABIs;
  Status read;                       // Ok when it reads as an APK; otherwise why not
};

// A finding about a split package: its code (split.*), the APK it concerns
// (empty: the whole), what is wrong.
struct SplitPackageFinding {
  std::string code, apk, detail;
};

// A container read as one package: the summary is the base's, this says
// what the container holds and whether the set installs.
struct SplitPackageSummary {
  std::string format;  // "apks", "xapk", "apkm", "zip"
  std::string metadataFile;  // "toc.pb", "manifest.json", "info.json"; empty: none
  // What the metadata names (empty where it names nothing), and why it does
  // not read (Ok when it does).
  std::string metadataPackage, metadataVersionCode;
  Status metadataRead;
  std::vector<std::string> metadataAPKs;
  std::string base;          // the base's entry name; empty when there is none
  std::vector<SplitAPKSummary> apks;  // every inner APK, in entry order
  std::vector<std::string> notOpened;  // containers inside the container
  // "verified" only when every APK verifies and the set is consistent;
  // "failed" when the set is not or an APK fails; otherwise "not verified".
  std::string verdict;
  std::vector<SplitPackageFinding> problems;  // what Android refuses at install
  std::vector<SplitPackageFinding> notes;     // the metadata disagreeing with the APKs, names
};

// Resource tables read at most; a larger one is left unread (its references
// stay unresolved, and problems says so).
constexpr uint32_t kMaxResourceTable = 64u << 20;

struct PackageSummary {
  // Set when no package can be read (not a zip archive, no manifest Android
  // reads), in the words of common/Failure.h; only path, fileSize and digests
  // are then set. errorDetail: the reader's own explanation, when it has one.
  std::string error;
  std::string errorDetail;
  std::string package;
  std::optional<std::string> split;  // a split's name ("config.fr"); none for a base package
  std::optional<int64_t> versionCode;  // with versionCodeMajor in the high 32 bits
  std::optional<std::string> versionName;
  std::optional<std::string> label;          // resolved for the default locale
  std::map<std::string, std::string> labels;  // locale ("fr", "fr-CA") -> label, where the label has a value of its own
  std::optional<std::string> icon;            // the path a medium-density device takes
  std::map<uint16_t, std::string> icons;      // density -> path, for each density of the table
  int32_t minSDK = 1;
  int32_t targetSDK = 1;  // the minimum when the manifest gives none, as Android takes it
  std::optional<int32_t> maxSDK;
  struct Permission {
    std::string name;
    std::optional<int32_t> maxSDK;
    bool sdk23 = false;  // <uses-permission-sdk-23>
  };
  std::vector<Permission> usesPermissions;
  struct Declared {
    std::string name;
    std::optional<std::string> protectionLevel;  // "signature|privileged"
  };
  std::vector<Declared> permissions;
  struct Feature {
    std::string name;  // empty for a feature that gives only glEsVersion
    bool required = true;
    std::optional<uint32_t> glEsVersion;  // 0x00020000 for OpenGL ES 2.0
  };
  std::vector<Feature> usesFeatures;
  struct Library {
    std::string name;
    bool required = true;
  };
  std::vector<Library> usesLibraries;
  nlohmann::ordered_json components = nlohmann::ordered_json::array();  // as manifest --json gives them
  struct Launchable {
    std::string name;
    std::optional<std::string> label;  // the activity's own
  };
  std::optional<Launchable> launchableActivity;
  bool debuggable = false;
  std::vector<std::string> nativeABIs;  // from lib/<abi>/, sorted
  uint32_t dexCount = 0;                // classes.dex, classes2.dex, ... in a row
  std::vector<std::string> locales;     // of the resource table, "" for the default first
  std::vector<uint16_t> densities;      // of the resource table, sorted
  // The signing view: schemes present, the signers Android takes (their
  // certificates' SHA-256) and, with verify, the verdict.
  std::vector<std::string> schemes;  // "v1", "v2", "v3", "v3.1"
  std::vector<std::string> signers;
  std::string verdict;  // "verified", "failed", "unsigned", "not verified"
  // The source stamp: its signer's certificate SHA-256 and, with verify,
  // "verified" or "failed"; empty when the package has no stamp.
  std::string stampSigner, stampVerdict;
  // Set when the file is a split-package container: the rest is its base's.
  std::optional<SplitPackageSummary> splitPackage;
  uint64_t fileSize = 0;
  std::optional<std::string> md5, sha1, sha256;  // with SummaryOptions::digests
  // What could not be resolved or read, each a few words ("label: no value
  // for 0x7f080000"); the summary is sound without them.
  std::vector<std::string> problems;
};

// What a scan that has read the same bytes hands a summary of them, so that
// nothing is read or decoded twice; the summary is the same without any of it.
struct ScannedArchive {
  ZipHandle* walked = nullptr;            // the scan's open archive: its entries (APKArchive::Open)
  APKArchive* opened = nullptr;  // Android's view the scan opened over the same source, when it did
  KnownBytes manifest;           // the manifest's bytes it extracted (ExtractManifest)
};

// The summary of the package in source (read only during the call).
PackageSummary SummarizeSource(ByteSource& source, const SummaryOptions& options, const ScannedArchive& scanned = {});

// The summary of the file at path (ANSI code-page bytes, UTF-8 on POSIX).
// A path that cannot be opened gives error "cannot open".
PackageSummary SummarizeFile(const std::string& path, const SummaryOptions& options);

// The summary as one JSON object (schemas/info.schema.json): format, path
// (null: none), then "ok" and "error" or the package's fields. Every string
// is UTF-8.
nlohmann::ordered_json SummaryJSON(const PackageSummary& summary, const std::string* path);

// The identity alone ("package", "versionCode", "versionName",
// "minSdkVersion", "targetSdkVersion"), as scan --json carries it under
// "apk"; null when no package could be read.
nlohmann::ordered_json IdentityJSON(const PackageSummary& summary);

}  // namespace apkinfo

#endif
