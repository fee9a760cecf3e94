// The JSON object of one scanned input, exactly as `apkinfo scan --json`
// prints it (one line of its JSON Lines), and as the C API and the Python
// package hand it out: path, ok, records, error (when not ok), anomalies, and
// with the signing view (scan --signers) signers; with the package's identity
// (the tool's lines) apk. Equal records are one
// object carrying "count".
#ifndef APKINFO_API_RESULTJSON_H
#define APKINFO_API_RESULTJSON_H

#include <string>

#include "api/ScanOutcome.h"

namespace apkinfo {

// The object on one line, without a line end. path: the input's path (ANSI
// code-page bytes), or null for a scan of memory, written as JSON null.
// error: the text written as "error" when the outcome is not ok (normally
// FailureText(outcome); the tool gives its own for inputs it does not scan).
std::string ResultJSON(const std::string* path, const ScanOutcome& outcome, const char* error);

}  // namespace apkinfo

#endif
