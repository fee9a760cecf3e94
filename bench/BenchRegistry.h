// The benchmark families, registered at start-up once the inputs are known.
#ifndef APKINFO_BENCH_BENCHREGISTRY_H
#define APKINFO_BENCH_BENCHREGISTRY_H

namespace apkinfo {

void RegisterMD5Benchmarks();
void RegisterAXMLBenchmarks();
void RegisterScanBenchmarks();
void RegisterFloorBenchmarks();
void RegisterSigningBenchmarks();
void RegisterSplitsBenchmarks();

}  // namespace apkinfo

#endif
