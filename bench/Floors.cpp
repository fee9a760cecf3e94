// The floors a scan from file is measured against, in the same run: the cost
// of reading each input file whole once (64 KiB reads), and of reading only
// the bytes the scan must see (the end record, the central directory, every
// local header with its name and extra field, the manifest's and the
// signature files' compressed data), each range with one read, adjacent
// ranges as one. Both through the module's own opener without the engine,
// as the scan reads; and the same over the corpus of 1,000 APKs, beside the
// scan of every file of it one after another with an anomaly sink (what
// apkinfo scan -r -j 1 does).
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchInputs.h"
#include "BenchRegistry.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "fileaccess/ReadableFile.h"
#include "parser/Scan.h"

namespace apkinfo {

namespace {

constexpr uint32_t kBlock = 64 * 1024;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;  // [start, end), sorted, merged

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(const uint8_t* name, size_t n, const char* ascii) {
  if (n != strlen(ascii)) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(static_cast<char>(name[i])) != Upper(ascii[i])) return false;
  return true;
}

// Whether the scan extracts the item of this name (the manifest, a
// META-INF/*.RSA or *.DSA file).
bool Extracted(const uint8_t* name, size_t n) {
  if (SameIgnoringCase(name, n, "AndroidManifest.xml")) return true;
  if (n < 13 || !SameIgnoringCase(name, 9, "META-INF/")) return false;
  return SameIgnoringCase(name + n - 4, 4, ".RSA") || SameIgnoringCase(name + n - 4, 4, ".DSA");
}

// The ranges a scan must see in an archive's bytes, merged where they touch.
Ranges NeededRanges(const Bytes& b) {
  Ranges r;
  if (b.size() < 22) return r;
  size_t end = b.size() - 22 + 1;
  while (end-- > 0 && bytes::LoadLE32(b.data() + end) != 0x06054B50) {
  }
  if (end == static_cast<size_t>(-1)) return r;
  const uint16_t count = bytes::LoadLE16(b.data() + end + 10);
  const uint32_t cdSize = bytes::LoadLE32(b.data() + end + 12);
  const uint32_t cdOffset = bytes::LoadLE32(b.data() + end + 16);
  if (end < static_cast<uint64_t>(cdOffset) + cdSize) return r;
  const uint64_t before = end - cdOffset - cdSize;
  r.emplace_back(end, end + 22);
  r.emplace_back(cdOffset + before, cdOffset + before + cdSize);
  uint64_t at = cdOffset + before;
  for (uint32_t i = 0; i < count && i < 10000; ++i) {
    if (b.size() - at < 46 || bytes::LoadLE32(b.data() + at) != 0x02014B50) break;
    const uint8_t* e = b.data() + at;
    const uint16_t n = bytes::LoadLE16(e + 28);
    const uint64_t local = bytes::LoadLE32(e + 42) + before;
    if (local <= b.size() - 30) {
      const uint64_t data = local + 30 + bytes::LoadLE16(b.data() + local + 26) + bytes::LoadLE16(b.data() + local + 28);
      r.emplace_back(local, std::min<uint64_t>(data, b.size()));
      if (at + 46 + n <= b.size() && Extracted(e + 46, n))
        r.emplace_back(data, std::min<uint64_t>(data + bytes::LoadLE32(e + 20), b.size()));
    }
    at += 46u + n + bytes::LoadLE16(e + 30) + bytes::LoadLE16(e + 32);
  }
  std::sort(r.begin(), r.end());
  Ranges merged;
  for (const auto& x : r) {
    if (!merged.empty() && x.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, x.second);
    else
      merged.push_back(x);
  }
  return merged;
}

struct FloorInput {
  std::u16string path;
  Ranges needed;
};

// Reads a file whole in 64 KiB reads; answers a fold of the bytes.
uint32_t ReadWhole(const std::u16string& path, uint8_t* block) {
  std::unique_ptr<ReadableFile> f = SystemFileOpener().Open(reinterpret_cast<const WCHAR*>(path.c_str()));
  if (!f) return 0;
  uint32_t fold = 0;
  for (uint64_t at = 0;; at += kBlock) {
    uint32_t got = 0;
    if (!f->ReadAt(at, block, kBlock, &got) || got == 0) break;
    fold += block[0] + block[got - 1];
    if (got < kBlock) break;
  }
  return fold;
}

// Reads only the needed ranges, one read each.
uint32_t ReadNeeded(const FloorInput& in, std::vector<uint8_t>& buffer) {
  std::unique_ptr<ReadableFile> f = SystemFileOpener().Open(reinterpret_cast<const WCHAR*>(in.path.c_str()));
  if (!f) return 0;
  f->Size();
  uint32_t fold = 0;
  for (const auto& r : in.needed) {
    const uint32_t n = static_cast<uint32_t>(r.second - r.first);
    if (buffer.size() < n) buffer.resize(n);
    uint32_t got = 0;
    if (f->ReadAt(r.first, buffer.data(), n, &got) && got > 0) fold += buffer[0] + buffer[got - 1];
  }
  return fold;
}

uint64_t Total(const Ranges& r) {
  uint64_t t = 0;
  for (const auto& x : r) t += x.second - x.first;
  return t;
}

void FloorWhole(benchmark::State& state, const std::vector<FloorInput>* inputs) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
  for (auto _ : state)
    for (const FloorInput& in : *inputs) benchmark::DoNotOptimize(ReadWhole(in.path, block.get()));
  state.counters["files"] = static_cast<double>(inputs->size());
}

void FloorNeeded(benchmark::State& state, const std::vector<FloorInput>* inputs) {
  std::vector<uint8_t> buffer(kBlock);
  uint64_t bytes = 0, ranges = 0;
  for (const FloorInput& in : *inputs) {
    bytes += Total(in.needed);
    ranges += in.needed.size();
  }
  for (auto _ : state)
    for (const FloorInput& in : *inputs) benchmark::DoNotOptimize(ReadNeeded(in, buffer));
  state.counters["files"] = static_cast<double>(inputs->size());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["reads"] = static_cast<double>(ranges);
}

// Every file scanned in turn, with or without a sink.
void ScanAll(benchmark::State& state, const std::vector<FloorInput>* inputs, bool reporting) {
  for (auto _ : state) {
    for (const FloorInput& in : *inputs) {
      std::vector<APKInfo> records;
      Diagnostics diag;
      ScanFile(reinterpret_cast<const WCHAR*>(in.path.c_str()), records, {reporting ? &diag : nullptr});
      benchmark::DoNotOptimize(records.data());
    }
  }
  state.counters["files"] = static_cast<double>(inputs->size());
}

std::vector<FloorInput>* Inputs(const std::vector<const Archive*>& archives) {
  auto* inputs = new std::vector<FloorInput>;  // lives for the program
  for (const Archive* a : archives) inputs->push_back({a->widePath, NeededRanges(a->bytes)});
  return inputs;
}

// The corpus's files, each read once to find its ranges (links to the same
// file share them).
std::vector<FloorInput>* CorpusInputs(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec)) paths.push_back(entry.path().string());
  if (paths.empty()) return nullptr;
  std::sort(paths.begin(), paths.end());
  std::map<std::string, Ranges> byTarget;
  auto* inputs = new std::vector<FloorInput>;
  for (const std::string& p : paths) {
    const std::string key = std::to_string(std::filesystem::file_size(p, ec)) + "/" +
                            std::to_string(std::filesystem::hard_link_count(p, ec));
    auto it = byTarget.find(key);
    if (it == byTarget.end()) it = byTarget.emplace(key, NeededRanges(ReadWholeFile(p))).first;
    inputs->push_back({WidePath(p), it->second});
  }
  return inputs;
}

void RegisterFamily(const std::string& name, const std::vector<FloorInput>* inputs, benchmark::TimeUnit unit) {
  benchmark::RegisterBenchmark(("floor/whole/" + name).c_str(), FloorWhole, inputs)->Unit(unit);
  benchmark::RegisterBenchmark(("floor/needed/" + name).c_str(), FloorNeeded, inputs)->Unit(unit);
}

}  // namespace

void RegisterFloorBenchmarks() {
  std::vector<const Archive*> archives;
  for (const std::string& name : CommittedAPKNames())
    if (const Archive* a = FileArchive(name, FixturePath("real/" + name))) archives.push_back(a);
  archives.push_back(&GeneratedArchive(1000));
  archives.push_back(&GeneratedArchive(10000));
  for (const char* name : {"typical-4.apk", "large.apk"})
    if (const Archive* a = FileArchive(name, APKDirectory() + "/" + name)) archives.push_back(a);
  for (const Archive* a : archives) RegisterFamily(a->name, Inputs({a}), benchmark::kMicrosecond);

  if (std::vector<FloorInput>* corpus = CorpusInputs(APKDirectory() + "/corpus")) {
    RegisterFamily("corpus", corpus, benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scan/file/corpus", ScanAll, corpus, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scan/file-reporting/corpus", ScanAll, corpus, true)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace apkinfo

