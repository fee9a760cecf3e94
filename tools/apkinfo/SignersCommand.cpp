// apkinfo signers: who signed each APK, under which schemes, and the verdict.
#include <nlohmann/json.hpp>
#include <new>
#include <stdexcept>

#include "api/JSONFormat.h"
#include "api/ScanOutcome.h"
#include "api/SplitSummary.h"
#include "common/Diagnostics.h"
#include "common/Failure.h"
#include "signing/SigningJSON.h"
#include "tools/apkinfo/Batch.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/OrderedRunner.h"
#include "tools/apkinfo/Signers.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace {

std::string SchemeLine(const char* name, const SchemeResult& r) {
  std::string line = std::string(name) + std::string(13 - std::string(name).size(), ' ') +
                     SchemeStatusText(r.status);
  if (r.status != SchemeStatus::kAbsent)
    line += r.usedByAndroid ? " (Android uses it)" : " (Android does not use it at this minimum SDK)";
  if (!r.reason.empty()) line += ": " + r.reason;
  return line;
}

std::string CertificateText(const CertificateSummary& c, const std::string& indent) {
  std::string out;
  auto line = [&](const char* label, const std::string& value) {
    out += indent + label + std::string(12 - std::string(label).size(), ' ') + Printable(value) + "\n";
  };
  if (c.decoded.ok()) {
    line("subject", c.subject);
    line("issuer", c.issuer);
    line("serial", c.serial);
    line("valid", c.notBefore + " to " + c.notAfter);
    line("key", c.keyAlgorithm + " " + std::to_string(c.keyBits) + (c.curve.empty() ? "" : " " + c.curve));
  } else {
    line("problem", c.decoded.message());
  }
  line("MD5", c.md5);
  line("SHA-1", c.sha1);
  line("SHA-256", c.sha256);
  if (!c.minimalDER.ok()) line("not DER", c.minimalDER.message());
  return out;
}

std::string Certificates(const std::vector<CertificateSummary>& certs, int signer, const std::string& indent) {
  std::string out;
  for (size_t i = 0; i < certs.size(); ++i) {
    out += indent + "certificate " + std::to_string(i + 1) +
           (static_cast<int>(i) == signer ? " (signs)" : "") + "\n";
    out += CertificateText(certs[i], indent + "  ");
  }
  return out;
}

std::string Algorithms(const std::vector<AlgorithmBytes>& records) {
  std::string out;
  for (size_t i = 0; i < records.size() && i < kMaxListedSignerRecords; ++i) {
    if (!out.empty()) out += ", ";
    const std::string name = SignatureAlgorithmName(records[i].algorithm);
    out += name.empty() ? IdText(records[i].algorithm, 4) : name;
  }
  if (records.size() > kMaxListedSignerRecords)
    out += " and " + std::to_string(records.size() - kMaxListedSignerRecords) + " more not listed";
  return out;
}

// A lineage's certificates, oldest first, with the problem that stopped its
// reading; nothing when there is neither.
std::string LineageText(const std::vector<LineageNode>& lineage, const std::string& problem,
                        const std::string& indent) {
  if (lineage.empty() && problem.empty()) return std::string();
  std::string out = indent + "lineage of " + std::to_string(lineage.size()) + " certificates, oldest first" +
                    (problem.empty() ? "" : ": " + problem) + "\n";
  for (size_t n = 0; n < lineage.size(); ++n)
    out += indent + "  " + std::to_string(n + 1) + " " + lineage[n].certificate.sha256 + " " +
           Printable(lineage[n].certificate.subject) + "\n";
  return out;
}

std::string BlockSigners(const char* scheme, const SchemeSigners& s, const std::string& indent) {
  std::string out;
  if (!s.valueRead.ok()) out += indent + scheme + " signers unreadable: " + s.valueRead.message() + "\n";
  for (size_t i = 0; i < s.signers.size(); ++i) {
    const BlockSigner& b = s.signers[i];
    out += indent + scheme + " signer " + std::to_string(i + 1) + ": " + Algorithms(b.signatures);
    if (b.hasSDKRange) out += "; SDK " + std::to_string(b.minSDK) + " to " + std::to_string(b.maxSDK);
    out += "\n";
    if (!b.recordRead.ok()) out += indent + "  problem     " + b.recordRead.message() + "\n";
    out += Certificates(b.certificates, 0, indent + "  ");
    out += LineageText(b.lineage, b.lineageRead.message(), indent + "  ");
  }
  return out;
}

std::string StampText(const StampReport& s, const std::string& indent) {
  if (s.blockVersion == 0 && !s.hasEntry) return std::string();
  std::string out = indent + "source stamp " + SchemeStatusText(s.check.status);
  if (!s.check.reason.empty()) out += ": " + Printable(s.check.reason);
  out += "\n";
  if (s.blockVersion != 0) out += indent + "  stamp block version " + std::to_string(s.blockVersion) + "\n";
  out += indent + "  stamp-cert-sha256 " + (s.hasEntry ? s.entrySHA256 : std::string("(no entry)")) + "\n";
  if (s.hasCertificate) {
    out += indent + "  stamp certificate\n";
    out += CertificateText(s.certificate, indent + "    ");
  }
  out += LineageText(s.lineage, std::string(), indent + "  ");
  return out;
}

// The failure's words, with the reader's explanation after them.
std::string ErrorText(const SigningReport& r) {
  return r.errorDetail.empty() || r.errorDetail == r.error ? r.error
                                                           : r.error + " (" + Printable(r.errorDetail) + ")";
}

}  // namespace

std::string SigningText(const SigningReport& r, const std::string& indent) {
  if (!r.error.empty()) return indent + "error        " + ErrorText(r) + "\n";
  std::string out;
  out += indent + "verdict      " + r.verdict + (r.verdictReason.empty() ? "" : ": " + Printable(r.verdictReason)) + "\n";
  out += indent + "minSdk       " + std::to_string(r.minSDK) + " (" + r.minSDKSource + "), targetSdk " + std::to_string(r.targetSDK) + "\n";
  out += indent + Printable(SchemeLine("v1", r.v1Result)) + "\n";
  out += indent + Printable(SchemeLine("v2", r.v2Result)) + "\n";
  out += indent + Printable(SchemeLine("v3", r.v3Result)) + "\n";
  out += indent + Printable(SchemeLine("v3.1", r.v31Result)) + "\n";
  if (r.v4Result.status != SchemeStatus::kAbsent)
    out += indent + Printable("v4           " + std::string(SchemeStatusText(r.v4Result.status)) + " (" +
                              r.v4File + ")" + (r.v4Result.reason.empty() ? "" : ": " + r.v4Result.reason)) +
           "\n";
  out += StampText(r.stamp, indent);
  if (r.blockStatus() == BlockStatus::kUnreadable) {
    out += indent + "signing block unreadable: " + r.blockRead.message() + "\n";
  } else if (r.blockStatus() == BlockStatus::kFound) {
    out += indent + "signing block at " + HexText(r.block.offset) + ", " + std::to_string(r.block.size) + " bytes:";
    for (const BlockPair& p : r.block.pairs) {
      const std::string name = PairName(p.id);
      out += " " + (name.empty() ? "" : name + " ") + "(" + IdText(p.id) + ", " + std::to_string(p.size) +
             " bytes)";
    }
    if (r.block.pairCount > r.block.pairs.size())
      out += " and " + std::to_string(r.block.pairCount - r.block.pairs.size()) + " more not listed";
    out += "\n";
  }
  for (const JarSigner& s : r.v1) {
    out += indent + "v1 signer " + Printable(s.blockName);
    if (!s.sigFileName.empty()) out += " with " + Printable(s.sigFileName);
    if (!s.digestAlgorithm.empty()) out += "; " + s.digestAlgorithm + " with " + s.signatureAlgorithm;
    if (!s.signerId.empty()) out += "; signer named by " + s.signerId;
    out += "\n";
    if (!s.apkSigned.empty()) out += indent + "  X-Android-APK-Signed: " + Printable(s.apkSigned) + "\n";
    if (!s.read.ok()) out += indent + "  problem     " + Printable(s.read.message()) + "\n";
    out += Certificates(s.certificates, s.signerIndex, indent + "  ");
  }
  if (!r.manifestRead.ok()) out += indent + Printable(r.manifestRead.message()) + "\n";
  out += BlockSigners("v2", r.v2, indent);
  out += BlockSigners("v3", r.v3, indent);
  out += BlockSigners("v3.1", r.v31, indent);
  return out;
}

std::string SigningSummaryLine(const SigningReport& r) {
  if (!r.error.empty()) return "error: " + ErrorText(r);
  std::string line = r.verdict;
  std::string schemes;
  const SchemeResult* results[] = {&r.v1Result, &r.v2Result, &r.v3Result, &r.v31Result};
  const char* names[] = {"v1", "v2", "v3", "v3.1"};
  for (int i = 0; i < 4; ++i)
    if (results[i]->status != SchemeStatus::kAbsent)
      schemes += std::string(schemes.empty() ? "" : " ") + names[i];
  line += " (" + (schemes.empty() ? std::string("no scheme") : schemes) + ")";
  if (!r.verdictReason.empty() && r.verdict != "not verified") line += ": " + r.verdictReason;
  for (const CertificateSummary* c : AndroidSigners(r))
    if (c != nullptr) line += "; signer " + c->sha256 + " " + c->subject;
  return Printable(line);
}

namespace {

std::string AnomalyLines(const std::vector<Anomaly>& anomalies, const std::string& indent) {
  std::string out;
  for (const Anomaly& a : anomalies)
    out += indent + "anomaly " + a.code + " at " + PrintableFromANSI(a.where) + ": " + PrintableFromANSI(a.detail) +
           "\n";
  return out;
}

nlohmann::ordered_json AnomalyList(const std::vector<Anomaly>& anomalies) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Anomaly& a : anomalies)
    list.push_back({{"code", a.code}, {"where", UTF8FromANSI(a.where)}, {"detail", UTF8FromANSI(a.detail)}});
  return list;
}

// A split-package container: one block (text) or one line (JSON) per inner
// APK; the input succeeds when every inner APK reads and none fails.
void ContainerOutput(const std::string& path, const std::string& format, const std::vector<InnerSigning>& inner,
                     bool json, BatchResult& out) {
  out.ok = !inner.empty();
  out.text.clear();
  out.errorLine.clear();
  if (!json)
    out.text = PrintablePath(path) + "\n  split package (" + format + "), " + std::to_string(inner.size()) +
               " APKs\n";
  for (const InnerSigning& one : inner) {
    const SigningReport& r = one.report;
    if (!r.error.empty() || r.verdict == "failed" || r.verdict == "unsigned") out.ok = false;
    if (json) {
      nlohmann::ordered_json j;
      j["format"] = kSignersJSONFormat;
      j["path"] = UTF8FromANSI(path);
      j["entry"] = UTF8FromANSI(one.name);
      j["splitPackage"] = format;
      nlohmann::ordered_json s = SigningJSON(r);
      for (auto it = s.begin(); it != s.end(); ++it) j[it.key()] = it.value();
      j["anomalies"] = AnomalyList(one.anomalies);
      out.text += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
      out.text += "  " + Printable(one.name) + "\n" + SigningText(r, "    ") + AnomalyLines(one.anomalies, "    ");
    }
  }
  out.reason = out.ok ? std::string() : "an inner APK does not verify";
}

}  // namespace

int RunSigners(const SignersOptions& options) {
  InputFeed inputs;
  int status = kExitOk;
  if (!SelectInputs(options.inputs, "signers", &inputs, &status)) return status;
  // Files read side by side verify on their own thread each.
  const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
  const unsigned verifyThreads = jobs > 1 && inputs.Total() != 1 ? 1 : 0;
  auto readOne = [&](size_t i, BatchResult& out, bool outOfMemory) {
    const Input input = inputs.Get(i);
    std::vector<Anomaly> anomalies;
    SigningReport report;
    if (outOfMemory) {
      report.error = ScanStatusText(ScanStatus::kOutOfMemory);
    } else if (!input.presetError.empty()) {
      report.error = input.presetError;
    } else {
      SigningOptions signingOptions;
      signingOptions.verify = options.verify;
      signingOptions.threads = verifyThreads;
      signingOptions.v4SignaturePath = options.v4Signature;
      report = SigningOfFile(input.path, signingOptions, &anomalies);
    }
    // A container of APKs (no signature of its own): each inner APK.
    std::vector<InnerSigning> inner;
    std::string format;
    if (input.presetError.empty() && report.error.empty() && report.verdict == "unsigned" &&
        report.blockStatus() == BlockStatus::kAbsent && report.v1.empty()) {
      SigningOptions signingOptions;
      signingOptions.verify = options.verify;
      signingOptions.threads = verifyThreads;
      if (SigningOfContainer(input.path, signingOptions, true, &format, &inner)) {
        ContainerOutput(input.path, format, inner, options.json, out);
        return;
      }
    }
    // An input succeeds when it reads and no scheme Android uses fails.
    out.ok = report.error.empty() && report.verdict != "failed" && report.verdict != "unsigned";
    out.reason = !report.error.empty() ? report.error : out.ok ? std::string() : report.verdict;
    out.errorLine.clear();
    if (report.error == failure::kCannotOpen || report.error == failure::kNotRegularFile)
      out.errorLine = OpenFailure{report.error, report.errorDetail}.Line(input.path);
    if (options.json) {
      nlohmann::ordered_json j;
      j["format"] = kSignersJSONFormat;
      j["path"] = UTF8FromANSI(input.path);
      nlohmann::ordered_json s = SigningJSON(report);
      for (auto it = s.begin(); it != s.end(); ++it) j[it.key()] = it.value();
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const Anomaly& a : anomalies)
        list.push_back({{"code", a.code}, {"where", UTF8FromANSI(a.where)}, {"detail", UTF8FromANSI(a.detail)}});
      j["anomalies"] = std::move(list);
      out.text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
      out.text = PrintablePath(input.path) + "\n" + SigningText(report, "  ");
      for (const Anomaly& a : anomalies)
        out.text += "  anomaly " + a.code + " at " + PrintableFromANSI(a.where) + ": " +
                    PrintableFromANSI(a.detail) + "\n";
    }
  };
  return RunBatch(inputs, jobs, "read", [&](size_t i, BatchResult& out) {
    // Memory running out fails this input alone.
    try {
      readOne(i, out, false);
    } catch (const std::bad_alloc&) {
      readOne(i, out, true);
    } catch (const std::length_error&) {
      readOne(i, out, true);
    }
  });
}

}  // namespace apkinfo

