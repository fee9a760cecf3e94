// The APK Signing Block over one fuzzed input, placed in front of the central
// directory of an otherwise empty archive: as it stands when the first byte
// is even (its sizes and magic fuzzed too), wrapped as the pairs of a block
// with agreeing sizes when odd. Properties: the report is the same with and
// without an anomaly sink, and verification changes none of its structure;
// every pair and every signer's span lies inside the block; a found block
// ends where the directory begins; a verified verdict has every scheme
// Android uses verified.
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "HostileMutations.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "signing/APKSigning.h"

namespace apkinfo {

namespace {

std::vector<uint8_t> Archive(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (size > 0 && (data[0] & 1)) {
    bytes::AppendLE64(out, size - 1 + 24);
    out.insert(out.end(), data + 1, data + size);
    bytes::AppendLE64(out, size - 1 + 24);
    static const char kMagic[] = "APK Sig Block 42";
    out.insert(out.end(), kMagic, kMagic + 16);
  } else {
    out.assign(data, data + size);
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  uint8_t end[22] = {0x50, 0x4b, 0x05, 0x06};
  bytes::StoreLE32(end + 16, cdOffset);
  out.insert(out.end(), end, end + sizeof end);
  return out;
}

bool Inside(const Span& s, const std::vector<uint8_t>& block) {
  return s.size == 0 || (s.data >= block.data() && s.size <= block.size() &&
                         static_cast<size_t>(s.data - block.data()) <= block.size() - s.size);
}

void CheckReport(const SigningReport& r, uint64_t cdOffset) {
  if (r.blockStatus() == BlockStatus::kFound) {
    FUZZ_CHECK(r.block.offset + r.block.size == cdOffset);
    FUZZ_CHECK(r.block.bytes.size() == r.block.size);
    for (const BlockPair& p : r.block.pairs)
      FUZZ_CHECK(p.offset >= r.block.offset && p.offset + p.size <= cdOffset);
  }
  for (const SchemeSigners* s : {&r.v2, &r.v3, &r.v31})
    for (const BlockSigner& b : s->signers) {
      FUZZ_CHECK(Inside(b.signedData, r.block.bytes) && Inside(b.publicKey, r.block.bytes));
      for (const auto& sig : b.signatures) FUZZ_CHECK(Inside(sig.bytes, r.block.bytes));
      for (const auto& d : b.digests) FUZZ_CHECK(Inside(d.bytes, r.block.bytes));
    }
  if (r.verdict == "verified") {
    for (const SchemeResult* s : {&r.v1Result, &r.v2Result, &r.v3Result, &r.v31Result})
      FUZZ_CHECK(!s->usedByAndroid || s->status == SchemeStatus::kVerified);
  }
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> apk = Archive(data, size);
  const uint64_t cdOffset = apk.size() - 22;
  MemorySource source(apk.data(), apk.size());
  SigningOptions verify;
  verify.verify = true;
  verify.threads = 1;  // one input at a time: no threads to start for each
  Diagnostics diag;
  const SigningReport plain = ReadAPKSigning(source, {}, nullptr);
  const SigningReport reported = ReadAPKSigning(source, {}, &diag);
  const SigningReport verified = ReadAPKSigning(source, verify, nullptr);
  FUZZ_CHECK(plain.error.empty());
  FUZZ_CHECK(plain.verdict == reported.verdict && plain.verdictReason == reported.verdictReason);
  FUZZ_CHECK(plain.blockStatus() == reported.blockStatus() && plain.blockRead.message() == reported.blockRead.message());
  FUZZ_CHECK(plain.blockStatus() == verified.blockStatus());
  FUZZ_CHECK(plain.v2.signers.size() == verified.v2.signers.size());
  CheckReport(plain, cdOffset);
  CheckReport(verified, cdOffset);
  if (plain.blockStatus() == BlockStatus::kUnreadable) FUZZ_CHECK(diag.Has("sign.block-unreadable"));
  return 0;
}

#ifdef APKINFO_LIBFUZZER
// One input in eight gets a signer's signature repeated many times.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  hostilemutation::Random random(seed);
  if (random.Below(8) == 0) {
    const size_t n = hostilemutation::RepeatSignature(data, size, maxSize, random);
    if (n != 0) return n;
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif
