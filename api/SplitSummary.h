// A split-package container summarised as one package: the base's summary
// (api/PackageSummary.h) with what the container holds beside it, each inner
// APK's signers and verdict (judged at the base's minimum SDK) and the set's
// verdict by PackageManager's checks (android/SplitPackage.h).
#ifndef APKINFO_API_SPLITSUMMARY_H
#define APKINFO_API_SPLITSUMMARY_H

#include <nlohmann/json.hpp>

#include "api/PackageSummary.h"

// Fills s (fileSize and digests already set, of the container) from the
// container in source: the base's summary and splitPackage. A container
// whose APKs cannot be read, or that has no base and no APK that reads, gives
// s.error.
void SummarizeContainer(ByteSource& source, const SummaryOptions& options, PackageSummary& s);

// The "splitPackage" object of info --json.
nlohmann::ordered_json SplitPackageJson(const SplitPackageSummary& p);

#endif
