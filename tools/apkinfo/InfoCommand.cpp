// apkinfo info: one summary per package, as text in the form of aapt's
// badging (one block per input, its lines indented under the path) or as
// JSON Lines (api/PackageSummary.h's object).
#include <string>
#include <vector>

#include "api/PackageSummary.h"
#include "api/SplitSummary.h"
#include "common/Failure.h"
#include "tools/apkinfo/Batch.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace {

// Turns a request into package summaries and renders each as an indented text block or one line of
// JSON. The inputs are selected first; then either all paths are summarized together as one set,
// or RunBatch calls back once per input and collects the text, error line and reason that the
// callback leaves in its result. Both ways share the same two renderers, and a summary whose error
// is set becomes a single "failed" line in the text form.
std::string Quoted(const std::string& v) { return "'" + Printable(v) + "'"; }

std::string InfoText(const std::string& path, const PackageSummary& s) {
  std::string out = PrintablePath(path);
  if (!s.error.empty()) return out + ": failed: " + Printable(s.error) + "\n";
  out += "\n";
  // Adds the indent and the line break itself, so callers pass bare text; it appends to out by
  // reference, which makes the order of the calls the order of the output.
  auto line = [&](const std::string& text) { out += "  " + text + "\n"; };
  std::string package = "package: name=" + Quoted(s.package);
  if (s.versionCode) package += " versionCode='" + std::to_string(*s.versionCode) + "'";
  if (s.versionName) package += " versionName=" + Quoted(*s.versionName);
  if (s.split) package += " split=" + Quoted(*s.split);
  line(package);
  line("sdkVersion:'" + std::to_string(s.minSDK) + "'");
  line("targetSdkVersion:'" + std::to_string(s.targetSDK) + "'");
  // Unlike the two levels above, which are printed for every package, the maximum appears only
  // when the summary has one.
  if (s.maxSDK) line("maxSdkVersion:'" + std::to_string(*s.maxSDK) + "'");
  for (const auto& p : s.usesPermissions)
    line(std::string(p.sdk23 ? "uses-permission-sdk-23" : "uses-permission") + ": name=" + Quoted(p.name) +
         (p.maxSDK ? " maxSdkVersion='" + std::to_string(*p.maxSDK) + "'" : ""));
  for (const auto& p : s.permissions)
    line("permission: name=" + Quoted(p.name) + (p.protectionLevel ? " protectionLevel=" + Quoted(*p.protectionLevel) : ""));
  if (s.label) line("application-label:" + Quoted(*s.label));
  for (const auto& l : s.labels) line("application-label-" + Printable(l.first) + ":" + Quoted(l.second));
  for (const auto& i : s.icons) line("application-icon-" + std::to_string(i.first) + ":" + Quoted(i.second));
  // Printed even without a label or icon, as label='' icon='', whereas the application-label line
  // above is left out then.
  line("application: label=" + Quoted(s.label.value_or("")) + " icon=" + Quoted(s.icon.value_or("")));
  if (s.debuggable) line("application-debuggable");
  if (s.launchableActivity)
    line("launchable-activity: name=" + Quoted(s.launchableActivity->name) +
         " label=" + Quoted(s.launchableActivity->label.value_or("")));
  for (const auto& l : s.usesLibraries)
    line(std::string(l.required ? "uses-library" : "uses-library-not-required") + ":" + Quoted(l.name));
  for (const auto& f : s.usesFeatures) {
    // The name and the GL version are tested separately: an entry with both gives two lines, and
    // one with only a version gives just the uses-gl-es line.
    if (!f.name.empty())
      line(std::string(f.required ? "uses-feature" : "uses-feature-not-required") + ": name=" + Quoted(f.name));
    if (f.glEsVersion) {
      char gl[16];
      // The version is shown in hexadecimal: 131072 gives '0x20000'.
      snprintf(gl, sizeof gl, "0x%x", *f.glEsVersion);
      line(std::string("uses-gl-es: '") + gl + "'");
    }
  }
  if (!s.nativeABIs.empty()) {
    std::string abis = "native-code:";
    for (const std::string& a : s.nativeABIs) abis += " " + Quoted(a);
    line(abis);
  }
  line("dex-files:'" + std::to_string(s.dexCount) + "'");
  if (!s.locales.empty()) {
    std::string locales = "locales:";
    // An empty locale is written as '--_--', so that it stays visible in the list.
    for (const std::string& l : s.locales) locales += " " + Quoted(l.empty() ? "--_--" : l);
    line(locales);
  }
  if (!s.densities.empty()) {
    std::string densities = "densities:";
    for (uint16_t d : s.densities) densities += " '" + std::to_string(d) + "'";
    line(densities);
  }
  std::string schemes;
  // The schemes share one pair of quotes, separated by spaces: "v2" and "v3" give schemes='v2 v3'.
  for (const std::string& scheme : s.schemes) schemes += (schemes.empty() ? "" : " ") + scheme;
  line("signing: schemes=" + Quoted(schemes) + " verdict=" + Quoted(s.verdict));
  for (const std::string& signer : s.signers) line("signer-sha256:" + Quoted(signer));
  if (!s.stampSigner.empty())
    line("stamp-signer-sha256:" + Quoted(s.stampSigner) + (s.stampVerdict.empty() ? "" : " verdict=" + Quoted(s.stampVerdict)));
  if (s.splitPackage) {
    const SplitPackageSummary& p = *s.splitPackage;
    line("split-package: format=" + Quoted(p.format) + " base=" + Quoted(p.base) + " verdict=" + Quoted(p.verdict));
    for (const SplitAPKSummary& a : p.apks) {
      // An APK that could not be read gets only its name, size and problem; the continue skips the
      // line with split, kind and verdict.
      if (!a.read.ok()) {
        line("split-apk: file=" + Quoted(a.name) + " size='" + std::to_string(a.size) + "' problem=" +
             Quoted(a.read.message()));
        continue;
      }
      std::string apk = "split-apk: file=" + Quoted(a.name) + " split=" + Quoted(a.split.value_or("")) +
                        " kind=" + Quoted(a.kind) + " serves=" + Quoted(a.serves) + " size='" +
                        std::to_string(a.size) + "' verdict=" + Quoted(a.verdict);
      for (const std::string& signer : a.signers) apk += " signer=" + Quoted(signer);
      line(apk);
    }
    for (const std::string& n : p.notOpened) line("split-not-opened:" + Quoted(n));
    for (const SplitPackageFinding& f : p.problems)
      line("split-problem: " + f.code + (f.apk.empty() ? "" : " " + Quoted(f.apk)) + ": " + Printable(f.detail));
    for (const SplitPackageFinding& f : p.notes)
      line("split-note: " + f.code + (f.apk.empty() ? "" : " " + Quoted(f.apk)) + ": " + Printable(f.detail));
  }
  line("file-size:'" + std::to_string(s.fileSize) + "'");
  // sha256 decides for all three digests, so a summary that carries it must carry md5 and sha1 as
  // well.
  if (s.sha256) {
    line("md5:'" + *s.md5 + "'");
    line("sha1:'" + *s.sha1 + "'");
    line("sha256:'" + *s.sha256 + "'");
  }
  for (const std::string& p : s.problems) line("problem: " + Printable(p));
  return out;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  InputFeed inputs;
  int status = kExitOk;
  // A copy, because the options are const and a set adjusts the selection below.
  InputSelection selection = options.inputs;
  if (options.set) {
    // A folder given is its APKs.
    selection.recursive = true;
    // Only an empty list is filled in; extensions the user named are kept.
    if (selection.extensions.empty()) selection.extensions = "apk";
  }
  if (!SelectInputs(selection, "info", &inputs, &status)) return status;
  if (options.set) {
    std::vector<std::string> paths;
    // The whole list is taken before anything is summarized, since a set is judged as one package.
    for (size_t i = 0; inputs.Exists(i); ++i) {
      const Input input = inputs.Get(i);
      // One unusable input ends the command before any result is written, where a batch would
      // record the failure for that input alone.
      if (!input.presetError.empty()) {
        ErrorLine(input.path + ": " + input.presetError);
        return kExitFailed;
      }
      paths.push_back(input.path);
    }
    SummaryOptions summary;
    summary.verify = options.verify;
    summary.digests = false;
    // The block is headed by the first path argument as given, even when the set has several:
    // a.apk and b.apk are reported under a.apk. Without path arguments the label is "-".
    const std::string label = options.inputs.paths.empty() ? std::string("-") : options.inputs.paths.front();
    const PackageSummary s = SummarizeSet(paths, summary);
    if (options.json) {
      // An indent of -1 keeps the object on one line, as JSON Lines needs. The replace handler
      // turns invalid UTF-8 into U+FFFD, where the default handler would throw.
      Out(SummaryJSON(s, &label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
      Out(InfoText(label, s));
    }
    if (!FinishOut()) return kExitFailed;
    // A set succeeds only if it produced a split-package summary; every verdict except "failed"
    // counts as success.
    const bool ok = s.error.empty() && s.splitPackage && s.splitPackage->verdict != "failed";
    // An incomplete walk or a list that broke off fails the command although the summary has been
    // printed, since it may lack some of the APKs.
    return ok && inputs.WalkComplete() && inputs.ReadError().empty() ? kExitOk : kExitFailed;
  }
  const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
  SummaryOptions summary;
  summary.verify = options.verify;
  summary.digests = options.digests;
  // Files read side by side verify on their own thread each.
  summary.verifyThreads = jobs > 1 && inputs.Total() != 1 ? 1 : 0;
  // Everything goes into r and nothing is written from here: the inputs may be read side by side,
  // while the console functions belong to the main thread.
  return RunBatch(inputs, jobs, "read", [&](size_t i, BatchResult& r) {
    const Input input = inputs.Get(i);
    PackageSummary s;
    r.errorLine.clear();
    if (!input.presetError.empty()) {
      s.error = input.presetError;
      r.errorLine = input.path + ": " + input.presetError;
    } else if (!NotRegularFile(input.path).empty()) {
      // Settled before SummarizeFile is tried, because opening a FIFO could wait for ever. The
      // words and the detail are kept apart, "a FIFO or pipe" being such a detail.
      const OpenFailure why = OpenFailureOf(input.path);
      s.error = why.words;
      s.errorDetail = why.detail;
      r.errorLine = why.Line(input.path);
    } else {
      s = SummarizeFile(input.path, summary);
      // Only this failure is looked into again, to add the system's explanation; other errors keep
      // the summary's own text and set no error line here. The detail stays empty if the file
      // opens by now.
      if (s.error == failure::kCannotOpen) {
        const OpenFailure why = OpenFailureOf(input.path);
        s.error = why.words;
        s.errorDetail = why.detail;
        r.errorLine = why.Line(input.path);
      }
    }
    r.ok = s.error.empty();
    r.reason = s.error;
    // A reason carrying its details would make every failure its own kind
    // in the summary line: the words before the details name the kind.
    const size_t detail = r.reason.find(" (");
    // Cuts at the first " (": a reason "bad entry (no. 3)" is counted as "bad entry", while
    // s.error keeps the full text for the output.
    if (detail != std::string::npos) r.reason.resize(detail);
    if (options.json) {
      r.text = SummaryJSON(s, &input.path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
      // InfoText prints the error but not errorDetail, so in this form the detail is seen only in
      // the error line.
      r.text = InfoText(input.path, s);
    }
  });
}

}  // namespace apkinfo

