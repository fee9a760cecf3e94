// The least a scan can do: read the end record, the central directory, every
// local header with its extra field, and the compressed bytes of the manifest
// and the signature files, and inflate those. No decoding, no conversion of
// names, no description records. The scan's cost is shown as a ratio to it.
#ifndef APKINFO_BENCH_BASELINE_H
#define APKINFO_BENCH_BASELINE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

class FileOpener;

struct BaselineResult {
  bool ok = false;               // an end record and a manifest were found
  uint32_t items = 0;            // central entries walked
  uint32_t signatureFiles = 0;   // META-INF/*.RSA|*.DSA inflated
  uint64_t bytesTouched = 0;     // bytes of the archive read
  uint32_t check = 0;            // folds every byte read, so none is skipped
  std::vector<uint8_t> manifest; // the inflated manifest
};

// Over size bytes in memory.
BaselineResult BaselineFromMemory(const uint8_t* data, size_t size);

// Over a file opened by files: the end region, the central directory and
// each item's compressed bytes with one read each, the local headers through
// one 64 KiB block at a time.
BaselineResult BaselineFromFile(const std::u16string& path, FileOpener& files);

}  // namespace apkinfo

#endif
