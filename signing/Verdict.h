// The verdict on a package's signatures, read the way Android reads the
// package for every SDK from its minimum up: which scheme it relies on at
// each level, whether that scheme holds, and whether schemes read side by
// side name the same signers.
#ifndef APKINFO_SIGNING_VERDICT_H
#define APKINFO_SIGNING_VERDICT_H

#include <string>

#include "common/Status.h"
#include "signing/SigningContext.h"

namespace apkinfo {

// Reports schemes present side by side that name different signers (only
// signers that read are compared).
void ReportSignersDiffer(const SigningContext& c);

// Before verification: each scheme's status (absent or not checked) and
// whether Android uses it at some SDK from the minimum up. Rejected saying
// at which SDK Android finds no signature it can use; Ok when it always
// finds one (or the package carries none).
Status PlanSchemes(SigningContext& c);

// The verdict and its reason from the schemes' results; planned is what
// PlanSchemes returned.
void Conclude(SigningContext& c, const Status& planned);

}  // namespace apkinfo

#endif
