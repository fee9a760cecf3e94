// apkinfo manifest and apkinfo iszip.
#include <memory>
#include <vector>

#include "axml/BinaryXMLDecoder.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Module.h"
#include "tools/apkinfo/Text.h"
#include "zip/ZipArchive.h"

namespace apkinfotool {

namespace {

// The scan's bounds: the manifest is taken only when it declares at most
// 1 MiB, and no item at index 10,000 or above is looked at.
constexpr uint32_t kMaxManifest = 0x100000;
constexpr int32_t kMaxItems = 10000;
constexpr size_t kTextReserve = 16384;

struct ArchiveCloser {
  void operator()(ZipHandle* handle) const { CloseArchive(handle); }
};
using Archive = std::unique_ptr<ZipHandle, ArchiveCloser>;

bool IsManifestName(const WCHAR* name) {
  static const char kName[] = "androidmanifest.xml";
  size_t i = 0;
  for (; kName[i] != 0; ++i) {
    WCHAR c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    if (c != static_cast<WCHAR>(kName[i])) return false;
  }
  return name[i] == 0;
}

// The manifest item's bytes as the scan picks them: the last item named
// AndroidManifest.xml (ASCII letters in any case) among the first 10,000,
// damaged items skipped, inflated into a buffer of its declared size. False,
// with error set, when the archive does not open, its first item cannot be
// described, or there is no manifest within the bound.
bool ExtractManifest(const std::string& path, std::vector<uint8_t>& manifest, std::string& error) {
  Wide wide = WideFromAnsi(path);
  int32_t code = kZipOk;
  Archive archive(OpenArchive(kZipSourceFile, wide.c_str(), static_cast<uint32_t>(wide.size()), nullptr, &code));
  if (!archive) {
    error = code == kZipCannotOpenFile ? "cannot open" : "not a zip archive";
    return false;
  }
  ZipItemInfo info;
  if (GetItemInfo(archive.get(), 0, &info) != kZipOk) {
    error = "damaged archive (the first item cannot be read)";
    return false;
  }
  int32_t found = -1;
  uint32_t foundSize = 0;
  for (int32_t i = 0; i < kMaxItems; ++i) {
    int32_t r = GetItemInfo(archive.get(), i, &info);
    if (r == kZipItemDamaged) continue;
    if (r != kZipOk) break;
    if (IsManifestName(info.name)) {
      found = i;
      foundSize = static_cast<uint32_t>(info.uncompressedSize);
    }
  }
  if (found < 0) {
    error = "no manifest";
    return false;
  }
  if (foundSize > kMaxManifest) {
    error = "manifest larger than 1 MiB";
    return false;
  }
  manifest.assign(foundSize, 0);
  // As in the scan, an inflation that fails or stops short is not fatal:
  // the bytes produced are what the decoder gets.
  if (foundSize != 0) UnzipToBuffer(archive.get(), found, manifest.data(), foundSize);
  return true;
}

}  // namespace

int RunManifest(const std::string& apk) {
  std::vector<uint8_t> manifest;
  std::string error;
  if (!ExtractManifest(apk, manifest, error)) {
    ErrorLine(apk + ": " + error);
    return kExitFailed;
  }
  ByteBuffer text;
  text.reserve(kTextReserve);
  std::unique_ptr<BinaryXMLDecoder> decoder(new BinaryXMLDecoder());
  if (!decoder->Decode(manifest.data(), manifest.size(), &text)) {
    ErrorLine(apk + ": the manifest does not render (damaged binary XML)");
    return kExitFailed;
  }
  // The rendered text is little-endian UTF-16.
  Wide units(text.size() / 2, 0);
  for (size_t i = 0; i < units.size(); ++i) units[i] = bytes::LoadLE16(text.data() + 2 * i);
  Out(Utf8FromWide(units));
  Out("\n");
  return FinishOut() ? kExitOk : kExitFailed;
}

int RunIsZip(const std::vector<std::string>& files) {
  IAPKParser* parser = Parser();
  if (parser == nullptr) return kExitFailed;
  bool all = true;
  for (const std::string& file : files) {
    std::string error;
    bool openable = CanOpen(file, error);
    Wide wide = WideFromAnsi(file);
    bool zip = openable && !wide.empty() && parser->IsZipFile(wide.c_str());
    if (!openable) ErrorLine(file + ": " + error);
    Out(PrintableFromAnsi(file) + (zip ? ": zip\n" : ": not zip\n"));
    if (!zip) all = false;
  }
  return FinishOut() && all ? kExitOk : kExitFailed;
}

}  // namespace apkinfotool
