// The JSON form of a signing report: the object that `apkinfo signers --json`
// prints per APK and that `apkinfo scan --signers` adds as "signers". Every
// string is UTF-8 (names from certificates as libcrypto prints them, entry
// names made valid by the caller's dump with replacement).
#ifndef APKINFO_SIGNING_SIGNINGJSON_H
#define APKINFO_SIGNING_SIGNINGJSON_H

#include <nlohmann/json.hpp>

#include "signing/APKSigning.h"

namespace apkinfo {

nlohmann::ordered_json CertificateJSON(const CertificateSummary& c);

// The whole report; for a report with error set, {"error": ...}.
nlohmann::ordered_json SigningJSON(const SigningReport& report);

// "0x7109871a": how IDs are written in JSON and text.
std::string IdText(uint32_t id, int digits = 8);

}  // namespace apkinfo

#endif
