// MANIFEST.MF and a .SF over one fuzzed input, split at its first zero byte
// (the manifest before it, the .SF after): each parsed alone, then both read
// and verified inside an archive beside a signature block of junk and one
// entry. Properties: sections lie inside the text, in order, without
// overlapping, and each has a Name; a parse that fails says why; the signing
// report is the same with and without an anomaly sink; nothing verifies.
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "signing/APKSigning.h"
#include "signing/JarManifest.h"

namespace apkinfo {

namespace {

void CheckParse(const uint8_t* data, size_t size) {
  JarManifest m;
  const Status parsed = ParseJarManifest(Span{data, size}, &m);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.message().empty());
    return;
  }
  FUZZ_CHECK(m.main.offset == 0 && m.main.length <= size);
  size_t end = m.main.length;
  for (const ManifestSection& s : m.sections) {
    FUZZ_CHECK(s.offset >= end && s.length <= size - s.offset && s.length > 0);
    FUZZ_CHECK(s.Get("Name") != nullptr);
    end = s.offset + s.length;
  }
  for (const auto& a : m.main.attributes) {
    std::vector<uint8_t> decoded;
    if (DecodeBase64(a.second, &decoded)) FUZZ_CHECK(decoded.size() <= a.second.size() / 4 * 3);
  }
}

// A zip of stored entries.
class StoredZip {
 public:
  void Add(const std::string& name, const uint8_t* data, size_t size) {
    const uint32_t offset = static_cast<uint32_t>(out_.size());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
    uint8_t local[30] = {0x50, 0x4b, 0x03, 0x04, 10};
    bytes::StoreLE32(local + 14, crc);
    bytes::StoreLE32(local + 18, static_cast<uint32_t>(size));
    bytes::StoreLE32(local + 22, static_cast<uint32_t>(size));
    bytes::StoreLE16(local + 26, static_cast<uint16_t>(name.size()));
    out_.insert(out_.end(), local, local + 30);
    out_.insert(out_.end(), name.begin(), name.end());
    out_.insert(out_.end(), data, data + size);
    uint8_t central[46] = {0x50, 0x4b, 0x01, 0x02, 20, 0, 10};
    bytes::StoreLE32(central + 16, crc);
    bytes::StoreLE32(central + 20, static_cast<uint32_t>(size));
    bytes::StoreLE32(central + 24, static_cast<uint32_t>(size));
    bytes::StoreLE16(central + 28, static_cast<uint16_t>(name.size()));
    bytes::StoreLE32(central + 42, offset);
    cd_.insert(cd_.end(), central, central + 46);
    cd_.insert(cd_.end(), name.begin(), name.end());
    ++count_;
  }
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out = out_;
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), cd_.begin(), cd_.end());
    uint8_t end[22] = {0x50, 0x4b, 0x05, 0x06};
    bytes::StoreLE16(end + 8, count_);
    bytes::StoreLE16(end + 10, count_);
    bytes::StoreLE32(end + 12, static_cast<uint32_t>(cd_.size()));
    bytes::StoreLE32(end + 16, cdOffset);
    out.insert(out.end(), end, end + sizeof end);
    return out;
  }

 private:
  std::vector<uint8_t> out_, cd_;
  uint16_t count_ = 0;
};

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t manifestSize = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  const uint8_t* sf = zero != nullptr ? zero + 1 : data + size;
  const size_t sfSize = size - manifestSize - (zero != nullptr ? 1 : 0);
  CheckParse(data, manifestSize);
  CheckParse(sf, sfSize);

  static const uint8_t kJunk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  static const uint8_t kEntry[] = "entry";
  StoredZip zip;
  zip.Add("META-INF/MANIFEST.MF", data, manifestSize);
  zip.Add("META-INF/CERT.SF", sf, sfSize);
  zip.Add("META-INF/CERT.RSA", kJunk, sizeof kJunk);
  zip.Add("a.txt", kEntry, sizeof kEntry - 1);
  const std::vector<uint8_t> apk = zip.Build();
  MemorySource source(apk.data(), apk.size());
  SigningOptions verify;
  verify.verify = true;
  verify.threads = 1;  // one input at a time: no threads to start for each
  Diagnostics diag;
  const SigningReport a = ReadAPKSigning(source, verify, nullptr);
  const SigningReport b = ReadAPKSigning(source, verify, &diag);
  FUZZ_CHECK(a.error.empty());
  FUZZ_CHECK(a.verdict == b.verdict && a.verdictReason == b.verdictReason);
  FUZZ_CHECK(a.verdict == "failed");
  FUZZ_CHECK(a.v1.size() == 1 && a.hasManifest);
  return 0;
}
