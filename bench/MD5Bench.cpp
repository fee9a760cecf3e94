// MD5 throughput beside OpenSSL's on the same buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "BenchRegistry.h"
#include "common/MD5.h"

namespace apkinfo {

namespace {

// The buffer is shared by both benchmarks and only grows. Growth refills it from the same seed, so
// the first n bytes are the same whatever sizes were asked for before, but it may move the data,
// so a pointer from an earlier call must not be kept across a larger request.
const std::vector<uint8_t>& Noise(size_t n) {
  static std::vector<uint8_t> bytes;
  if (bytes.size() < n) {
    std::mt19937 rng(1321);
    bytes.resize(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

void Ours(benchmark::State& state, size_t n) {
  // Taken before the loop, so filling the buffer is not timed.
  const uint8_t* data = Noise(n).data();
  uint8_t digest[16];
  for (auto _ : state) {
    MD5Digest(data, static_cast<uint32_t>(n), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void OpenSsl(benchmark::State& state, size_t n) {
  const uint8_t* data = Noise(n).data();
  // Fetched once here, so that the loop times hashing and not the algorithm lookup; null when no
  // loaded provider offers MD5.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md5 == nullptr || ctx == nullptr) {
    state.SkipWithError("OpenSSL has no MD5");
    // Either pointer may be null here; both free functions accept that.
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md5);
    return;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Initialising again resets the context after the previous final, so one context serves every
    // iteration.
    EVP_DigestInit_ex(ctx, md5, nullptr);
    EVP_DigestUpdate(ctx, data, n);
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md5);
}

}  // namespace

void RegisterMD5Benchmarks() {
  // A key text, a certificate, and the two sizes of the throughput target.
  for (size_t n : {55, 1024, 64 * 1024, 1024 * 1024}) {
    benchmark::RegisterBenchmark(("md5/ours/" + std::to_string(n)).c_str(), Ours, n);
    benchmark::RegisterBenchmark(("md5/openssl/" + std::to_string(n)).c_str(), OpenSsl, n);
  }
}

}  // namespace apkinfo

