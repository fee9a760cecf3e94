// The whole scan, from memory and from file, beside the baseline that only
// reads what a scan must read (Baseline.h), over the committed real APKs,
// archives of 1,000 and 10,000 generated items and, when bench/make-apks.sh
// has made them, the large APK and a typical one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Baseline.h"
#include "BenchInputs.h"
#include "BenchRegistry.h"
#include "ReadCounter.h"
#include "common/Diagnostics.h"
#include "parser/Scan.h"

namespace bench {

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

void ScanFromFile(benchmark::State& state, const Archive* a) {
  const uint64_t before = ReadCalls();
  for (auto _ : state) {
    std::vector<APKInfo> records;
    if (!ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records) || records.empty()) {
      state.SkipWithError("the scan gave no record");
      return;
    }
    benchmark::DoNotOptimize(records.data());
  }
  // FileAccess::Read calls per scan, and what the read target allows: one per
  // item plus one per 16 KiB of central directory.
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(ReadCalls() - before), benchmark::Counter::kAvgIterations);
  state.counters["readBound"] = a->items + (a->cdSize + 16383) / 16384;
  state.counters["items"] = a->items;
}

// As the command line tool scans: with an anomaly sink, which every item's
// checks then report to.
void ScanFromFileReporting(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    std::vector<APKInfo> records;
    Diagnostics diag;
    if (!ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records, &diag) || records.empty()) {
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
  const uint64_t before = ReadCalls();
  for (auto _ : state) {
    BaselineResult r = BaselineFromFile(a->widePath);
    if (!r.ok || r.signatureFiles == 0) {
      state.SkipWithError("the baseline found no manifest or signature file");
      return;
    }
    benchmark::DoNotOptimize(r.check);
  }
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(ReadCalls() - before), benchmark::Counter::kAvgIterations);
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
}

}  // namespace

void RegisterScanBenchmarks() {
  for (const std::string& name : CommittedApkNames()) RegisterArchive(FileArchive(name, FixturePath("real/" + name)));
  RegisterArchive(&GeneratedArchive(1000));
  RegisterArchive(&GeneratedArchive(10000));
  RegisterArchive(FileArchive("typical-4.apk", ApkDirectory() + "/typical-4.apk"));
  RegisterArchive(FileArchive("large.apk", ApkDirectory() + "/large.apk"));
}

}  // namespace bench
