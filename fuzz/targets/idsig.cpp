// The v4 signature reader over one fuzzed input taken as an .idsig file, and
// the fs-verity tree over the same bytes taken as an APK. Properties: a
// reading that succeeds gives back what it read (the fields written again
// read as the same fields, no longer than the input; the tree's length fits
// the file); a verification with no signer fails with a reason; the root hash is the same
// from memory and read piece by piece.
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/ByteSource.h"
#include "common/Bytes.h"
#include "signing/V4Signature.h"

namespace apkinfo {

namespace {

// The signed parts of v, written as the file holds them.
std::vector<uint8_t> Write(const V4Signature& v) {
  std::vector<uint8_t> hashing, signing, out;
  bytes::AppendLE32(hashing, v.hashAlgorithm);
  hashing.push_back(v.log2BlockSize);
  bytes::AppendLE32Prefixed(hashing, v.salt);
  bytes::AppendLE32Prefixed(hashing, v.rootHash);
  bytes::AppendLE32Prefixed(signing, v.apkDigest);
  bytes::AppendLE32Prefixed(signing, v.certificate);
  bytes::AppendLE32Prefixed(signing, v.additionalData);
  bytes::AppendLE32Prefixed(signing, v.publicKey);
  bytes::AppendLE32(signing, v.signatureAlgorithm);
  bytes::AppendLE32Prefixed(signing, v.signature);
  bytes::AppendLE32(out, static_cast<uint32_t>(v.version));
  bytes::AppendLE32Prefixed(out, hashing);
  bytes::AppendLE32Prefixed(out, signing);
  return out;
}

// A source that holds its bytes elsewhere: the tree is read piece by piece.
class Streamed : public ByteSource {
 public:
  Streamed(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  V4Signature v4;
  const Status parsed = ParseV4Signature(data, size, size, &v4);
  if (parsed.ok()) {
    // Bytes after the fields inside hashing_info or signing_info are
    // skipped, so what is written again may be shorter.
    const std::vector<uint8_t> written = Write(v4);
    FUZZ_CHECK(written.size() <= size);
    V4Signature again;
    FUZZ_CHECK(ParseV4Signature(written.data(), written.size(), written.size(), &again).ok());
    FUZZ_CHECK(again.rootHash == v4.rootHash && again.salt == v4.salt && again.apkDigest == v4.apkDigest &&
               again.certificate == v4.certificate && again.publicKey == v4.publicKey &&
               again.signature == v4.signature && again.signatureAlgorithm == v4.signatureAlgorithm &&
               !again.hasMerkleTree);
    FUZZ_CHECK(!v4.hasMerkleTree || v4.merkleTreeSize <= size - 4);
    MemorySource apk(data, size);
    const Status verified = VerifyV4Signature(apk, v4, nullptr);
    FUZZ_CHECK(!verified.ok() && !verified.message().empty());
  } else {
    FUZZ_CHECK(!parsed.message().empty());
  }
  MemorySource memory(data, size);
  Streamed streamed(data, size);
  std::vector<uint8_t> a, b;
  FUZZ_CHECK(ComputeVerityRootHash(memory, {}, &a).ok());
  FUZZ_CHECK(ComputeVerityRootHash(streamed, {}, &b).ok());
  FUZZ_CHECK(a == b && a.size() == 32);
  return 0;
}
