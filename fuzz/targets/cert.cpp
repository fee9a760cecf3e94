// The ASN.1 tree and the certificate digest over one fuzzed signature file.
// Properties: every node lies inside the buffer and inside its depth bound;
// load and digest come out the same with and without an anomaly sink; a
// digest is 32 lower-case hex characters and is the MD5 of the bytes that
// FindCertificate names; a failure leaves the output as it was.
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "HostileMutations.h"
#include "cert/ASN1.h"
#include "cert/CertDigest.h"
#include "common/MD5.h"
#include "common/Diagnostics.h"

namespace apkinfo {

namespace {

// An explicit stack: the tree's own depth bound is one of the properties.
void CheckTree(const ASN1Node* root, uint32_t size) {
  std::vector<const ASN1Node*> todo{root};
  while (!todo.empty()) {
    const ASN1Node* n = todo.back();
    todo.pop_back();
    FUZZ_CHECK(n->depth >= 0 && n->depth <= kMaxDepth);
    FUZZ_CHECK(n->headerOffset < n->contentOffset);
    FUZZ_CHECK(n->contentOffset <= n->endOffset);
    FUZZ_CHECK(n->endOffset <= size);
    for (size_t i = 0; i < n->ChildCount(); ++i) {
      const ASN1Node* c = n->Child(i);
      FUZZ_CHECK(c != nullptr && c->depth == n->depth + 1);
      FUZZ_CHECK(c->headerOffset >= n->contentOffset);
      todo.push_back(c);
    }
  }
}

bool IsLowerHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x100000) return 0;
  const uint32_t count = static_cast<uint32_t>(size);

  ASN1Tree tree;
  const bool loaded = tree.Load(data, count);
  FUZZ_CHECK(loaded == (tree.root != nullptr));
  if (loaded) CheckTree(tree.root.get(), count);

  ASN1Tree reported;
  Diagnostics loadDiag;
  FUZZ_CHECK(reported.Load(data, count, &loadDiag) == loaded);

  std::string quiet = "before";
  const bool digested = ComputeCertDigest(data, count, quiet);
  std::string loud = "before";
  Diagnostics digestDiag;
  FUZZ_CHECK(ComputeCertDigest(data, count, loud, &digestDiag) == digested);
  FUZZ_CHECK(loud == quiet);
  if (!digested) {
    FUZZ_CHECK(quiet == "before");
    return 0;
  }
  FUZZ_CHECK(loaded);
  FUZZ_CHECK(quiet.size() == 32 && IsLowerHex(quiet));

  const uint8_t* cert = nullptr;
  uint32_t certCount = 0;
  FUZZ_CHECK(FindCertificate(tree.root.get(), &cert, &certCount));
  FUZZ_CHECK(cert >= data && certCount <= size && static_cast<size_t>(cert - data) <= size - certCount);
  uint8_t md5[16];
  MD5Digest(cert, certCount, md5);
  char hex[33] = {0};
  DigestToHex(md5, hex);
  FUZZ_CHECK(quiet == std::string(hex, 32));
  return 0;
}

#ifdef APKINFO_LIBFUZZER
// One input in six gets an element running past its parent or a flood of
// one element.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  hostilemutation::Random random(seed);
  if (random.Below(6) == 0) {
    const size_t n = hostilemutation::DERMalformation(data, size, random);
    if (n != 0) return n;
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif
