// What the commands share on top of the module: one parser for the run, the
// scan of one file (api/ScanOutcome.h), and blobs, whether made by a scan or
// read from a .blob file.
#ifndef APKINFO_TOOLS_APKINFO_MODULE_H
#define APKINFO_TOOLS_APKINFO_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "apkinfo/IAPKParser.h"
#include "api/ScanOutcome.h"
#include "common/APKInfo.h"

namespace apkinfo {

// The parser of the run, made on first use. Null (after an error line) when
// CreateParser fails.
IAPKParser* Parser();

// Releases the parser made by Parser(), if any.
void ReleaseParser();

struct BlobDeleter {
  void operator()(APKInfoBlob* blob) const;
};
using BlobPtr = std::unique_ptr<APKInfoBlob, BlobDeleter>;

// The blob of a successful scan: the bytes ParseFile returns for the file.
BlobPtr MakeBlob(const std::vector<APKInfo>& records);

// A blob's bytes (payloadLength + 55 of them) and its NUL-terminated key.
size_t BlobSize(const APKInfoBlob* blob);
std::string BlobKey(const APKInfoBlob* blob);

// The blobs of query and reply inputs, in argument order: a .blob file is
// read and checked; anything else is scanned as an APK. Every input that
// fails is reported as an error line.
class BlobInputs {
 public:
  // True when every input gave a blob.
  bool Load(const std::vector<std::string>& inputs);
  const std::vector<APKInfoBlob*>& Blobs() const { return blobs_; }

 private:
  bool LoadFile(const std::string& path);
  bool Scan(const std::string& path);

  std::vector<std::vector<uint8_t>> files_;  // blobs read from files
  std::vector<BlobPtr> scanned_;             // blobs made by scans
  std::vector<APKInfoBlob*> blobs_;
};

}  // namespace apkinfo

#endif
