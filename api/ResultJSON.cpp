#include "api/ResultJSON.h"

#include <nlohmann/json.hpp>

#include "api/JSONFormat.h"
#include "common/Text.h"
#include "parser/RecordSet.h"
#include "signing/SigningJSON.h"

namespace apkinfo {

std::string ResultJSON(const std::string* path, const ScanOutcome& outcome, const char* error) {
  nlohmann::ordered_json j;
  j["format"] = kScanJSONFormat;
  if (path != nullptr) {
    std::string text = UTF8FromANSI(*path);
    // A name that is not UTF-8 shows U+FFFD for its stray bytes; its bytes
    // themselves follow in hexadecimal, so that the file can be named again.
    const bool exact = text == *path;
    j["path"] = std::move(text);
    if (!exact) {
      static const char kHex[] = "0123456789abcdef";
      std::string hex;
      for (unsigned char b : *path) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
      }
      j["pathBytes"] = std::move(hex);
    }
  } else {
    j["path"] = nullptr;
  }
  j["ok"] = outcome.ok;
  if (outcome.apk) j["apk"] = IdentityJSON(*outcome.apk);
  // Equal records (signature entries of one certificate) are one object
  // with their count, in the order of the first: the line follows the
  // distinct facts however often a package repeats them.
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const DistinctRecord& d : DistinctRecords(outcome.records, outcome.repeats)) {
    const APKInfo& r = outcome.records[d.first];
    nlohmann::ordered_json one;
    one["key"] = UTF8FromANSI(r.key);
    one["packageName"] = UTF8FromANSI(r.packageName);
    one["versionCode"] = UTF8FromANSI(r.versionCode);
    one["certDigest"] = UTF8FromANSI(r.certDigest);
    if (d.count > 1) one["count"] = d.count;
    records.push_back(std::move(one));
  }
  j["records"] = std::move(records);
  if (!outcome.ok) j["error"] = error;
  nlohmann::ordered_json anomalies = nlohmann::ordered_json::array();
  for (const Anomaly& a : outcome.anomalies) {
    nlohmann::ordered_json one;
    one["code"] = a.code;
    one["where"] = UTF8FromANSI(a.where);
    one["detail"] = UTF8FromANSI(a.detail);
    anomalies.push_back(std::move(one));
  }
  j["anomalies"] = std::move(anomalies);
  if (outcome.signers) j["signers"] = SigningJSON(*outcome.signers);
  if (outcome.summary) j["summary"] = SummaryJSON(*outcome.summary, nullptr);
  // Every string is valid UTF-8 already; replace is the guard, not the rule.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace apkinfo
