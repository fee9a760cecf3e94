#include "api/ManifestText.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "axml/BinaryXMLDecoder.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "parser/Scan.h"
#include "zip/ZipArchive.h"

namespace {

constexpr size_t kTextReserve = 16384;

struct ArchiveCloser {
  void operator()(ZipHandle* handle) const { CloseArchive(handle); }
};
using Archive = std::unique_ptr<ZipHandle, ArchiveCloser>;

// The manifest item's bytes as the scan picks them (ChooseManifest),
// inflated into a buffer of its declared size. False, with error set, when
// the archive does not open, its first item cannot be described, or there is
// no manifest within the scan's limits.
bool ExtractManifest(Archive archive, int32_t code, std::vector<uint8_t>& manifest, std::string& error) {
  if (!archive) {
    error = code == kZipCannotOpenFile ? failure::kCannotOpen : failure::kNotZip;
    return false;
  }
  int32_t found = -1;
  uint32_t foundSize = 0;
  switch (ChooseManifest(archive.get(), &found, &foundSize)) {
    case ScanStatus::kOk: break;
    case ScanStatus::kDamagedArchive: error = failure::kDamagedArchive; return false;
    case ScanStatus::kManifestTooLarge: error = failure::kManifestTooLarge; return false;
    default: error = failure::kNoManifest; return false;
  }
  manifest.assign(foundSize, 0);
  // As in the scan, an inflation that fails or stops short is not fatal:
  // the bytes produced are what the decoder gets.
  if (foundSize != 0) UnzipToBuffer(archive.get(), found, manifest.data(), foundSize);
  return true;
}

using Piece = std::function<void(const std::string&)>;

// Renders the manifest and hands its text on in UTF-8 pieces of at most
// kPieceUnits units of the rendering, which is little-endian UTF-16; a piece
// never ends between the two halves of a surrogate pair.
bool Render(const std::vector<uint8_t>& manifest, const Piece& piece, std::string& error) {
  constexpr size_t kPieceUnits = 16384;
  ByteBuffer text;
  text.reserve(kTextReserve);
  std::unique_ptr<BinaryXMLDecoder> decoder(new BinaryXMLDecoder());
  if (!decoder->Decode(manifest.data(), manifest.size(), &text)) {
    error = failure::kDamagedManifest;
    return false;
  }
  const size_t count = text.size() / 2;
  Wide units;
  units.reserve(kPieceUnits + 1);
  for (size_t at = 0; at < count;) {
    size_t end = at + std::min(kPieceUnits, count - at);
    if (end < count) {
      const uint16_t last = bytes::LoadLE16(text.data() + 2 * (end - 1));
      if (last >= 0xD800 && last <= 0xDBFF) ++end;
    }
    units.clear();
    for (size_t i = at; i < end; ++i) units.push_back(static_cast<WCHAR>(bytes::LoadLE16(text.data() + 2 * i)));
    piece(Utf8FromWide(units));
    at = end;
  }
  return true;
}

bool Render(const std::vector<uint8_t>& manifest, std::string& out, std::string& error) {
  out.clear();
  return Render(manifest, [&out](const std::string& p) { out += p; }, error);
}

// The archive at path, or null with *code and error's text for a failure to
// open it (a pipe or a device is never read).
Archive OpenFile(const std::string& path, int32_t* code, std::string* why) {
  Wide wide = WideFromPath(path);
  *code = kZipCannotOpenFile;
  Archive archive;
  ZipFileTrouble trouble = ZipFileTrouble::kNone;
  if (!wide.empty())
    archive.reset(OpenArchive(kZipSourceFile, wide.c_str(), static_cast<uint32_t>(wide.size()), nullptr, code,
                              nullptr, &trouble));
  if (trouble == ZipFileTrouble::kNotRegularFile) *why = "not a regular file";
  if (trouble == ZipFileTrouble::kTooLarge) *why = "too large (more than 2 GiB)";
  return archive;
}

// The manifest item of the APK at path, as ExtractManifest gives it; false
// with error (the file's own trouble where it has one) when there is none.
bool ManifestOfFile(const std::string& path, std::vector<uint8_t>& manifest, std::string& error) {
  int32_t code = 0;
  std::string why;
  Archive archive = OpenFile(path, &code, &why);
  if (!ExtractManifest(std::move(archive), code, manifest, error)) {
    if (!why.empty()) error = why;
    return false;
  }
  return true;
}

}  // namespace

bool ManifestTextOfFile(const std::string& path, std::string& text, std::string& error) {
  std::vector<uint8_t> manifest;
  return ManifestOfFile(path, manifest, error) && Render(manifest, text, error);
}

bool ManifestTextOfFile(const std::string& path, const Piece& piece, std::string& error) {
  std::vector<uint8_t> manifest;
  return ManifestOfFile(path, manifest, error) && Render(manifest, piece, error);
}

bool ManifestTextOfMemory(const uint8_t* data, size_t size, std::string& text, std::string& error) {
  static const uint8_t kEmpty[1] = {0};
  int32_t code = kZipOk;
  Archive archive;
  if (size <= UINT32_MAX)
    archive.reset(OpenArchive(kZipSourceMemory, data != nullptr ? data : kEmpty, static_cast<uint32_t>(size),
                              nullptr, &code));
  std::vector<uint8_t> manifest;
  return ExtractManifest(std::move(archive), code, manifest, error) && Render(manifest, text, error);
}
