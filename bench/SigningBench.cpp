// Signing: what `apkinfo scan --signers` adds to a scan, and what
// verification costs beside hashing the file once with SHA-256, over the
// typical and the large APK of bench/make-apks.sh (v1 and v2, minimum SDK
// 21, so that Android relies on both) and the committed v1+v2+v3 fixture.
//   signing/read/A            the signing report, no verification (with a sink, as the tool reads)
//   scan+signers/file/A       ScanFile with a sink and the signing report: `scan --signers`
//   signing/verify/A          the report with verification, from the file
//   sha256/file/A             the file read whole and hashed once (OpenSSL SHA-256)
//   signing/content-digests/A the v2/v3 content digests alone, from memory
//   signing/v1-entries/A      every entry inflated and hashed once (SHA-256): v1's least work
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "BenchInputs.h"
#include "BenchRegistry.h"
#include "common/Diagnostics.h"
#include "parser/Scan.h"
#include "signing/APKSigning.h"
#include "signing/SchemeCrypto.h"

namespace apkinfo {

namespace {

void Read(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    Diagnostics diag;
    SigningReport r = ReadAPKSigningFile(a->path, {}, &diag);
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.verdict.data());
  }
}

void ScanWithSigners(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    std::vector<APKInfo> records;
    Diagnostics diag;
    ScanFile(reinterpret_cast<const WCHAR*>(a->widePath.c_str()), records, {&diag});
    SigningReport r = ReadAPKSigningFile(a->path, {}, &diag);
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(r.verdict.data());
  }
}

void Verify(benchmark::State& state, const Archive* a) {
  SigningOptions options;
  options.verify = true;
  for (auto _ : state) {
    SigningReport r = ReadAPKSigningFile(a->path, options);
    if (r.verdict != "verified") {
      state.SkipWithError(("not verified: " + r.verdictReason).c_str());
      return;
    }
    benchmark::DoNotOptimize(r.verdict.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->bytes.size()));
}

void SHA256File(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    FILE* f = fopen(a->path.c_str(), "rb");
    if (f == nullptr) {
      state.SkipWithError("cannot open");
      return;
    }
    std::vector<uint8_t> bytes(a->bytes.size());
    const size_t got = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), got, digest, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->bytes.size()));
}

void ContentDigests(benchmark::State& state, const Archive* a) {
  MemorySource source(a->bytes.data(), a->bytes.size());
  APKLayout layout;
  SigningBlock block;
  if (!ReadLayout(source, &layout).ok() || !ReadSigningBlock(source, layout, &block).ok()) {
    state.SkipWithError("no signing block");
    return;
  }
  for (auto _ : state) {
    std::vector<uint8_t> sha256;
    (void)ComputeContentDigests(source, layout, block.offset, &sha256, nullptr);
    benchmark::DoNotOptimize(sha256.data());
  }
}

void V1Entries(benchmark::State& state, const Archive* a) {
  MemorySource source(a->bytes.data(), a->bytes.size());
  APKLayout layout;
  if (const Status read = ReadLayout(source, &layout); !read.ok()) {
    state.SkipWithError(read.message().c_str());
    return;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    for (const APKEntry& e : layout.entries) {
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      (void)ReadEntry(source, e, [&](const uint8_t* p, size_t n) { return EVP_DigestUpdate(ctx, p, n) == 1; });
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_DigestFinal_ex(ctx, digest, &n);
      benchmark::DoNotOptimize(digest[0]);
    }
  }
  EVP_MD_CTX_free(ctx);
}

void RegisterSigning(const Archive* a) {
  if (a == nullptr) return;
  benchmark::RegisterBenchmark(("signing/read/" + a->name).c_str(), Read, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("scan+signers/file/" + a->name).c_str(), ScanWithSigners, a)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("signing/verify/" + a->name).c_str(), Verify, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("sha256/file/" + a->name).c_str(), SHA256File, a)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("signing/content-digests/" + a->name).c_str(), ContentDigests, a)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("signing/v1-entries/" + a->name).c_str(), V1Entries, a)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void RegisterSigningBenchmarks() {
  RegisterSigning(FileArchive("v1v2v3.apk", FixturePath("signing/v1v2v3.apk")));
  RegisterSigning(FileArchive("typical-4.apk", APKDirectory() + "/typical-4.apk"));
  RegisterSigning(FileArchive("large.apk", APKDirectory() + "/large.apk"));
}

}  // namespace apkinfo

