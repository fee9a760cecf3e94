// LoadPruned against Load: the same outcome on every input, and the nodes it
// keeps are the full tree's, cut to the depth and width asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cert/ASN1.h"
#include "common/Diagnostics.h"
#include "support/DERWriter.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

using der::Bytes;

// Node by node: a kept node matches its full counterpart, and has the first
// min(count, width) children when above the depth bound, none below it.
void ExpectPrunedOf(const ASN1Node* full, const ASN1Node* pruned, int32_t depth, uint32_t width,
                    const std::string& where) {
  EXPECT_EQ(pruned->headerOffset, full->headerOffset) << where;
  EXPECT_EQ(pruned->contentOffset, full->contentOffset) << where;
  EXPECT_EQ(pruned->endOffset, full->endOffset) << where;
  EXPECT_EQ(pruned->length, full->length) << where;
  EXPECT_EQ(pruned->tagNumber, full->tagNumber) << where;
  EXPECT_EQ(pruned->tagClass, full->tagClass) << where;
  EXPECT_EQ(pruned->depth, full->depth) << where;
  const size_t expected = pruned->depth >= depth ? 0 : std::min<size_t>(full->ChildCount(), width);
  ASSERT_EQ(pruned->ChildCount(), expected) << where;
  const ASN1OIDNode* oidFull = dynamic_cast<const ASN1OIDNode*>(full);
  const ASN1OIDNode* oidPruned = dynamic_cast<const ASN1OIDNode*>(pruned);
  ASSERT_EQ(oidFull == nullptr, oidPruned == nullptr) << where;
  if (oidFull != nullptr) {
    EXPECT_EQ(oidPruned->Text(), oidFull->Text()) << where;
  }
  for (size_t i = 0; i < expected; ++i)
    ExpectPrunedOf(full->Child(i), pruned->Child(i), depth, width, where + "/" + std::to_string(i));
}

void ExpectSameLoad(const Bytes& input, const std::string& name) {
  ASN1Tree full, pruned;
  const bool ok = full.Load(input.data(), static_cast<uint32_t>(input.size()));
  ASSERT_EQ(pruned.LoadPruned(input.data(), static_cast<uint32_t>(input.size()), 4, 4), ok) << name;
  if (ok) {
    ExpectPrunedOf(full.root.get(), pruned.root.get(), 4, 4, name);
  }
  // The bounds apply to that load only.
  ASN1Tree again;
  ASSERT_EQ(again.LoadPruned(input.data(), static_cast<uint32_t>(input.size()), 1, 1), ok);
  ASSERT_EQ(again.Load(input.data(), static_cast<uint32_t>(input.size())), ok);
  if (ok) {
    EXPECT_EQ(again.root->ChildCount(), full.root->ChildCount()) << name;
  }
}

Bytes Fixture(const std::string& relative) {
  std::vector<unsigned char> b = testpaths::ReadFile(testpaths::Fixture(relative));
  return Bytes(b.begin(), b.end());
}

// With a sink, a pruned load reports every node as the whole load does,
// kept or dropped, in the same order.
void ExpectSameReports(const Bytes& input, const std::string& name) {
  ASN1Tree full, pruned;
  Diagnostics whole, cut;
  const bool ok = full.Load(input.data(), static_cast<uint32_t>(input.size()), &whole);
  ASSERT_EQ(pruned.LoadPruned(input.data(), static_cast<uint32_t>(input.size()), 2, UINT32_MAX, &cut), ok) << name;
  ASSERT_EQ(cut.Items().size(), whole.Items().size()) << name;
  for (size_t i = 0; i < whole.Items().size(); ++i) {
    EXPECT_EQ(cut.Items()[i].code, whole.Items()[i].code) << name;
    EXPECT_EQ(cut.Items()[i].where, whole.Items()[i].where) << name;
    EXPECT_EQ(cut.Items()[i].detail, whole.Items()[i].detail) << name;
  }
  if (ok) ExpectPrunedOf(full.root.get(), pruned.root.get(), 2, UINT32_MAX, name);
}

TEST(ASN1TreePruned, AReportingLoadReportsDroppedNodesToo) {
  using namespace der;
  const auto Repeated = [](const Bytes& one, size_t count) {
    Bytes b;
    for (size_t i = 0; i < count; ++i) b.insert(b.end(), one.begin(), one.end());
    return b;
  };
  for (const char* name : {"cert/jarsigner-chain.RSA", "real/sig/two-signers-DSAKEY.DSA"})
    ExpectSameReports(Fixture(name), name);
  // Children past their parents' ends, deep down and in a row; a flood of
  // high tag numbers; identifiers past the end.
  ExpectSameReports(Seq({Seq({Seq({Seq({Hex("30 01 02 01 05"), Hex("30 01 02 01 05")})})})}), "past parents");
  ExpectSameReports(Seq({Seq({Seq({Repeated(Hex("1F 00"), 100)})})}), "high tag flood");
  ExpectSameReports(Seq({Seq({Seq({Hex("06 7F 06 7F 06 01 2A")})})}), "identifiers past the end");
}

TEST(ASN1TreePruned, SameOutcomeOnSignatureFiles) {
  for (const char* name : {"cert/rsa-cms.p7s", "cert/chain-cms.p7s", "cert/dsa-cms.p7s", "cert/certs-only.p7b",
                           "cert/crl-only.p7b", "cert/enveloped.p7m", "cert/jarsigner-chain.RSA",
                           "real/sig/two-signers-DSAKEY.DSA", "real/sig/ec-ECKEY.EC"})
    ExpectSameLoad(Fixture(name), name);
}

TEST(ASN1TreePruned, SameOutcomeAtEveryTruncation) {
  const Bytes whole = Fixture("cert/jarsigner.RSA");
  for (size_t n = 0; n <= whole.size(); ++n)
    ExpectSameLoad(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)), "cut at " + std::to_string(n));
}

TEST(ASN1TreePruned, DroppedSubtreesAreStillChecked) {
  using namespace der;
  // A fifth child that fails (indefinite length) deep below the kept levels.
  const Bytes bad = Seq({Integer(1), Integer(2), Integer(3), Integer(4), Seq({Seq({Hex("30 80 00 00")})})});
  ExpectSameLoad(bad, "failing fifth child");
  ASN1Tree t;
  EXPECT_FALSE(t.LoadPruned(bad.data(), static_cast<uint32_t>(bad.size()), 4, 4));
  // Too deep below a dropped child fails as it does in a full load.
  const Bytes deep = Seq({Integer(1), Integer(2), Integer(3), Integer(4), Nest(0x30, 70, Null())});
  ExpectSameLoad(deep, "too deep under a dropped child");
  // A wide 64 KiB SEQUENCE of NULLs keeps four of its children.
  Bytes nulls;
  while (nulls.size() < 65000) {
    const Bytes n = Null();
    nulls.insert(nulls.end(), n.begin(), n.end());
  }
  const Bytes wide = Element(0x30, nulls);
  ExpectSameLoad(wide, "wide");
  ASSERT_TRUE(t.LoadPruned(wide.data(), static_cast<uint32_t>(wide.size()), 4, 4));
  EXPECT_EQ(t.root->ChildCount(), 4u);
  EXPECT_EQ(t.root->endOffset, wide.size());
}

}  // namespace

}  // namespace apkinfo
