#include "tools/apkinfo/Module.h"

#include <string.h>

#include "cloud/ResultBlob.h"
#include "common/Bytes.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace {

IAPKParser* gParser = nullptr;

// A blob file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxBlobFile = 16u << 20;

bool EndsWithBlob(const std::string& path) {
  static const char kExtension[] = ".blob";
  const size_t n = sizeof kExtension - 1;
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

}  // namespace

IAPKParser* Parser() {
  if (gParser == nullptr) {
    IAPKParser* made = nullptr;
    if (CreateParser(&made) != S_OK || made == nullptr) {
      ErrorLine("the module cannot make a parser");
      return nullptr;
    }
    gParser = made;
  }
  return gParser;
}

void ReleaseParser() {
  if (gParser != nullptr) gParser->Release();
  gParser = nullptr;
}

void BlobDeleter::operator()(APKInfoBlob* blob) const { freeBlob(blob); }

BlobPtr MakeBlob(const std::vector<APKInfo>& records) {
  APKInfoBlob* blob = nullptr;
  if (!buildBlob(records, &blob)) return BlobPtr();
  return BlobPtr(blob);
}

size_t BlobSize(const APKInfoBlob* blob) { return size_t{blobPayloadLength(blob)} + kBlobOverhead; }

std::string BlobKey(const APKInfoBlob* blob) {
  const char* key = reinterpret_cast<const char*>(blobBytes(blob) + kBlobKeyOffset);
  return std::string(key, strnlen(key, kBlobKeyArea));
}

bool BlobInputs::Load(const std::vector<std::string>& inputs) {
  bool all = true;
  for (const std::string& path : inputs) {
    if (!(EndsWithBlob(path) ? LoadFile(path) : Scan(path))) all = false;
  }
  return all;
}

bool BlobInputs::LoadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, kMaxBlobFile, bytes, error)) {
    ErrorLine(path + ": " + error);
    return false;
  }
  // isValidBlob trusts the block to be as long as its payload length says;
  // the file's own size is the bound here.
  if (bytes.size() < kBlobOverhead ||
      uint64_t{bytes::LoadLE32(bytes.data() + 8)} + kBlobOverhead != bytes.size() ||
      !isValidBlob(reinterpret_cast<const APKInfoBlob*>(bytes.data()))) {
    ErrorLine(path + ": damaged blob (not a result blob of this module)");
    return false;
  }
  files_.push_back(std::move(bytes));
  blobs_.push_back(reinterpret_cast<APKInfoBlob*>(files_.back().data()));
  return true;
}

bool BlobInputs::Scan(const std::string& path) {
  ScanOutcome outcome = ScanPath(path, 1);
  if (!outcome.ok) {
    ErrorLine(path + ": " +
              (outcome.status == ScanStatus::kNotRegularFile ? NotRegularFile(path)
               : outcome.status == ScanStatus::kCannotOpen    ? CannotOpenReason(path)
                                                              : FailureText(outcome)));
    return false;
  }
  BlobPtr blob = MakeBlob(outcome.records);
  if (!blob) {
    ErrorLine(path + ": no result blob");
    return false;
  }
  blobs_.push_back(blob.get());
  scanned_.push_back(std::move(blob));
  return true;
}

}  // namespace apkinfo

