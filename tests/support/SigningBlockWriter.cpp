#include "support/SigningBlockWriter.h"

#include <string.h>

#include "support/ZipWriter.h"

namespace apkinfo {

namespace signtest {

ByteVec U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

ByteVec U64(uint64_t v) {
  ByteVec out = U32(static_cast<uint32_t>(v));
  ByteVec high = U32(static_cast<uint32_t>(v >> 32));
  out.insert(out.end(), high.begin(), high.end());
  return out;
}

ByteVec Cat(const std::vector<ByteVec>& parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ByteVec Prefixed(const ByteVec& bytes) { return Cat({U32(static_cast<uint32_t>(bytes.size())), bytes}); }

ByteVec Sequence(const std::vector<ByteVec>& items) {
  ByteVec inner;
  for (const ByteVec& item : items) {
    ByteVec p = Prefixed(item);
    inner.insert(inner.end(), p.begin(), p.end());
  }
  return Prefixed(inner);
}

ByteVec Pair(uint32_t id, const ByteVec& value) { return Cat({U64(value.size() + 4), U32(id), value}); }

ByteVec Block(const std::vector<ByteVec>& pairs, const BlockSizes& sizes) {
  const ByteVec body = Cat(pairs);
  const uint64_t size = body.size() + 24;
  static const char kMagic[] = "APK Sig Block 42";
  ByteVec magic(kMagic, kMagic + 16);
  return Cat({U64(sizes.header.value_or(size)), body, U64(sizes.footer.value_or(size)), magic});
}

ByteVec Digest(uint32_t algorithm, const ByteVec& digest) { return Cat({U32(algorithm), Prefixed(digest)}); }
ByteVec Signature(uint32_t algorithm, const ByteVec& signature) { return Cat({U32(algorithm), Prefixed(signature)}); }

ByteVec SignedData(const std::vector<ByteVec>& digests, const std::vector<ByteVec>& certificates,
                   const std::vector<ByteVec>& attributes) {
  return Cat({Sequence(digests), Sequence(certificates), Sequence(attributes)});
}

ByteVec V2Signer(const ByteVec& signedData, const std::vector<ByteVec>& signatures, const ByteVec& publicKey) {
  return Cat({Prefixed(signedData), Sequence(signatures), Prefixed(publicKey)});
}

ByteVec V2Value(const std::vector<ByteVec>& signers) { return Sequence(signers); }

ByteVec V3SignedData(const std::vector<ByteVec>& digests, const std::vector<ByteVec>& certificates,
                     const std::vector<ByteVec>& attributes, uint32_t minSDK, uint32_t maxSDK) {
  return Cat({Sequence(digests), Sequence(certificates), U32(minSDK), U32(maxSDK), Sequence(attributes)});
}

ByteVec V3Signer(const ByteVec& signedData, const std::vector<ByteVec>& signatures, const ByteVec& publicKey,
                 uint32_t minSDK, uint32_t maxSDK) {
  return Cat({Prefixed(signedData), U32(minSDK), U32(maxSDK), Sequence(signatures), Prefixed(publicKey)});
}

ByteVec Attribute(uint32_t id, const ByteVec& value) { return Cat({U32(id), value}); }

ByteVec Lineage(const std::vector<ByteVec>& certificates) {
  ByteVec out = U32(1);
  for (size_t i = 0; i < certificates.size(); ++i) {
    const ByteVec signedData = Cat({Prefixed(certificates[i]), U32(i == 0 ? 0 : 0x0103)});
    const ByteVec node = Cat({Prefixed(signedData), U32(0x1f), U32(i + 1 < certificates.size() ? 0x0103 : 0),
                              Prefixed(i == 0 ? ByteVec() : ByteVec(256, 4))});
    out = Cat({out, Prefixed(node)});
  }
  return out;
}

ByteVec APKWithBlock(const ByteVec& block) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", "not a compiled manifest", 0);
  w.Add("assets/a.txt", "some text, some text, some text");
  w.beforeDirectory = block;
  return w.Build();
}

}  // namespace signtest

}  // namespace apkinfo
