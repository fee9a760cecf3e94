// The benchmark program: registers the families, runs them with Google
// Benchmark's usual flags, then prints the targets the runs can decide, each
// as a ratio between two benchmarks of this same run.
//   bench_apkinfo [--apks=DIR] [--benchmark_filter=...] [...]
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "BenchInputs.h"
#include "BenchRegistry.h"

namespace apkinfo {

namespace {

struct Measured {
  double seconds = 0;  // real time per iteration
  bool fromMedian = false;
  std::map<std::string, double> counters;
};

// The console's report, and each benchmark's time kept for the summary (the
// median when repetitions were asked for).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Measured& m = measured[run.run_name.str()];
      if (m.fromMedian && !median) continue;
      m.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      m.fromMedian = median;
      for (const auto& c : run.counters) m.counters[c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, Measured> measured;
};

const Measured* Find(const SummaryReporter& r, const std::string& name) {
  auto it = r.measured.find(name);
  return it == r.measured.end() ? nullptr : &it->second;
}

int failures = 0;

void Line(const std::string& target, const std::string& measured, const std::string& limit, bool met) {
  printf("  %-50s %-22s %-12s %s\n", target.c_str(), measured.c_str(), limit.c_str(), met ? "met" : "NOT MET");
  if (!met) ++failures;
}

std::string Fixed(double v, const char* suffix) {
  char text[48];
  snprintf(text, sizeof text, "%.2f%s", v, suffix);
  return text;
}

// The scan from file beside its floors: reading the file whole once, and
// reading only what the scan must see.
void PrintFloors(const SummaryReporter& r) {
  printf("\nFloors (the scan from file beside reading each file whole, and reading only what it must see):\n");
  printf("  %-26s %12s %12s %12s %10s %10s\n", "input", "scan", "whole", "needed", "scan/whole", "scan/needed");
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("floor/whole/", 0) != 0) continue;
    const std::string input = name.substr(strlen("floor/whole/"));
    const Measured* scan = Find(r, (input == "corpus" ? "scan/file-reporting/" : "scan/file/") + input);
    const Measured* needed = Find(r, "floor/needed/" + input);
    if (scan == nullptr || needed == nullptr) continue;
    const double whole = entry.second.seconds;
    printf("  %-26s %10.1fus %10.1fus %10.1fus %9.2fx %9.2fx\n", input.c_str(), scan->seconds * 1e6, whole * 1e6,
           needed->seconds * 1e6, scan->seconds / whole, scan->seconds / needed->seconds);
  }
}

void PrintTargets(const SummaryReporter& r) {
  printf("\nTargets (ratios between benchmarks of this run):\n");
  printf("  %-50s %-22s %-12s %s\n", "target", "measured", "limit", "");
  for (const char* size : {"65536", "1048576"}) {
    const Measured* ours = Find(r, std::string("md5/ours/") + size);
    const Measured* ssl = Find(r, std::string("md5/openssl/") + size);
    if (ours == nullptr || ssl == nullptr) continue;
    const double share = ssl->seconds / ours->seconds;  // throughput ratio
    Line(std::string("MD5 throughput vs OpenSSL, ") + size + " bytes", Fixed(100 * share, " %"), ">= 90 %",
         share >= 0.90);
  }
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("scan/memory/", 0) != 0) continue;
    const std::string archive = name.substr(strlen("scan/memory/"));
    const Measured* base = Find(r, "baseline/memory/" + archive);
    if (base == nullptr) continue;
    const double ratio = entry.second.seconds / base->seconds;
    Line("scan from memory / baseline, " + archive, Fixed(ratio, "x"), "<= 2x", ratio <= 2.0);
  }
  if (const Measured* scan = Find(r, "scan/file-reporting/corpus")) {
    if (const Measured* whole = Find(r, "floor/whole/corpus")) {
      const double ratio = scan->seconds / whole->seconds;
      Line("corpus scanned in turn with a sink / read whole", Fixed(ratio, "x"), "<= 1.25x", ratio <= 1.25);
    }
  }
  for (const char* input : {"typical-4.apk", "large.apk", "corpus"}) {
    const Measured* with = Find(r, std::string("scan/file-reporting/") + input);
    const Measured* without = Find(r, std::string("scan/file/") + input);
    if (with == nullptr || without == nullptr) continue;
    const double ratio = with->seconds / without->seconds;
    Line(std::string("scan with the anomaly report / without, ") + input, Fixed(ratio, "x"), "<= 1.15x",
         ratio <= 1.15);
  }
  for (const char* kind : {"memory", "file"}) {
    const Measured* big = Find(r, std::string("scan/") + kind + "/generated-10000");
    const Measured* small = Find(r, std::string("scan/") + kind + "/generated-1000");
    if (big == nullptr || small == nullptr) continue;
    const double ratio = big->seconds / small->seconds;
    Line(std::string("scan from ") + kind + ": 10,000 items / 1,000 items", Fixed(ratio, "x"), "<= 12x",
         ratio <= 12.0);
  }
  // Signing: scan --signers beside the scan as the tool runs it (with a
  // sink); verification beside one SHA-256 of the file, and beside that plus
  // the least v1 must do (inflate and hash every entry).
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("scan+signers/file/", 0) != 0) continue;
    const std::string archive = name.substr(strlen("scan+signers/file/"));
    const Measured* scan = Find(r, "scan/file-reporting/" + archive);
    if (scan == nullptr) continue;
    const double ratio = entry.second.seconds / scan->seconds;
    Line("scan --signers / scan, " + archive, Fixed(ratio, "x"), "<= 1.5x", ratio <= 1.5);
  }
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("signing/verify/", 0) != 0) continue;
    const std::string archive = name.substr(strlen("signing/verify/"));
    const Measured* sha = Find(r, "sha256/file/" + archive);
    const Measured* digests = Find(r, "signing/content-digests/" + archive);
    const Measured* v1 = Find(r, "signing/v1-entries/" + archive);
    if (sha == nullptr) continue;
    const double ratio = entry.second.seconds / sha->seconds;
    Line("verify / SHA-256 of the file, " + archive, Fixed(ratio, "x"), "<= 1.5x", ratio <= 1.5);
    if (digests != nullptr) {
      const double d = digests->seconds / sha->seconds;
      Line("v2/v3 content digests / SHA-256 of the file, " + archive, Fixed(d, "x"), "<= 1.5x", d <= 1.5);
    }
    if (v1 != nullptr) {
      const double least = entry.second.seconds / (sha->seconds + v1->seconds);
      Line("verify / (SHA-256 of the file + v1 inflate+hash), " + archive, Fixed(least, "x"), "<= 1.5x",
           least <= 1.5);
    }
  }
  // Split packages: info of a stored container beside info of its APKs one by
  // one; v4 verification beside one SHA-256 of the file.
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("info/container/", 0) != 0) continue;
    const std::string which = name.substr(strlen("info/container/"));
    const Measured* alone = Find(r, "info/one-by-one/" + which);
    if (alone == nullptr) continue;
    const double ratio = entry.second.seconds / alone->seconds;
    Line("info: container / its APKs one by one, " + which, Fixed(ratio, "x"), "<= 1.2x", ratio <= 1.2);
  }
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("v4/verify/", 0) != 0) continue;
    const std::string apk = name.substr(strlen("v4/verify/"));
    const Measured* sha = Find(r, "sha256/whole/" + apk);
    if (sha == nullptr) continue;
    const double ratio = entry.second.seconds / sha->seconds;
    Line("v4 verify / SHA-256 of the file, " + apk, Fixed(ratio, "x"), "<= 1.3x", ratio <= 1.3);
  }
  for (const auto& entry : r.measured) {
    const std::string& name = entry.first;
    if (name.rfind("scan/file/", 0) != 0) continue;
    auto reads = entry.second.counters.find("reads");
    auto bound = entry.second.counters.find("readBound");
    if (reads == entry.second.counters.end() || bound == entry.second.counters.end()) continue;
    if (name != "scan/file/generated-10000" && name != "scan/file/large.apk") continue;
    Line("FileAccess::Read calls per scan, " + name.substr(strlen("scan/file/")),
         Fixed(reads->second, "") + " (" + Fixed(reads->second / bound->second * 100, " %") + ")",
         "<= " + Fixed(bound->second, ""), reads->second <= bound->second);
  }
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

int main(int argc, char** argv) {
  // --apks=DIR is ours; Google Benchmark takes the rest.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--apks=", 7) == 0)
      SetAPKDirectory(argv[i] + 7);
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  RegisterMD5Benchmarks();
  RegisterAXMLBenchmarks();
  RegisterScanBenchmarks();
  RegisterFloorBenchmarks();
  RegisterSigningBenchmarks();
  RegisterSplitsBenchmarks();

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintFloors(reporter);
  PrintTargets(reporter);
  benchmark::Shutdown();
  return failures == 0 ? 0 : 2;
}
