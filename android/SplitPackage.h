// A split package as Android installs it: a base APK and its splits, given as
// a container (a zip whose entries are APKs and that has no manifest of its
// own: bundletool's .apks, the .xapk and .apkm of app stores, a plain zip) or
// as an install set (the APK files of one session). Each inner APK is read by
// the same Android view as a file: in place where the container stores it,
// inflated where it is deflated, within a budget proportional to the
// container. Containers within the container are named, never opened. Then
// the checks PackageManager makes of a session: one base; the same package,
// versionCode and signing certificates in every APK; no two splits of one
// name; the splits the base requires present. Portable: no libcrypto, the
// certificates compared as the signing block stores them (as the v1
// signature files store them when no APK of the pair has a block signer).
#ifndef APKINFO_ANDROID_SPLITPACKAGE_H
#define APKINFO_ANDROID_SPLITPACKAGE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "common/ByteSource.h"
#include "common/Status.h"

namespace apkinfo {

// size bytes of another source from offset: an inner APK read in place. The
// base source must outlive it.
class SliceSource : public ByteSource {
 public:
  SliceSource(ByteSource* base, uint64_t offset, uint64_t size) : base_(base), offset_(offset), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    return base_->ReadAt(offset_ + offset, out, n);
  }
  const uint8_t* Data() const override {
    const uint8_t* all = base_->Data();
    return all != nullptr ? all + offset_ : nullptr;
  }

 private:
  ByteSource* base_;
  uint64_t offset_, size_;
};

enum class SplitKind { kBase, kLanguage, kDensity, kABI, kConfig, kFeature };
const char* SplitKindText(SplitKind kind);  // "base", "language", "density", "abi", "config", "feature"

// One APK of the package.
struct InnerAPK {
  std::string name;            // its entry's name in the container, or the file's path in a set
  size_t entry = SIZE_MAX;     // its index among the container's entries
  uint64_t size = 0;           // its bytes
  bool stored = false;         // read in place (a container's stored entry, or a file)
  bool unsafeName = false;     // a name with a ".." part, a leading '/' or a '\\': never a path to write to
  bool isContainer = false;    // a container itself: named among the package's notOpened, never opened
  Status read;                 // Ok when it reads as an APK; otherwise why not, and nothing below is set
  std::string package, versionCode, versionName;
  std::string split;           // the manifest's split attribute; empty for the base
  std::string configForSplit;  // the feature split a configuration split serves
  bool isFeatureSplit = false;
  bool isSplitRequired = false;
  std::vector<std::string> requiredSplitTypes, splitTypes;
  bool hasMinSDK = false;      // it carries <uses-sdk>
  int32_t minSDK = 1;
  SplitKind kind = SplitKind::kBase;
  std::string serves;          // the language, density, ABI or feature it is for
  // The first certificate of each v3 signer (v2's when the APK has no v3),
  // as stored; empty when the APK has no signing block signer.
  std::vector<std::string> certificates;
  // When it has no signing block signer: the first certificate of each v1
  // signature file (META-INF/*.RSA, *.DSA, *.EC), by name; empty otherwise.
  std::vector<std::string> v1Certificates;
};

// The metadata a container carries besides the APKs.
struct ContainerMetadata {
  std::string file;                // "toc.pb", "manifest.json", "info.json"; empty: none
  std::string package, versionCode;  // as it names them; empty when it does not
  std::vector<std::string> apks;   // the APK entries it names
  Status read;                     // Ok when it reads (or there is none); otherwise why not
};

// A finding about the package: code (split.*), the APK it concerns (its name,
// empty for the whole), what is wrong.
struct SplitFinding {
  std::string code;
  std::string apk;
  std::string detail;
};

struct SplitPackage {
  std::string format;  // "apks", "xapk", "apkm", "zip" or "set"
  ContainerMetadata metadata;
  std::vector<InnerAPK> apks;
  std::vector<std::string> notOpened;  // containers inside the container, by name
  int base = -1;                       // index into apks
  std::vector<SplitFinding> problems;  // what Android refuses at install; empty: consistent
  std::vector<SplitFinding> notes;     // the metadata disagreeing with the APKs (which win)
  const InnerAPK* Base() const { return base >= 0 ? &apks[static_cast<size_t>(base)] : nullptr; }
};

// The bounds of a container's reading.
struct SplitLimits {
  size_t maxAPKs = 1000;                 // inner APKs read; the rest are a problem
  uint64_t inflateFactor = 2;            // deflated inner APKs inflate to at most this times the container
  uint64_t inflateAllowance = 1u << 20;  // ... plus this
  uint32_t maxManifest = 8u << 20;
  uint32_t maxMetadata = 1u << 20;
  uint32_t maxSignatureFile = 64u << 10;  // a v1 signature file read for its certificate
  size_t maxV1SignatureFiles = 10;        // per APK, as Android reads at most ten v1 signers
};

// True when archive is a container: no AndroidManifest.xml of its own and
// an entry whose name ends in ".apk".
bool IsContainer(const APKArchive& archive);

// Reads one APK's manifest fields and block signers into apk (name, entry,
// size and stored as the caller set them); read says why when it is no APK.
void ReadInnerAPK(ByteSource& source, const SplitLimits& limits, InnerAPK* apk);

// A container read: the package, and each inner APK's bytes to read further
// (signatures) by the same view.
class SplitContainer {
 public:
  // Reads the container in source (borrowed for the object's life). Fails
  // when source is no container (IsContainer); the package then holds
  // nothing.
  Status Open(ByteSource* source, const SplitLimits& limits);
  const SplitPackage& Package() const { return package_; }
  // The bytes of apks[i]: in place when stored, else the inflated copy made
  // when the container was read. Null when the APK was not read (its read
  // says why). Lives as long as the container.
  ByteSource* APKSource(size_t i);

 private:
  ByteSource* source_ = nullptr;
  APKArchive archive_;
  SplitPackage package_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> inflated_;  // per APK, null when stored
  std::vector<std::unique_ptr<ByteSource>> sources_;
};

// An install set: the APKs given one by one (names and sources, borrowed),
// read and checked as a container's are.
SplitPackage ReadInstallSet(const std::vector<std::pair<std::string, ByteSource*>>& apks,
                            const SplitLimits& limits);

// The checks PackageManager makes of a session, over package.apks: fills
// base and problems.
void CheckSplitSet(SplitPackage* package);

}  // namespace apkinfo

#endif
