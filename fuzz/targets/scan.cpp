// The whole scan from memory, as the host calls it through ParseBuffer, and
// ScanBuffer with and without an anomaly sink. Properties: both ScanBuffer
// runs give the same outcome and records; ParseBuffer succeeds exactly when
// the scan gave a record, and its blob is valid and carries the first
// record's key; a failure leaves the blob pointer as it was; where the
// scan's own reading alone yields records, the scan's are those. The scans
// keep distinct records with their counts, as the tool and the C API do: a
// copy per signature file of a 64 KiB package name would cost the harness
// (not the scan) hundreds of megabytes on some inputs.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "FuzzSupport.h"
#include "HostileMutations.h"
#include "apkinfo/IAPKParser.h"
#include "cloud/ResultBlob.h"
#include "common/Diagnostics.h"
#include "common/APKInfo.h"
#include "parser/Scan.h"

namespace apkinfo {

namespace {

bool Same(const std::vector<APKInfo>& a, const std::vector<APKInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].packageName != b[i].packageName || a[i].versionCode != b[i].versionCode ||
        a[i].certDigest != b[i].certDigest)
      return false;
  return true;
}

IAPKParser* Parser() {
  static IAPKParser* parser = [] {
    IAPKParser* p = nullptr;
    FUZZ_CHECK(CreateParser(&p) == 0 && p != nullptr);
    return p;
  }();
  return parser;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const uint32_t n = static_cast<uint32_t>(size);

  std::vector<APKInfo> quiet;
  std::vector<uint32_t> quietRepeats;
  ScanStatus quietStatus = ScanStatus::kOk;
  const bool scanned = ScanBuffer(data, n, quiet, {nullptr, SIZE_MAX, &quietRepeats}, &quietStatus);
  FUZZ_CHECK(scanned || quiet.empty());
  FUZZ_CHECK(quietRepeats.size() == quiet.size());

  std::vector<APKInfo> loud;
  std::vector<uint32_t> loudRepeats;
  Diagnostics diag;
  ScanStatus loudStatus = ScanStatus::kOk;
  FUZZ_CHECK(ScanBuffer(data, n, loud, {&diag, SIZE_MAX, &loudRepeats}, &loudStatus) == scanned);
  FUZZ_CHECK(loudStatus == quietStatus);
  FUZZ_CHECK(Same(quiet, loud) && loudRepeats == quietRepeats);
  for (const APKInfo& r : quiet) FUZZ_CHECK(r.key.size() == 32 && r.certDigest.size() == 32);
  std::vector<APKInfo> own;
  std::vector<uint32_t> ownRepeats;
  ScanStatus ownStatus = ScanStatus::kOk;
  ScanOptions ownOptions = OwnReadingOnly();
  ownOptions.repeats = &ownRepeats;
  if (ScanBuffer(data, n, own, ownOptions, &ownStatus)) {
    FUZZ_CHECK(scanned && ownStatus == quietStatus && Same(own, quiet) && ownRepeats == quietRepeats);
  }

  APKInfoBlob* sentinel = reinterpret_cast<APKInfoBlob*>(&quietStatus);
  APKInfoBlob* blob = sentinel;
  const bool made = Parser()->ParseBuffer(data, n, &blob);
  FUZZ_CHECK(made == !quiet.empty());
  if (!made) {
    FUZZ_CHECK(blob == sentinel);
    return 0;
  }
  FUZZ_CHECK(isValidBlob(blob));
  FUZZ_CHECK(memcmp(blobBytes(blob) + kBlobKeyOffset, quiet[0].key.data(), 32) == 0);
  Parser()->FreeBlob(blob);
  return 0;
}

#ifdef APKINFO_LIBFUZZER
// One input in eight gets many central entries on one local header, one in
// eight local headers chained onto one stream.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  hostilemutation::Random random(seed);
  const uint32_t choice = random.Below(8);
  if (choice == 0) {
    const size_t n = hostilemutation::RepeatCentralEntry(data, size, maxSize, random);
    if (n != 0) return n;
  } else if (choice == 1) {
    const size_t n = hostilemutation::ChainLocalHeaders(data, size, maxSize, random);
    if (n != 0) return n;
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif
