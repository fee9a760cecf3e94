// apkinfo scan: every record of every input, as text blocks or JSON Lines, in
// input order however many threads scan.
#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>
#include <filesystem>
#include <system_error>

#include "api/ResultJSON.h"
#include "platform/win32.h"
#include "tools/apkinfo/Batch.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Module.h"
#include "tools/apkinfo/Signals.h"
#include "tools/apkinfo/Signers.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace fs = std::filesystem;

namespace {

// What the consumer needs of one input: its output, whether it counts as a
// success, and the blob to write.
struct FileResult : BatchResult {
  std::string blobName;  // "<key>.blob", when a blob is to be written
  std::string blob;
};

size_t RecordTotal(const ScanOutcome& s) {
  size_t total = 0;
  for (size_t i = 0; i < s.records.size(); ++i) total += Repeats(s, i);
  return total;
}

std::string JSONLine(const std::string& path, const ScanOutcome& s, const char* error) {
  return ResultJSON(&path, s, error) + "\n";
}

// "code at where: detail"; names from an archive made printable.
std::string AnomalyText(const Anomaly& a) {
  return a.code + " at " + PrintableFromANSI(a.where) + ": " + PrintableFromANSI(a.detail);
}

std::string AnomalyLines(const std::string& path, const ScanOutcome& s) {
  std::string out;
  for (const Anomaly& a : s.anomalies) out += PrintablePath(path) + ": " + AnomalyText(a) + "\n";
  return out;
}

std::string TextBlock(const std::string& path, const ScanOutcome& s, const char* error,
                      const SigningReport* signers) {
  std::string out = PrintablePath(path);
  if (!s.ok) {
    out += ": failed: ";
    out += error;
    out += '\n';
    if (signers != nullptr) out += "  signers      " + SigningSummaryLine(*signers) + "\n";
    for (const Anomaly& a : s.anomalies) out += "  anomaly " + AnomalyText(a) + "\n";
    return out;
  }
  const size_t total = RecordTotal(s);
  out += total == 1 ? ": 1 record" : ": " + std::to_string(total) + " records";
  if (total != s.records.size()) out += ", " + std::to_string(s.records.size()) + " distinct";
  out += '\n';
  size_t n = 0;
  for (size_t i = 0; i < s.records.size(); ++i) {
    const APKInfo& r = s.records[i];
    out += "  record " + std::to_string(++n);
    if (Repeats(s, i) > 1) out += " (" + std::to_string(Repeats(s, i)) + " signature files)";
    out += '\n';
    out += "    key          " + PrintableFromANSI(r.key) + "\n";
    out += "    packageName  " + PrintableFromANSI(r.packageName) + "\n";
    out += "    versionCode  " + PrintableFromANSI(r.versionCode) + "\n";
    out += "    certDigest   " + PrintableFromANSI(r.certDigest) + "\n";
  }
  if (signers != nullptr) out += "  signers      " + SigningSummaryLine(*signers) + "\n";
  for (const Anomaly& a : s.anomalies) out += "  anomaly " + AnomalyText(a) + "\n";
  return out;
}

bool IsHexKey(const std::string& key) {
  if (key.size() != 32) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Fills r, the slot's previous result, in place: its strings keep their
// capacity from one result to the next.
// verifyThreads: what the signature verification of one file may use.
void ScanOneUnguarded(const Input& input, const ScanCommandOptions& options, unsigned verifyThreads, FileResult& r) {
  ScanOutcome s;
  const char* error = input.presetError.c_str();
  if (input.presetError.empty()) {
    s = ScanPath(input.path, SIZE_MAX, !options.noAnomalies, true, options.json);
    error = FailureText(s);
  }
  if (options.signers) {
    if (!input.presetError.empty()) {
      s.signers.emplace();
      s.signers->error = input.presetError;
    } else {
      s.signers = SigningOfFile(input.path, options.verify, options.noAnomalies ? nullptr : &s.anomalies, verifyThreads);
    }
  }
  if (options.json) {
    if (input.presetError.empty()) {
      AddIdentity(s, input.path);
    } else {
      s.apk.emplace();
      s.apk->error = input.presetError;
    }
  }
  const SigningReport* signersShown = s.signers ? &*s.signers : nullptr;
  r.ok = s.ok;
  r.reason.clear();
  if (!s.ok) r.reason.assign(error);
  r.errorLine.clear();
  if (!input.presetError.empty()) {
    r.errorLine.append(input.path).append(": ").append(input.presetError);
  } else if (!s.ok && s.status == ScanStatus::kNotRegularFile) {
    r.errorLine.append(input.path).append(": ").append(NotRegularFile(input.path));
  } else if (!s.ok && s.status == ScanStatus::kCannotOpen) {
    std::string why;
    r.errorLine.append(input.path).append(": ").append(CanOpen(input.path, why) ? std::string(error) : why);
  }
  r.text.assign(options.anomaliesOnly ? AnomalyLines(input.path, s)
                : options.json        ? JSONLine(input.path, s, error)
                                      : TextBlock(input.path, s, error, signersShown));
  r.blobName.clear();
  r.blob.clear();
  if (s.ok && !options.blobDir.empty()) {
    BlobPtr blob = MakeBlob(s.records);
    // The key names the file; it is hexadecimal by construction, and a key
    // that is not could not name a file safely.
    if (blob && IsHexKey(BlobKey(blob.get()))) {
      r.blobName.append(BlobKey(blob.get())).append(".blob");
      r.blob.assign(reinterpret_cast<const char*>(blob.get()), BlobSize(blob.get()));
    }
  }
}

// ScanOneUnguarded, where memory running out fails this input alone
// ("out of memory") and the run goes on with the others.
void ScanOne(const Input& input, const ScanCommandOptions& options, unsigned verifyThreads, FileResult& r) {
  try {
    ScanOneUnguarded(input, options, verifyThreads, r);
    return;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  ScanOutcome failed;
  failed.status = ScanStatus::kOutOfMemory;
  const char* error = FailureText(failed);
  r = FileResult();
  r.reason = error;
  r.text = options.anomaliesOnly ? std::string()
           : options.json        ? JSONLine(input.path, failed, error)
                                 : TextBlock(input.path, failed, error, nullptr);
}

// Writes the blob through a temporary name and a rename, so that a reader of
// the directory never sees half a blob.
bool WriteBlob(const fs::path& dir, const std::string& name, const std::string& bytes, size_t index) {
  fs::path target = dir / name;
  fs::path temporary = dir / ("." + name + "." + std::to_string(index) + ".tmp");
  FILE* f = fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    ErrorLine(target.string() + ": cannot write the blob: " + std::generic_category().message(errno));
    return false;
  }
  bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int savedErrno = errno;
  if (fclose(f) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  std::error_code ec;
  if (written) fs::rename(temporary, target, ec);
  if (!written || ec) {
    fs::remove(temporary, ec);
    ErrorLine(target.string() + ": cannot write the blob: " +
              (written ? ec.message() : std::generic_category().message(savedErrno)));
    return false;
  }
  return true;
}

}  // namespace

unsigned DefaultJobs() {
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1u : n > 1024 ? 1024u : static_cast<unsigned>(n);
}

int RunScan(const ScanCommandOptions& options) {
  // A stop signal ends the run between results. The worker threads never
  // take one (they start with it deferred); the main thread takes it once
  // the first result is out, and defers it while a blob is written.
  CatchStopSignals();
  InputSelection selection{options.paths, options.recursive, options.filesFrom, options.nulSeparated,
                           options.extensions};
  InputFeed inputs;
  int status = kExitOk;
  if (!SelectInputs(selection, "scan", &inputs, &status)) return status;

  fs::path blobDir;
  if (!options.blobDir.empty()) {
    blobDir = fs::path(options.blobDir);
    std::error_code ec;
    fs::create_directories(blobDir, ec);
    if (!fs::is_directory(blobDir)) {
      ErrorLine(options.blobDir + ": cannot make the blob directory" + (ec ? ": " + ec.message() : ""));
      return kExitFailed;
    }
  }

  const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
  // Files scanned side by side verify on their own thread each.
  const unsigned verifyThreads = jobs > 1 && inputs.Total() != 1 ? 1 : 0;
  return RunBatchOf<FileResult>(
      inputs, jobs, "scanned",
      [&](size_t i, FileResult& r) { ScanOne(inputs.Get(i), options, verifyThreads, r); },
      [&](size_t i, FileResult& r) {
        if (r.blobName.empty()) return true;
        StopSignalsDeferred whileWriting;
        return WriteBlob(blobDir, r.blobName, r.blob, i);
      });
}

}  // namespace apkinfo

