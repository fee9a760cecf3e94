// Split packages and v4, side by side with what they are measured against:
//   info/container/C      the summary of a stored container (SummarizeFile),
//   info/one-by-one/C     ... and of its APKs, each file summarised alone;
//                         both without and with verification (/verify)
//   v4/verify/A           an .idsig read and checked against its APK, the
//                         APK read whole from its file (what signers --verify
//                         adds for v4: the Merkle tree and one signature)
//   v4/tree/A             the fs-verity root hash alone, the file read whole
//   sha256/whole/A        the file read whole and hashed once (OpenSSL SHA-256)
// C: the fixtures' app.apks (three APKs of 12 KB) and a container of the
// 600 KiB base with its two splits; A: the fixtures' big.apk (600 KiB) and
// large-v4.apk, bench/make-apks.sh's large.apk (18 MB) signed again with a
// v4 signature by bench/splits.sh.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "BenchInputs.h"
#include "BenchRegistry.h"
#include "api/PackageSummary.h"
#include "common/ByteSource.h"
#include "signing/APKSigning.h"
#include "signing/V4Signature.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

struct Container {
  std::string name;
  std::string path;                 // the container
  std::vector<std::string> apks;    // its APKs as files
};

std::vector<Container>& Containers() {
  static std::vector<Container> all;
  return all;
}

// A stored container of the given fixture APKs, written beside the build.
Container MakeContainer(const std::string& name, const std::vector<std::string>& apks) {
  Container c;
  c.name = name;
  ziptest::ZipWriter w;
  for (const std::string& apk : apks) {
    c.apks.push_back(FixturePath("splits/apk/" + apk));
    const Bytes bytes = ReadWholeFile(c.apks.back());
    w.Add(apk, ziptest::ByteVec(bytes.begin(), bytes.end()), 0);
  }
  c.path = APKDirectory() + "/" + name;
  const ziptest::ByteVec zip = w.Build();
  FILE* f = fopen(c.path.c_str(), "wb");
  if (f != nullptr) {
    fwrite(zip.data(), 1, zip.size(), f);
    fclose(f);
  }
  return c;
}

void InfoContainer(benchmark::State& state, const Container* c, bool verify) {
  SummaryOptions options;
  options.verify = verify;
  for (auto _ : state) {
    PackageSummary s = SummarizeFile(c->path, options);
    if (!s.error.empty() || !s.splitPackage) {
      state.SkipWithError(("not a split package: " + s.error).c_str());
      return;
    }
    benchmark::DoNotOptimize(s.package.data());
  }
}

void InfoOneByOne(benchmark::State& state, const Container* c, bool verify) {
  SummaryOptions options;
  options.verify = verify;
  for (auto _ : state) {
    for (const std::string& apk : c->apks) {
      PackageSummary s = SummarizeFile(apk, options);
      benchmark::DoNotOptimize(s.package.data());
    }
  }
}

Bytes ReadFile(const std::string& path) { return ReadWholeFile(path); }

void V4Verify(benchmark::State& state, const Archive* a) {
  const Bytes idsig = ReadFile(a->path + ".idsig");
  SigningOptions options;
  options.verify = true;
  const SigningReport report = ReadAPKSigningFile(a->path, options);
  const BlockSigner* signer = report.v3.signers.empty() ? nullptr : &report.v3.signers.front();
  if (report.v4Result.status != SchemeStatus::kVerified || signer == nullptr) {
    state.SkipWithError("the fixture's v4 signature does not verify");
    return;
  }
  for (auto _ : state) {
    const Bytes apk = ReadFile(a->path);
    V4Signature v4;
    MemorySource source(apk.data(), apk.size());
    if (!ParseV4Signature(idsig.data(), idsig.size(), idsig.size(), &v4).ok() ||
        !VerifyV4Signature(source, v4, signer).ok()) {
      state.SkipWithError("the v4 signature does not verify");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->bytes.size()));
}

void V4Tree(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    const Bytes apk = ReadFile(a->path);
    MemorySource source(apk.data(), apk.size());
    std::vector<uint8_t> root;
    benchmark::DoNotOptimize(ComputeVerityRootHash(source, {}, &root).ok());
    benchmark::DoNotOptimize(root.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->bytes.size()));
}

void SHA256Whole(benchmark::State& state, const Archive* a) {
  for (auto _ : state) {
    const Bytes apk = ReadFile(a->path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(apk.data(), apk.size(), digest, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->bytes.size()));
}

}  // namespace

void RegisterSplitsBenchmarks() {
  Containers().reserve(2);
  Containers().push_back(MakeContainer("app.apks", {"base.apk", "split_config.fr.apk", "split_config.de.apk"}));
  Containers().push_back(MakeContainer("big.apks", {"big.apk", "split_config.fr.apk", "split_config.de.apk"}));
  for (const Container& c : Containers()) {
    for (bool verify : {false, true}) {
      const std::string suffix = c.name + (verify ? "/verify" : "");
      benchmark::RegisterBenchmark(("info/container/" + suffix).c_str(), InfoContainer, &c, verify)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("info/one-by-one/" + suffix).c_str(), InfoOneByOne, &c, verify)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  if (const Archive* big = FileArchive("big.apk", FixturePath("splits/apk/big.apk"))) {
    benchmark::RegisterBenchmark("v4/verify/big.apk", V4Verify, big)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("v4/tree/big.apk", V4Tree, big)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sha256/whole/big.apk", SHA256Whole, big)->Unit(benchmark::kMicrosecond);
  }
  if (const Archive* large = FileArchive("large-v4.apk", APKDirectory() + "/large-v4.apk")) {
    benchmark::RegisterBenchmark("v4/verify/large-v4.apk", V4Verify, large)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("v4/tree/large-v4.apk", V4Tree, large)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sha256/whole/large-v4.apk", SHA256Whole, large)->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace apkinfo

