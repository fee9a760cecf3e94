// A split-package container summarised as one package: the base's summary
// (api/PackageSummary.h) with what the container holds beside it, each inner
// APK's signers and verdict (judged at the base's minimum SDK) and the set's
// verdict by PackageManager's checks (android/SplitPackage.h).
#ifndef APKINFO_API_SPLITSUMMARY_H
#define APKINFO_API_SPLITSUMMARY_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/PackageSummary.h"
#include "common/Diagnostics.h"
#include "signing/APKSigning.h"

namespace apkinfo {

// Fills s (fileSize and digests already set, of the container) from the
// container in source: the base's summary and splitPackage. A container
// whose APKs cannot be read, or that has no base and no APK that reads, gives
// s.error.
void SummarizeContainer(ByteSource& source, const SummaryOptions& options, PackageSummary& s);

// An install set: the APK files at paths read as one package (as a
// container of them is); fileSize is their sum. A file that cannot be
// opened gives error.
PackageSummary SummarizeSet(const std::vector<std::string>& paths, const SummaryOptions& options);

// One inner APK of a container as the signing view reads it.
struct InnerSigning {
  std::string name;  // its entry's name
  SigningReport report;  // error set when it could not be read (why)
  std::vector<Anomaly> anomalies;
};

// The signing reports of the inner APKs of the container at path, in entry
// order, the splits judged at the base's minimum SDK (options.minSDK is
// ignored); format receives the container's ("apks", ...). False when the
// file is no container (out untouched). Anomalies are kept when withAnomalies.
bool SigningOfContainer(const std::string& path, const SigningOptions& options, bool withAnomalies,
                        std::string* format, std::vector<InnerSigning>* out);

// The "splitPackage" object of info --json.
nlohmann::ordered_json SplitPackageJSON(const SplitPackageSummary& p);

}  // namespace apkinfo

#endif
