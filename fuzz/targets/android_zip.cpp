// Android's reading of a package (android/APKArchive.h and the scan's
// ReadAsAndroid) over an archive in memory. Properties: an archive that does
// not open lists nothing and says why; no entry lies outside the directory;
// an extracted item has exactly its declared size and its stored CRC-32; one
// above the limit is refused as too large before anything is read; the
// package reading gives 32-character digests only. The view built from the
// entries the scan's reader found (after a walk of any length) is the view
// read on its own, also asked one entry at a time, and gives the same package.
#include <zlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "android/APKArchive.h"
#include "common/Diagnostics.h"
#include "parser/AndroidReading.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

bool SameEntry(const APKEntry& a, const APKEntry& b) {
  return a.name == b.name && a.flags == b.flags && a.method == b.method && a.crc32 == b.crc32 &&
         a.compressedSize == b.compressedSize && a.uncompressedSize == b.uncompressedSize &&
         a.localHeaderOffset == b.localHeaderOffset && a.position == b.position;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Controls controls(data, size);
  const uint32_t limit = controls.Byte() < 128 ? 0x100000 : 64;
  MemorySource source(data, size);
  APKArchive archive;
  if (const Status opened = archive.Open(&source); !opened.ok()) {
    FUZZ_CHECK(!opened.message().empty() && archive.Entries().empty());
  } else {
    FUZZ_CHECK(archive.Entries().size() <= archive.DeclaredEntries());
    for (size_t i = 0; i < archive.Entries().size() && i < 256; ++i) {
      const APKEntry& e = archive.Entries()[i];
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
  const bool read = ReadAsAndroid(&source, &package);
  if (read) {
    for (const std::string& d : package.digests) FUZZ_CHECK(d.size() == 32);
  } else {
    FUZZ_CHECK(!package.refused.ok() && !package.refused.message().empty() && package.digests.empty());
  }

  // The same through the scan's reader, opened with or without a sink and
  // walked over as many items as a control byte says.
  const uint8_t walk = controls.Byte();
  Diagnostics diag;
  ZipHandle* h = OpenArchive(kZipSourceMemory, data, static_cast<uint32_t>(size), (walk & 1) ? &diag : nullptr);
  if (h != nullptr) {
    ZipItemInfo info;
    for (int32_t i = 0, r = kZipOk; i < walk / 2 && (r == kZipOk || r == kZipItemDamaged); ++i)
      r = GetItemInfo(h, i, &info);
    APKArchive own, view;
    const Status ownOpened = own.Open(&source);
    const Status viewOpened = view.Open(&source, h);
    FUZZ_CHECK(ownOpened.code() == viewOpened.code() && ownOpened.message() == viewOpened.message());
    FUZZ_CHECK(own.EndRecordPosition() == view.EndRecordPosition() && own.DirectoryOffset() == view.DirectoryOffset() &&
               own.DeclaredEntries() == view.DeclaredEntries());
    FUZZ_CHECK(own.Entries().size() == view.Entries().size());
    for (size_t i = 0; i < own.Entries().size() && i < view.Entries().size(); ++i)
      FUZZ_CHECK(SameEntry(own.Entries()[i], view.Entries()[i]));
    APKArchive oneByOne;
    FUZZ_CHECK(oneByOne.Open(&source, h).code() == ownOpened.code());
    for (size_t i = oneByOne.Count(); i-- > 0;)
      if (i < oneByOne.Count()) FUZZ_CHECK(i < own.Entries().size() && SameEntry(oneByOne.Entry(i), own.Entries()[i]));
    FUZZ_CHECK(oneByOne.Count() == own.Entries().size());
    AndroidPackage again;
    FUZZ_CHECK(ReadAsAndroid(&source, &again, nullptr, h) == read);
    FUZZ_CHECK(again.packageName == package.packageName && again.versionCode == package.versionCode &&
               again.digests == package.digests && again.refused.message() == package.refused.message());
    CloseArchive(h);
  }
  return 0;
}
