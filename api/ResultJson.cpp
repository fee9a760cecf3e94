#include "api/ResultJson.h"

#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "signing/SigningJson.h"

std::string ResultJson(const std::string* path, const ScanOutcome& outcome, const char* error) {
  nlohmann::ordered_json j;
  if (path != nullptr) {
    j["path"] = Utf8FromAnsi(*path);
  } else {
    j["path"] = nullptr;
  }
  j["ok"] = outcome.ok;
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (size_t i = 0; i < outcome.records.size(); ++i) {
    const APKInfo& r = outcome.records[i];
    nlohmann::ordered_json one;
    one["key"] = Utf8FromAnsi(r.key);
    one["packageName"] = Utf8FromAnsi(r.packageName);
    one["versionCode"] = Utf8FromAnsi(r.versionCode);
    one["certDigest"] = Utf8FromAnsi(r.certDigest);
    // Equal records (signature entries of one certificate) are one object.
    if (Repeats(outcome, i) > 1) one["count"] = Repeats(outcome, i);
    records.push_back(std::move(one));
  }
  j["records"] = std::move(records);
  if (!outcome.ok) j["error"] = error;
  nlohmann::ordered_json anomalies = nlohmann::ordered_json::array();
  for (const Anomaly& a : outcome.anomalies) {
    nlohmann::ordered_json one;
    one["code"] = a.code;
    one["where"] = Utf8FromAnsi(a.where);
    one["detail"] = Utf8FromAnsi(a.detail);
    anomalies.push_back(std::move(one));
  }
  j["anomalies"] = std::move(anomalies);
  if (outcome.signers) j["signers"] = signing::SigningJson(*outcome.signers);
  // Every string is valid UTF-8 already; replace is the guard, not the rule.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
