// The signing differential suite: every APK of apksig's own test set and of
// androguard's samples (fetched by scripts/fetch-androguard-apks) and every
// APK committed here, verified as `apkinfo signers --verify` does, against
// what apksigner 31 said of it (tests/fixtures/apksig/apksigner.tsv, made by
// record.sh there): the verdict; for an APK that verifies, the schemes
// verified and every signer's certificate SHA-256 in order; for one that
// fails, the scheme the failure is in. Where apksigner 31 predates a rule
// of Android's that apksig's newer tests expect, the row of newer-rules.tsv
// gives the answer and names the rule. Every disagreement is listed in one
// failure, with its class.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "signing/APKSigning.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// One row of apksigner.tsv.
struct Row {
  std::string set, path, sha256;
  bool verifies = false;
  std::set<std::string> schemes;     // verified with, when it verifies
  std::vector<std::string> signers;  // certificate SHA-256s, when it verifies
  std::string errors;
};

// One row of newer-rules.tsv: Android's current answer where apksigner 31's differs.
struct NewerRule {
  bool verifies = false;
  std::string scheme;  // the scheme that fails, when it does not verify
  std::string words;   // what the verdict's reason says
  std::string rule;
};

std::vector<std::vector<std::string>> ReadTsv(const std::string& path, size_t columns) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, '\t');
    EXPECT_EQ(f.size(), columns) << path << ": " << line;
    if (f.size() == columns) rows.push_back(f);
  }
  return rows;
}

std::vector<Row> ReadRows() {
  std::vector<Row> rows;
  for (const auto& f : ReadTsv(testpaths::Fixture("apksig/apksigner.tsv"), 7)) {
    Row r;
    r.set = f[0];
    r.path = f[1];
    r.sha256 = f[2];
    r.verifies = f[3] == "verifies";
    if (f[4] != "-")
      for (const std::string& s : Split(f[4], ',')) r.schemes.insert(s);
    if (f[5] != "-") r.signers = Split(f[5], ',');
    r.errors = f[6];
    rows.push_back(r);
  }
  return rows;
}

std::map<std::string, NewerRule> ReadNewerRules() {
  std::map<std::string, NewerRule> rules;
  for (const auto& f : ReadTsv(testpaths::Fixture("apksig/newer-rules.tsv"), 5)) {
    NewerRule n;
    n.verifies = f[1] == "verifies";
    n.scheme = n.verifies ? "" : f[1].substr(f[1].find(' ') + 1);  // "fails v3"
    n.words = f[2];
    n.rule = f[3] + ": " + f[4];
    rules[f[0]] = n;
  }
  return rules;
}

// Where the fetched APKs are: as scripts/fetch-androguard-apks puts them.
std::string AndroguardDir() {
  if (const char* d = std::getenv("APKINFO_ANDROGUARD_APKS"); d != nullptr && *d != '\0') return d;
  if (const char* c = std::getenv("APKINFO_CACHE"); c != nullptr && *c != '\0') return std::string(c) + "/androguard";
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && *x != '\0')
    return std::string(x) + "/apkinfo/androguard";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/apkinfo/androguard";
}

std::string SHA256Hex(const std::vector<unsigned char>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The schemes apksigner's errors are in: "JAR signer ...", "APK Signature Scheme v2 signer #1: ...".
std::set<std::string> SchemesOfErrors(const std::string& errors) {
  std::set<std::string> out;
  for (std::string e : Split(errors, '|')) {
    while (!e.empty() && e.front() == ' ') e.erase(0, 1);
    if (e.rfind("exception: ", 0) == 0 || e.rfind("Caused by: ", 0) == 0) continue;
    if (e.rfind("Missing ", 0) == 0 && e.find("APK Signature Scheme") != std::string::npos) e.erase(0, 8);
    if (e.rfind("APK Signature Scheme v", 0) == 0) out.insert(e.substr(21, 2));
    else out.insert("v1");  // JAR signer ..., Missing META-INF/MANIFEST.MF, No JAR signatures
  }
  return out;
}

const char* const kSchemes[] = {"v1", "v2", "v3"};

const SchemeResult& ResultOf(const SigningReport& r, const std::string& scheme) {
  return scheme == "v1" ? r.v1Result : scheme == "v2" ? r.v2Result : r.v3Result;
}

// What apkinfo says, in the terms of a row.
struct Ours {
  bool verifies = false;
  std::set<std::string> schemes;
  std::vector<std::string> signers;
  std::string failedScheme;  // the scheme the verdict's reason names
  std::set<std::string> failed;  // every scheme that failed
  std::string reason;
};

Ours Verify(const std::string& path) {
  SigningOptions options;
  options.verify = true;
  options.threads = 1;
  const SigningReport r = ReadAPKSigningFile(path, options);
  Ours o;
  o.verifies = r.error.empty() && r.verdict == "verified";
  o.reason = !r.error.empty() ? r.error : r.verdict + (r.verdictReason.empty() ? "" : ": " + r.verdictReason);
  for (const char* s : kSchemes)
    if (ResultOf(r, s).status == SchemeStatus::kVerified) o.schemes.insert(s);
    else if (ResultOf(r, s).status == SchemeStatus::kFailed) o.failed.insert(s);
  if (o.verifies)
    for (const auto* c : AndroidSigners(r)) o.signers.push_back(c != nullptr ? c->sha256 : "(none)");
  const size_t colon = r.verdictReason.find(": ");
  if (!o.verifies && colon != std::string::npos && colon <= 4) o.failedScheme = r.verdictReason.substr(0, colon);
  return o;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += (out.empty() ? "" : ",") + x;
  return out.empty() ? "-" : out;
}

std::string Join(const std::vector<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += (out.empty() ? "" : ",") + x.substr(0, 12);
  return out.empty() ? "-" : out;
}

// Every row of one set against apkinfo's answer; the disagreements listed in one failure.
void CompareSet(const std::string& set, const std::string& base) {
  const std::map<std::string, NewerRule> newer = ReadNewerRules();
  std::map<std::string, int> classes;
  std::ostringstream report;
  int rows = 0, newerRows = 0;
  for (const Row& row : ReadRows()) {
    if (row.set != set) continue;
    ++rows;
    const std::string path = base + "/" + row.path;
    std::ifstream probe(path, std::ios::binary);
    if (!probe.good()) {
      ADD_FAILURE() << path << " is missing"
                    << (set == "androguard" ? "; scripts/fetch-androguard-apks fetches the set" : "");
      continue;
    }
    if (SHA256Hex(testpaths::ReadFile(path)) != row.sha256) {
      ADD_FAILURE() << path << " is not the file apksigner's answer was recorded for; "
                    << "tests/fixtures/apksig/record.sh records it again";
      continue;
    }
    const Ours ours = Verify(path);
    auto disagree = [&](const std::string& cls, const std::string& detail) {
      ++classes[cls];
      report << "  " << set << ":" << row.path << ": " << cls << ": " << detail << "\n";
    };
    const auto rule = newer.find(set + ":" + row.path);
    if (rule != newer.end()) {
      ++newerRows;
      const NewerRule& n = rule->second;
      if (ours.verifies != n.verifies)
        disagree("newer rule", std::string(ours.verifies ? "verified" : "refused") + " where " + n.rule + "; ours: " +
                                   ours.reason);
      else if (!n.verifies && (ours.failedScheme != n.scheme || ours.reason.find(n.words) == std::string::npos))
        disagree("newer rule", "want '" + n.scheme + ": ..." + n.words + "' (" + n.rule + "); ours: " + ours.reason);
      continue;
    }
    if (!row.verifies && ours.verifies) {
      disagree("verified where apksigner refuses", row.errors + " / ours: " + Join(ours.schemes));
    } else if (row.verifies && !ours.verifies) {
      disagree("refused where apksigner verifies", ours.reason);
    } else if (row.verifies) {
      if (ours.schemes != row.schemes)
        disagree("schemes", "apksigner " + Join(row.schemes) + ", ours " + Join(ours.schemes));
      else if (ours.signers != row.signers)
        disagree("signers", "apksigner " + Join(row.signers) + ", ours " + Join(ours.signers));
    } else {
      const std::set<std::string> theirs = SchemesOfErrors(row.errors);
      bool shared = theirs.empty() || (ours.failedScheme.empty() && ours.failed.empty());
      for (const std::string& s : theirs) shared = shared || s == ours.failedScheme || ours.failed.count(s) > 0;
      if (!shared)
        disagree("failing scheme", "apksigner: " + row.errors + " / ours: " + ours.reason);
    }
  }
  EXPECT_GT(rows, 0) << "no rows of set " << set;
  std::ostringstream summary;
  int total = 0;
  for (const auto& c : classes) {
    summary << "  " << c.second << " " << c.first << "\n";
    total += c.second;
  }
  EXPECT_EQ(total, 0) << total << " of " << rows << " APKs (" << newerRows << " under newer rules) disagree:\n"
                      << summary.str() << report.str();
}

// apksig's own test APKs and androguard's samples.
TEST(ApksignerTable, AndroguardSet) { CompareSet("androguard", AndroguardDir()); }

// Every APK committed here: fixtures, fuzz inputs.
TEST(ApksignerTable, RepositoryAPKs) { CompareSet("repo", testpaths::SourceDir()); }

// Each newer rule names a row apksigner answered, and says why.
TEST(ApksignerTable, NewerRulesNameRecordedRows) {
  std::set<std::string> recorded;
  for (const Row& row : ReadRows()) recorded.insert(row.set + ":" + row.path);
  for (const auto& n : ReadNewerRules()) {
    EXPECT_EQ(recorded.count(n.first), 1u) << n.first;
    EXPECT_FALSE(n.second.rule.empty()) << n.first;
  }
}

}  // namespace

}  // namespace apkinfo
