// The verdict on a package's signatures, read the way Android reads the
// package for every SDK from its minimum up: which scheme it relies on at
// each level, whether that scheme holds, and whether schemes read side by
// side name the same signers.
#ifndef APKINFO_SIGNING_VERDICT_H
#define APKINFO_SIGNING_VERDICT_H

#include <string>

#include "signing/SigningContext.h"

namespace signing {

// Reports schemes present side by side that name different signers (only
// signers that read are compared).
void ReportSignersDiffer(const SigningContext& c);

// Before verification: each scheme's status (absent or not checked) and
// whether Android uses it at some SDK from the minimum up. Returns why
// Android at some SDK finds no signature it can use; empty when it always
// finds one.
std::string PlanSchemes(SigningContext& c);

// The verdict and its reason from the schemes' results; missing is what
// PlanSchemes returned.
void Conclude(SigningContext& c, const std::string& missing);

}  // namespace signing

#endif
