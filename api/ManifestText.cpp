#include "api/ManifestText.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "axml/BinaryXMLDecoder.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "parser/Scan.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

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

// Hands the rendering on in UTF-8 pieces as the decoder makes it, each of
// kPieceUnits units of the text (one more when it would end between the two
// halves of a surrogate pair), the last one shorter: it holds at most a
// piece and one fragment, never the whole text. The decoder fails only
// before its walk, when no more than the XML declaration has been made, so
// nothing is handed on for a manifest that does not render.
class PieceConsumer : public TextConsumer {
 public:
  static constexpr size_t kPieceUnits = 16384;

  explicit PieceConsumer(const Piece& piece) : piece_(piece) {
    units_.reserve(kPieceUnits + BinaryXMLDecoder::kFragmentUnits + 1);
  }

  // Never allocates for what it holds: that stays within what was reserved.
  bool Append(const char16_t* units, size_t n) override {
    if (outOfMemory_) return false;
    for (size_t i = 0; i < n; ++i) units_.push_back(static_cast<WCHAR>(units[i]));
    while (units_.size() > kPieceUnits && !outOfMemory_) {
      const WCHAR last = units_[kPieceUnits - 1];
      HandOn(last >= 0xD800 && last <= 0xDBFF ? kPieceUnits + 1 : kPieceUnits);
    }
    return true;
  }

  // Hands on the rest, once the decoder is done.
  void Finish() { HandOn(units_.size()); }

  bool OutOfMemory() const { return outOfMemory_; }

 private:
  // Hands on the first n units held. Memory running out in the conversion
  // is kept for the caller to see, and nothing more is taken.
  void HandOn(size_t n) {
    if (n == 0 || outOfMemory_) return;
    try {
      piece_(UTF8FromWide(units_.data(), n));
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
    }
    units_.erase(0, n);
  }

  const Piece& piece_;
  Wide units_;
  bool outOfMemory_ = false;
};

// Renders the manifest and hands its text on in UTF-8 pieces (PieceConsumer).
bool Render(const std::vector<uint8_t>& manifest, const Piece& piece, std::string& error) {
  PieceConsumer pieces(piece);
  std::unique_ptr<BinaryXMLDecoder> decoder(new BinaryXMLDecoder());
  if (!decoder->Decode(manifest.data(), manifest.size(), &pieces)) {
    if (pieces.OutOfMemory()) {
      error = failure::kOutOfMemory;
      return false;
    }
    error = failure::kDamagedManifest;
    return false;
  }
  pieces.Finish();
  if (pieces.OutOfMemory()) {
    error = failure::kOutOfMemory;
    return false;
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

}  // namespace apkinfo
