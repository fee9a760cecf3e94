#include "support/HostileBlocks.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include "support/Paths.h"

namespace apkinfo {

namespace signtest {

namespace {

constexpr uint32_t kV2 = kV2SchemeId;
constexpr uint32_t kV3 = kV3SchemeId;

// The leaf certificate with its outer length in one octet more than DER allows.
ByteVec NonMinimalCertificate() {
  ByteVec der = LeafCertificate();
  EXPECT_EQ(der[1], 0x82);  // SEQUENCE, two length octets
  ByteVec out = {0x30, 0x83, 0x00, der[2], der[3]};
  out.insert(out.end(), der.begin() + 4, der.end());
  return out;
}

}  // namespace

ByteVec LeafCertificate() {
  const std::vector<unsigned char> der = testpaths::ReadFile(testpaths::Fixture("cert/leaf.der"));
  return ByteVec(der.begin(), der.end());
}

ByteVec OneV2Signer(const ByteVec& cert) {
  return V2Value({V2Signer(SignedData({Digest(0x0103, ByteVec(32, 1))}, {cert}, {}),
                           {Signature(0x0103, ByteVec(256, 2))}, ByteVec(40, 3))});
}

std::vector<HostileBlockCase> HostileBlockCases() {
  const ByteVec v2 = Pair(kV2, OneV2Signer(LeafCertificate()));
  return {
      {"a block that reads", Block({v2}), BlockStatus::kFound, "", {}, true},
      {"the two sizes disagree", Block({v2}, {uint64_t{8}, std::nullopt}), BlockStatus::kUnreadable,
       "its two size fields disagree", {"sign.block-unreadable"}, false},
      {"the footer's size below 24", Block({}, {std::nullopt, 23}), BlockStatus::kUnreadable, "is below 24",
       {"sign.block-unreadable"}, false},
      {"the size reaches before the file", Block({v2}, {std::nullopt, uint64_t{1} << 40}),
       BlockStatus::kUnreadable, "reaches before the file's start", {"sign.block-unreadable"}, false},
      {"a pair's length past the block", Block({Cat({U64(1000), U32(kV2)})}), BlockStatus::kUnreadable,
       "length 1000, past the", {"sign.block-unreadable"}, false},
      {"a pair too short for its ID", Block({U64(3), {0, 0, 0}}), BlockStatus::kUnreadable,
       "length 3, too short for its ID", {"sign.block-unreadable"}, false},
      {"a pair cut inside its length", Block({{1, 2, 3}}), BlockStatus::kUnreadable,
       "too few for its length field", {"sign.block-unreadable"}, false},
      {"an ID stored twice", Block({v2, v2}), BlockStatus::kFound, "", {"sign.block-id-repeated"}, true},
      {"no signers", Block({Pair(kV2, V2Value({}))}), BlockStatus::kFound, "no signers",
       {"sign.block-unreadable"}, false},
      {"the signer sequence past the value", Block({Pair(kV2, U32(50))}), BlockStatus::kFound,
       "the signer sequence runs past the value", {"sign.block-unreadable"}, false},
      {"a signer whose signed data runs past it", Block({Pair(kV2, V2Value({U32(400)}))}), BlockStatus::kFound,
       "the signed data runs past the signer record", {"sign.block-unreadable"}, false},
      {"a signer without signatures",
       Block({Pair(kV2, V2Value({V2Signer(SignedData({}, {LeafCertificate()}, {}), {}, ByteVec(4))}))}),
       BlockStatus::kFound, "no signatures", {"sign.block-unreadable"}, false},
      {"a signer without certificates",
       Block({Pair(kV2, V2Value({V2Signer(SignedData({}, {}, {}), {Signature(0x0103, ByteVec(8))}, ByteVec(4))}))}),
       BlockStatus::kFound, "no certificates", {"sign.block-unreadable"}, false},
      {"a v3 signer cut inside its SDK range", Block({Pair(kV3, V2Value({Cat({Prefixed({}), {1, 0}})}))}),
       BlockStatus::kFound, "ends inside its SDK range", {"sign.block-unreadable"}, false},
      // A certificate reader that takes DER (Android's) refuses it.
      {"a certificate that is not minimal DER", Block({Pair(kV2, OneV2Signer(NonMinimalCertificate()))}),
       BlockStatus::kFound, "", {"sign.certificate-not-der"}, false},
  };
}

}  // namespace signtest

}  // namespace apkinfo
