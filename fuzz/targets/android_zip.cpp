// Android's reading of a package (android/APKArchive.h and the scan's
// ReadAsAndroid) over an archive in memory. Properties: an archive that does
// not open lists nothing and says why; no entry lies outside the directory;
// an extracted item has exactly its declared size and its stored CRC-32; one
// above the limit is refused as too large before anything is read; the
// package reading gives 32-character digests only.
#include <zlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "android/APKArchive.h"
#include "parser/AndroidReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Controls controls(data, size);
  const uint32_t limit = controls.Byte() < 128 ? 0x100000 : 64;
  android::MemorySource source(data, size);
  android::APKArchive archive;
  if (const Status opened = archive.Open(&source); !opened.ok()) {
    FUZZ_CHECK(!opened.message().empty() && archive.Entries().empty());
  } else {
    FUZZ_CHECK(archive.Entries().size() <= archive.DeclaredEntries());
    for (size_t i = 0; i < archive.Entries().size() && i < 256; ++i) {
      const android::APKEntry& e = archive.Entries()[i];
      FUZZ_CHECK(e.position >= archive.DirectoryOffset() && e.position < archive.EndRecordPosition());
      std::vector<uint8_t> out;
      const Status r = archive.Extract(i, limit, &out);
      if (e.uncompressedSize > limit) FUZZ_CHECK(r.code() == Status::Code::kTooLarge);
      if (r.ok()) {
        FUZZ_CHECK(out.size() == e.uncompressedSize);
        FUZZ_CHECK(crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size())) == e.crc32);
      } else {
        FUZZ_CHECK(out.empty());
      }
    }
  }
  AndroidPackage package;
  if (ReadAsAndroid(&source, &package)) {
    for (const std::string& d : package.digests) FUZZ_CHECK(d.size() == 32);
  } else {
    FUZZ_CHECK(!package.why.empty() && package.digests.empty());
  }
  return 0;
}
