// Writers of the APK Signing Block for tests: length-prefixed records, ID-value
// pairs, whole blocks with either size field overridden, and an archive with a
// block in front of its central directory, so that a hostile case reads as
// what it is:
//
//   using namespace signtest;
//   ByteVec signer = V2Signer(SignedData({Digest(0x0103, ByteVec(32))}, {cert}, {}),
//                             {Signature(0x0103, ByteVec(256))}, publicKey);
//   ByteVec apk = APKWithBlock(Block({Pair(0x7109871a, Prefixed(Prefixed(signer)))}));
#ifndef APKINFO_TESTS_SUPPORT_SIGNINGBLOCKWRITER_H
#define APKINFO_TESTS_SUPPORT_SIGNINGBLOCKWRITER_H

#include <stdint.h>

#include <optional>
#include <vector>

namespace apkinfo {

namespace signtest {

using ByteVec = std::vector<uint8_t>;

ByteVec U32(uint32_t v);
ByteVec U64(uint64_t v);
ByteVec Cat(const std::vector<ByteVec>& parts);
// A 32-bit length, then the bytes.
ByteVec Prefixed(const ByteVec& bytes);
// The items each length-prefixed, the whole length-prefixed again.
ByteVec Sequence(const std::vector<ByteVec>& items);
// An ID-value pair: 64-bit length (ID and value), 32-bit ID, value.
ByteVec Pair(uint32_t id, const ByteVec& value);

struct BlockSizes {
  std::optional<uint64_t> header;  // the first size field
  std::optional<uint64_t> footer;  // the size field in front of the magic
};
// size, pairs, size, "APK Sig Block 42"; both sizes the bytes after the first.
ByteVec Block(const std::vector<ByteVec>& pairs, const BlockSizes& sizes = {});

// Records of a v2 signer.
ByteVec Digest(uint32_t algorithm, const ByteVec& digest);
ByteVec Signature(uint32_t algorithm, const ByteVec& signature);
ByteVec SignedData(const std::vector<ByteVec>& digests, const std::vector<ByteVec>& certificates,
                   const std::vector<ByteVec>& attributes);
ByteVec V2Signer(const ByteVec& signedData, const std::vector<ByteVec>& signatures, const ByteVec& publicKey);
// The value of a v2 pair: the signers as a sequence.
ByteVec V2Value(const std::vector<ByteVec>& signers);

// Records of a v3 or v3.1 signer: the v2 fields with an SDK range, the same
// range in the signed data and the signer record. Their values are
// sequences of signers as v2's.
ByteVec V3SignedData(const std::vector<ByteVec>& digests, const std::vector<ByteVec>& certificates,
                     const std::vector<ByteVec>& attributes, uint32_t minSDK = 28, uint32_t maxSDK = 0x7fffffff);
ByteVec V3Signer(const ByteVec& signedData, const std::vector<ByteVec>& signatures, const ByteVec& publicKey,
                 uint32_t minSDK = 28, uint32_t maxSDK = 0x7fffffff);
// An additional attribute of signed data: its ID, then its value.
ByteVec Attribute(uint32_t id, const ByteVec& value);
// A proof-of-rotation lineage (version 1) of the certificates, oldest first,
// each signed (made up) by the one before it.
ByteVec Lineage(const std::vector<ByteVec>& certificates);

// A small archive (a manifest entry and an asset) with block between the
// last entry and the central directory, whose offset counts it.
ByteVec APKWithBlock(const ByteVec& block);

}  // namespace signtest

}  // namespace apkinfo

#endif
