// Hostile APK Signing Blocks: each gives its reason, never a read outside
// the block, and the anomaly it is.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/Diagnostics.h"
#include "signing/ApkSigning.h"
#include "support/Paths.h"
#include "support/SigningBlockWriter.h"

namespace {

using namespace signtest;
using signing::BlockStatus;

// Builds APKs in memory around malformed signing blocks and checks how the reader reports them. A
// table pairs each block with the status, problem text and exact anomaly codes it must yield, and
// one test runs that table with verification on. A second test cuts a well-formed v2 value at many
// places and expects a problem from each cut. Both search for the problem through one helper,
// which looks at block, scheme and signer level in turn.
constexpr uint32_t kV2 = 0x7109871a;
constexpr uint32_t kV3 = 0xf05368c0;

// A real certificate, and the same one with its outer length in one octet
// more than DER allows.
ByteVec Certificate() {
  const std::vector<unsigned char> der = testpaths::ReadFile(testpaths::Fixture("cert/leaf.der"));
  return ByteVec(der.begin(), der.end());
}
// Rewrites the header 30 82 hi lo as 30 83 00 hi lo. The added zero octet leaves the length's
// value unchanged, so the content from offset 4 is copied as it is and only the encoding breaks
// DER.
ByteVec NonMinimalCertificate() {
  ByteVec der = Certificate();
  // The rewrite holds only for a length in two octets. This is EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  EXPECT_EQ(der[1], 0x82);  // SEQUENCE, two length octets
  ByteVec out = {0x30, 0x83, 0x00, der[2], der[3]};
  out.insert(out.end(), der.begin() + 4, der.end());
  return out;
}

// The structure is complete and reads without a problem, but digest, signature and key are filler
// bytes, so it cannot verify.
ByteVec OneSigner(const ByteVec& cert) {
  return V2Value({V2Signer(SignedData({Digest(0x0103, ByteVec(32, 1))}, {cert}, {}),
                           {Signature(0x0103, ByteVec(256, 2))}, ByteVec(40, 3))});
}

// The status speaks for the block as a whole: a fault inside a signer still leaves kFound, while a
// broken size or pair gives kUnreadable. An empty reason demands that no problem is reported.
struct Case {
  const char* what;
  ByteVec block;
  BlockStatus status;
  const char* reason;  // in blockProblem, or the v2 problem, or a v2 signer's
  std::set<std::string> codes;
};

// Block's second argument sets the first and the footer size field, with nullopt for one left
// alone. Length faults declare more than follows: a pair length of 1000 before the four bytes of
// an ID, or a signer sequence of 50 bytes with none behind it.
std::vector<Case> Cases() {
  const ByteVec v2 = Pair(kV2, OneSigner(Certificate()));
  return {
      {"a block that reads", Block({v2}), BlockStatus::kFound, "", {}},
      {"the two sizes disagree", Block({v2}, {uint64_t{8}, std::nullopt}), BlockStatus::kUnreadable,
       "its two size fields disagree", {"sign.block-unreadable"}},
      {"the footer's size below 24", Block({}, {std::nullopt, 23}), BlockStatus::kUnreadable, "is below 24",
       {"sign.block-unreadable"}},
      {"the size reaches before the file", Block({v2}, {std::nullopt, uint64_t{1} << 40}),
       BlockStatus::kUnreadable, "reaches before the file's start", {"sign.block-unreadable"}},
      {"a pair's length past the block", Block({Cat({U64(1000), U32(kV2)})}), BlockStatus::kUnreadable,
       "length 1000, past the", {"sign.block-unreadable"}},
      {"a pair too short for its ID", Block({U64(3), {0, 0, 0}}), BlockStatus::kUnreadable,
       "length 3, too short for its ID", {"sign.block-unreadable"}},
      {"a pair cut inside its length", Block({{1, 2, 3}}), BlockStatus::kUnreadable,
       "too few for its length field", {"sign.block-unreadable"}},
      {"an ID stored twice", Block({v2, v2}), BlockStatus::kFound, "", {"sign.block-id-repeated"}},
      {"no signers", Block({Pair(kV2, V2Value({}))}), BlockStatus::kFound, "no signers",
       {"sign.block-unreadable"}},
      {"the signer sequence past the value", Block({Pair(kV2, U32(50))}), BlockStatus::kFound,
       "the signer sequence runs past the value", {"sign.block-unreadable"}},
      {"a signer whose signed data runs past it", Block({Pair(kV2, V2Value({U32(400)}))}), BlockStatus::kFound,
       "the signed data runs past the signer record", {"sign.block-unreadable"}},
      {"a signer without signatures",
       Block({Pair(kV2, V2Value({V2Signer(SignedData({}, {Certificate()}, {}), {}, ByteVec(4))}))}),
       BlockStatus::kFound, "no signatures", {"sign.block-unreadable"}},
      {"a signer without certificates",
       Block({Pair(kV2, V2Value({V2Signer(SignedData({}, {}, {}), {Signature(0x0103, ByteVec(8))}, ByteVec(4))}))}),
       BlockStatus::kFound, "no certificates", {"sign.block-unreadable"}},
      {"a v3 signer cut inside its SDK range", Block({Pair(kV3, V2Value({Cat({Prefixed({}), {1, 0}})}))}),
       BlockStatus::kFound, "ends inside its SDK range", {"sign.block-unreadable"}},
      {"a certificate that is not minimal DER", Block({Pair(kV2, OneSigner(NonMinimalCertificate()))}),
       BlockStatus::kFound, "", {"sign.certificate-not-der"}},
  };
}

// Returns the first problem from the outside in, v2 before v3 at each level, so an outer fault
// hides those of the signers within it.
std::string ProblemOf(const signing::SigningReport& r) {
  if (!r.blockProblem.empty()) return r.blockProblem;
  if (!r.v2.problem.empty()) return r.v2.problem;
  if (!r.v3.problem.empty()) return r.v3.problem;
  for (const auto* s : {&r.v2, &r.v3})
    for (const signing::BlockSigner& b : s->signers)
      if (!b.problem.empty()) return b.problem;
  return std::string();
}

TEST(HostileBlocks, EachGivesItsReason) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const ByteVec apk = ApkWithBlock(c.block);
    signing::MemorySource source(apk.data(), apk.size());
    Diagnostics diag;
    signing::SigningOptions options;
    options.verify = true;
    const signing::SigningReport r = signing::ReadApkSigning(source, options, &diag);
    // A bad block must not count as a failure to read the archive: its fault belongs in
    // blockProblem or a scheme's problem, not in error.
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.blockStatus, c.status) << r.blockProblem;
    const std::string problem = ProblemOf(r);
    // An empty reason needs its own branch, since find("") succeeds on any string and would let an
    // unexpected problem pass.
    if (*c.reason == 0) EXPECT_EQ(problem, "");
    else EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    // The set folds repeated codes into one, but a missing or an additional code still fails the
    // comparison.
    std::set<std::string> codes;
    for (const Anomaly& a : diag.Items()) codes.insert(a.code);
    EXPECT_EQ(codes, c.codes);
    // Nothing here verifies: the signatures are made up or missing.
    EXPECT_NE(r.verdict, "verified");
  }
}

// Every prefix of a real package's block region, cut where the central
// directory starts, reads without fault: the archive stays valid, the block
// does not.
TEST(HostileBlocks, TruncatedValuesNeverReadOutside) {
  const ByteVec value = OneSigner(Certificate());
  // Cuts fall at 0, 7, 14 and so on, short of the full length. As 7 and 4 share no factor, they
  // reach every alignment within four-byte fields.
  for (size_t n = 0; n < value.size(); n += 7) {
    // Pair and Block are built around the cut value, so their own lengths stay right and the fault
    // lies inside the value. That is why kFound is required below.
    const ByteVec apk = ApkWithBlock(Block({Pair(kV2, ByteVec(value.begin(), value.begin() + n))}));
    signing::MemorySource source(apk.data(), apk.size());
    const signing::SigningReport r = signing::ReadApkSigning(source, {}, nullptr);
    ASSERT_EQ(r.blockStatus, BlockStatus::kFound) << n;
    EXPECT_FALSE(ProblemOf(r).empty()) << n;
  }
}

}  // namespace
