// The whole scan, from memory and from file, beside the baseline that only
// reads what a scan must read (Baseline.h), over the committed real APKs,
// archives of 1,000 and 10,000 generated items and, when bench/make-apks.sh
// has made them, the large APK and a typical one; and the scan alone of a
// v2-only package beside a v1+v2 one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Baseline.h"
#include "BenchInputs.h"
#include "BenchRegistry.h"
#include "common/Diagnostics.h"
#include "parser/Scan.h"
#include "support/CountingOpener.h"

namespace apkinfo {

namespace {

void ScanMemory(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    std::vector<APKInfo> records;
    if (!ScanBuffer(a->bytes.data(), static_cast<uint32_t>(a->bytes.size()), records) || records.empty()) {
      state.SkipWithError("the scan gave no record");
      return;
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["items"] = a->items;
}

// One scan through a counting opener in front of files: read calls and
// bytes, and bytes read more than once, as counters of the benchmark.
void CountReads(benchmark::State& state, const Archive* a, FileOpener& files, const std::string& prefix) {
  CountingOpener counting(files);
  std::vector<APKInfo> records;
  ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records, {nullptr, SIZE_MAX, nullptr, &counting});
  const CountingOpener::Counts c = counting.Get();
  state.counters[prefix + "reads"] = static_cast<double>(c.reads);
  state.counters[prefix + "bytes"] = static_cast<double>(c.bytes);
  state.counters[prefix + "again"] = static_cast<double>(c.bytesAgain);
}

void ScanFromFile(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    std::vector<APKInfo> records;
    if (!ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records) || records.empty()) {
      state.SkipWithError("the scan gave no record");
      return;
    }
    benchmark::DoNotOptimize(records.data());
  }
  // Read calls per scan through FileAccess, as with the engine bound, and
  // what the read target allows: one per item plus one per 16 KiB of central
  // directory; and through the module's own opener.
  CountReads(state, a, FileAccessOpener(), "");
  CountReads(state, a, FileOpener::Default(), "own_");
  state.counters["readBound"] = a->items + (a->cdSize + 16383) / 16384;
  state.counters["items"] = a->items;
}

// As the command line tool scans: with an anomaly sink, which every item's
// checks then report to.
void ScanFromFileReporting(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    std::vector<APKInfo> records;
    Diagnostics diag;
    if (!ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records, {&diag}) || records.empty()) {
      state.SkipWithError("the scan gave no record");
      return;
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(diag.Items().data());
  }
  state.counters["items"] = a->items;
}

// The same without Android's reading after the scan's own: what that
// reading adds to the report's cost is the difference.
void ScanFromFileReportingOwn(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    std::vector<APKInfo> records;
    Diagnostics diag;
    if (!ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records, OwnReadingOnly(&diag)) ||
        records.empty()) {
      state.SkipWithError("the scan gave no record");
      return;
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(diag.Items().data());
  }
  state.counters["items"] = a->items;
}

void BaselineMemory(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    BaselineResult r = BaselineFromMemory(a->bytes.data(), a->bytes.size());
    if (!r.ok || r.signatureFiles == 0) {
      state.SkipWithError("the baseline found no manifest or signature file");
      return;
    }
    benchmark::DoNotOptimize(r.check);
  }
  state.counters["items"] = a->items;
}

void BaselineFile(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    BaselineResult r = BaselineFromFile(a->widePath, FileOpener::Default());
    if (!r.ok || r.signatureFiles == 0) {
      state.SkipWithError("the baseline found no manifest or signature file");
      return;
    }
    benchmark::DoNotOptimize(r.check);
  }
  state.counters["items"] = a->items;
}

void RegisterArchive(const Archive* a) {
  if (a == nullptr) return;
  benchmark::RegisterBenchmark(("scan/memory/" + a->name).c_str(), ScanMemory, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("baseline/memory/" + a->name).c_str(), BaselineMemory, a)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("scan/file/" + a->name).c_str(), ScanFromFile, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("baseline/file/" + a->name).c_str(), BaselineFile, a)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("scan/file-reporting/" + a->name).c_str(), ScanFromFileReporting, a)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("scan/file-reporting-own/" + a->name).c_str(), ScanFromFileReportingOwn, a)
      ->Unit(benchmark::kMicrosecond);
}

// The scan alone, for packages the baseline does not read (no v1 signature
// file: the records come from the APK Signing Block).
void RegisterScanOnly(const Archive* a) {
  if (a == nullptr) return;
  benchmark::RegisterBenchmark(("scan/memory/" + a->name).c_str(), ScanMemory, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("scan/file/" + a->name).c_str(), ScanFromFile, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("scan/file-reporting/" + a->name).c_str(), ScanFromFileReporting, a)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void RegisterScanBenchmarks() {
  for (const std::string& name : CommittedAPKNames()) RegisterArchive(FileArchive(name, FixturePath("real/" + name)));
  // A package signed with v2 alone beside one signed v1 + v2 by the same
  // tools: what records from the signing block cost over a v1 record.
  RegisterScanOnly(FileArchive("block/v2only.apk", FixturePath("real/block/v2only.apk")));
  RegisterScanOnly(FileArchive("block/v1v2.apk", FixturePath("real/block/v1v2.apk")));
  RegisterArchive(&GeneratedArchive(1000));
  RegisterArchive(&GeneratedArchive(10000));
  RegisterArchive(FileArchive("typical-4.apk", APKDirectory() + "/typical-4.apk"));
  RegisterArchive(FileArchive("large.apk", APKDirectory() + "/large.apk"));
}

}  // namespace apkinfo

