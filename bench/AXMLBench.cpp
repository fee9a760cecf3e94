// Binary XML: the manifest fields of real manifests, and the rendering alone.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchInputs.h"
#include "BenchRegistry.h"
#include "axml/BinaryXMLDecoder.h"
#include "axml/ManifestFields.h"
#include "common/ByteBuffer.h"
#include "common/APKInfo.h"

namespace apkinfo {

namespace {

void Fields(benchmark::State& state, const Bytes& manifest) {
  // Each iteration fills a new APKInfo, so building and destroying the record is part of the
  // measured time and no run starts from fields left by the one before.
  for (auto _ : state) {
    APKInfo record;
    if (!ReadManifestFields(manifest.data(), manifest.size(), &record)) {
      // SkipWithError only marks the run as failed; the return is what leaves the loop.
      state.SkipWithError("the manifest fields were not found");
      return;
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * manifest.size()));
}

void Render(benchmark::State& state, const Bytes& manifest) {
  for (auto _ : state) {
    ByteBuffer text;
    text.reserve(16384);
    BinaryXMLDecoder decoder;
    if (!decoder.Decode(manifest.data(), manifest.size(), &text)) {
      state.SkipWithError("the manifest does not decode");
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * manifest.size()));
}

void RegisterManifest(const std::string& name, const std::string& path) {
  // The benchmarks run after this function has returned and hold only a reference, passed through
  // std::cref. The static vector keeps the bytes alive, and the unique_ptr keeps each Bytes object
  // at its address when a later registration makes the vector grow.
  static std::vector<std::unique_ptr<Bytes>> kept;
  Bytes bytes = ReadWholeFile(path);
  // A file that is absent or empty registers nothing, so without the large manifest only the
  // sample's two benchmarks exist.
  if (bytes.empty()) return;
  kept.emplace_back(new Bytes(std::move(bytes)));
  const Bytes& manifest = *kept.back();
  benchmark::RegisterBenchmark(("axml/fields/" + name).c_str(), Fields, std::cref(manifest));
  benchmark::RegisterBenchmark(("axml/render/" + name).c_str(), Render, std::cref(manifest));
}

}  // namespace

void RegisterAXMLBenchmarks() {
  // The committed sample's manifest (aapt's), and the large APK's manifest of
  // a real app's size when bench/make-apks.sh has made it.
  RegisterManifest("sample", FixturePath("real/manifests/sample.axml"));
  RegisterManifest("large", APKDirectory() + "/large.axml");
}

}  // namespace apkinfo

