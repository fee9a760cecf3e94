// What the benchmarks measure: the committed real APKs, archives generated
// around a real manifest and signature file, and the APKs bench/make-apks.sh
// makes (found in the APK directory when it has been run).
#ifndef APKINFO_BENCH_BENCHINPUTS_H
#define APKINFO_BENCH_BENCHINPUTS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

using Bytes = std::vector<uint8_t>;

// One archive to scan: its bytes and a file holding the same bytes.
struct Archive {
  std::string name;  // e.g. "sample.apk", "generated-10000"
  std::string path;  // UTF-8
  std::u16string widePath;
  Bytes bytes;
  uint32_t items = 0;
  uint32_t cdSize = 0;
};

// The whole content of a file; empty when it cannot be read.
Bytes ReadWholeFile(const std::string& path);

// A UTF-8 path as the module's wide text.
std::u16string WidePath(const std::string& utf8);

// tests/fixtures/<relative> of this checkout.
std::string FixturePath(const std::string& relative);

// Where bench/make-apks.sh put its APKs (--apks=DIR, default beside the build).
const std::string& APKDirectory();
void SetAPKDirectory(const std::string& dir);

// The committed real APKs that scan to at least one record, in name order.
std::vector<std::string> CommittedAPKNames();

// An archive of `items` items: the real sample manifest first, items - 2
// assets (small texts, most deflated, every fourth stored), and the sample's
// RSA signature file last, as apksigner orders them. Written to a temporary
// file that is removed at exit.
const Archive& GeneratedArchive(uint32_t items);

// A file's archive, loaded once; null when the file cannot be read.
const Archive* FileArchive(const std::string& name, const std::string& path);

}  // namespace apkinfo

#endif
