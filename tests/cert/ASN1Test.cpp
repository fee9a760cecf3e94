/*
 * Feeds byte strings, written as hex or built with the DER writer, to the ASN.1 reader and
 * compares what comes out. Dump flattens a loaded tree into one line of text, so a single string
 * comparison covers tags, offsets, lengths, OID texts and child order. The load table runs each
 * input with and without a diagnostics sink, and later tests call ReadLength, DecodeOID and
 * CreateNode directly. The rest cover reuse of one tree, the nesting limit and inputs of 64 KiB.
 * Nodes point into the caller's bytes, so an input has to stay alive for as long as its tree is
 * read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cert/ASN1.h"
#include "common/Diagnostics.h"
#include "support/DERWriter.h"

namespace apkinfo {

namespace {

using der::Bytes;

// Characters outside ASCII become '?', so an unexpected one shows up as a mismatch instead of
// being cut down to a plausible byte.
std::string Narrow(const WideString& wide) {
  std::string out;
  for (WCHAR c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// class letter, tag number, (header, content, end; length), OID text, children.
std::string Dump(const ASN1Node& n) {
  // tagClass keeps the two top bits of the identifier in place, so shifting by 6 gives the index 0
  // to 3. For A0 the class is 0x80, the index 2 and the letter c.
  std::string out(1, "uacp"[n.tagClass >> 6]);
  // The end is printed beside the declared length because the two can disagree. 04 05 01 02 gives
  // u4(0,2,2;5): five bytes are declared, but the end stays at the content offset since they do
  // not fit.
  out += std::to_string(n.tagNumber) + "(" + std::to_string(n.headerOffset) + "," + std::to_string(n.contentOffset) +
         "," + std::to_string(n.endOffset) + ";" + std::to_string(n.length) + ")";
  // The cast, not the text, decides whether oid= is printed, so an OID node with empty text still
  // differs from a plain node with tag number 6.
  if (const ASN1OIDNode* oid = dynamic_cast<const ASN1OIDNode*>(&n)) out += " oid=" + Narrow(oid->Text());
  if (!n.children.empty()) {
    out += "{";
    for (size_t i = 0; i < n.ChildCount(); ++i) out += (i ? " " : "") + Dump(*n.Child(i));
    out += "}";
  }
  return out;
}

// The input in a heap block of exactly its size, so that the sanitizer
// build catches any read past the end.
struct ExactBuffer {
  // Empty input gives a zero-length array, whose pointer is not null but must not be read.
  explicit ExactBuffer(const Bytes& b) : size(static_cast<uint32_t>(b.size())), data(new uint8_t[b.size()]) {
    std::copy(b.begin(), b.end(), data.get());
  }
  uint32_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Depth of every node is its parent's + 1; the error code stays 0.
void CheckDepths(const ASN1Node& n, int32_t expected) {
  EXPECT_EQ(n.depth, expected);
  EXPECT_EQ(n.ErrorCode(), 0u);
  for (size_t i = 0; i < n.ChildCount(); ++i) CheckDepths(*n.Child(i), expected + 1);
}

struct LoadCase {
  const char* what;
  Bytes input;
  const char* tree;  // null: the load fails
  const char* code;  // reported to the sink; null: nothing is reported
};

TEST(ASN1Tree, LoadCases) {
  // Offsets count from the start of the input. In 30 05 04 7F 02 01 05 the child at 2 claims 127
  // bytes, so it ends at 4 and 02 01 05 is read as its sibling. In the OID rows, 88 is 136, which
  // splits into 136 / 40 = 3 and 136 % 40 = 16. In 2A 90 80 80 80 80 01 the bits of 90 move up by
  // 7 five times, 35 places in all, and drop out of the 32-bit arc, leaving 1.
  const LoadCase cases[] = {
      {"empty SEQUENCE", der::Hex("30 00"), "u16(0,2,2;0)", nullptr},
      {"indefinite length", der::Hex("30 80 02 01 05 00 00"), nullptr, "cert.indefinite-length"},
      {"long form for a small length", der::Hex("30 81 03 02 01 05"), "u16(0,3,6;3){u2(3,5,6;1)}",
       "cert.non-minimal-length"},
      {"0x10: constructed-style without bit 0x20", der::Hex("10 03 02 01 05"), "u16(0,2,5;3){u2(2,4,5;1)}",
       nullptr},
      {"0x11: SET without bit 0x20", der::Hex("11 03 02 01 05"), "u17(0,2,5;3){u2(2,4,5;1)}", nullptr},
      {"0x50: application 16", der::Hex("50 03 02 01 05"), "a16(0,2,5;3){u2(2,4,5;1)}", nullptr},
      {"0x91: context-specific 17 without bit 0x20", der::Hex("91 03 02 01 05"), "c17(0,2,5;3){u2(2,4,5;1)}",
       nullptr},
      {"[0] constructed", der::Hex("A0 03 02 01 05"), "c0(0,2,5;3){u2(2,4,5;1)}", nullptr},
      {"constructed OCTET STRING", der::Hex("24 04 04 02 AB CD"), "u4(0,2,6;4){u4(2,4,6;2)}", nullptr},
      {"0x26 (OID with bit 0x20) is a plain constructed node", der::Hex("30 04 26 02 02 00"),
       "u16(0,2,6;4){u6(2,4,6;2){u2(4,6,6;0)}}", nullptr},
      {"private class primitive", der::Hex("C1 01 00"), "p1(0,2,3;1)", nullptr},
      {"empty constructed child, then a sibling", der::Hex("30 04 30 00 02 00"),
       "u16(0,2,6;4){u16(2,4,4;0) u2(4,6,6;0)}", nullptr},
      // Overruns.
      {"SEQUENCE declares 8 bytes, 3 present", der::Hex("30 08 02 01 05"), nullptr, "cert.truncated"},
      {"declared length near 4 GiB on a SEQUENCE", der::Hex("30 84 FF FF FF FF 02 01 05"), nullptr,
       "cert.truncated"},
      {"declared length near 4 GiB on a primitive root", der::Hex("04 84 FF FF FF FF 00"),
       "u4(0,6,6;4294967295)", "cert.content-past-end"},
      {"primitive root whose contents run past the end", der::Hex("04 05 01 02"), "u4(0,2,2;5)",
       "cert.content-past-end"},
      {"primitive child past the end: its bytes are read as the next sibling", der::Hex("30 05 04 7F 02 01 05"),
       "u16(0,2,7;5){u4(2,4,4;127) u2(4,6,7;1)}", "cert.content-past-end"},
      {"child ending beyond its parent stays", der::Hex("30 01 02 01 05"), "u16(0,2,5;1){u2(2,4,5;1)}",
       "cert.child-past-parent-end"},
      {"length octets run past the end", der::Hex("30 82 01"), nullptr, "cert.truncated"},
      {"identifier without length", der::Hex("30"), nullptr, "cert.truncated"},
      {"empty buffer", Bytes(), nullptr, "cert.truncated"},
      {"five length octets beyond 32 bits", der::Hex("04 85 01 00 00 00 00"), nullptr, "cert.length-too-large"},
      {"five length octets with leading zeros", der::Hex("04 85 00 00 00 00 05 01 02 03 04 05"), "u4(0,7,12;5)",
       "cert.non-minimal-length"},
      {"127 zero length octets", der::Header(0x04, 0, der::LongForm(127)), "u4(0,129,129;0)",
       "cert.non-minimal-length"},
      {"a failing grandchild fails the load", der::Hex("30 05 30 03 02 80 00"), nullptr, "cert.indefinite-length"},
      {"bytes after the root are ignored", der::Hex("30 00 FF FF"), "u16(0,2,2;0)", "cert.trailing-bytes"},
      {"high tag number form is not recognised", der::Hex("1F 02 AA BB"), "u31(0,2,4;2)", "cert.high-tag-number"},
      // Object identifiers.
      {"OID envelopedData", der::Seq({der::Hex("06 09 2A 86 48 86 F7 0D 01 07 03")}),
       "u16(0,2,13;11){u6(2,4,13;9) oid=1.2.840.113549.1.7.3}", nullptr},
      {"OID with zero-length contents", der::Hex("30 02 06 00"), "u16(0,2,4;2){u6(2,4,4;0) oid=}", nullptr},
      {"OID first byte split by 40, continuation bit ignored", der::Hex("30 04 06 02 88 37"),
       "u16(0,2,6;4){u6(2,4,6;2) oid=3.16.55}", nullptr},
      {"OID arc bits beyond 32 are shifted out", der::Hex("30 09 06 07 2A 90 80 80 80 80 01"),
       "u16(0,2,11;9){u6(2,4,11;7) oid=1.2.1}", nullptr},
      {"OID arc cut at the end of its contents", der::Hex("30 04 06 02 2A 86"),
       "u16(0,2,6;4){u6(2,4,6;2) oid=1.2.6}", nullptr},
      {"OID running past the buffer keeps an empty text; its bytes are the next sibling",
       der::Hex("30 04 06 7F 0A 03"), "u16(0,2,6;4){u6(2,4,4;127) oid= u10(4,6,6;3)}", "cert.content-past-end"},
      {"OIDs running past the buffer in a row: each keeps an empty text", der::Hex("30 06 06 7F 06 7F 06 01"),
       "u16(0,2,8;6){u6(2,4,4;127) oid= u6(4,6,6;127) oid= u6(6,8,8;1) oid=}", "cert.content-past-end"},
      {"a root with identifier 06 decodes no OID", der::Hex("06 03 2A 03 04"), "u6(0,2,5;3)", nullptr},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before both trees, so it is destroyed after them and their nodes never outlive the
    // bytes they point to.
    ExactBuffer buf(c.input);
    ASN1Tree plain;
    const bool loaded = plain.Load(buf.data.get(), buf.size);
    ASN1Tree watched;
    Diagnostics diag;
    EXPECT_EQ(watched.Load(buf.data.get(), buf.size, &diag), loaded) << "a sink changes the result";
    if (c.tree == nullptr) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(plain.root, nullptr);
    } else {
      // These two are fatal because the lines below dereference the root; a failure here ends the
      // whole table, not just this row.
      ASSERT_TRUE(loaded);
      ASSERT_NE(plain.root, nullptr);
      EXPECT_EQ(Dump(*plain.root), c.tree);
      EXPECT_EQ(Dump(*watched.root), c.tree);
      CheckDepths(*plain.root, 0);
      // The root refers to the stream held inside its own tree, so nodes must not be used after
      // that tree is gone.
      EXPECT_EQ(plain.root->stream, &plain.stream);
    }
    if (c.code != nullptr) {
      // Has looks for one code among the reports, so a row does not rule out further ones.
      EXPECT_TRUE(diag.Has(c.code)) << c.code;
    } else {
      // The message is evaluated only when the check fails, and then there is at least one item to
      // index.
      EXPECT_TRUE(diag.Items().empty()) << diag.Items()[0].code << " at " << diag.Items()[0].where;
    }
  }
}

struct LengthCase {
  const char* what;
  Bytes input;
  bool ok;
  uint32_t length;
  bool indefinite;
  uint32_t consumed;
};

TEST(ReadLength, FormsAndFailuresLeaveThePositionOnFailure) {
  const LengthCase cases[] = {
      {"short form", der::Hex("7F"), true, 127, false, 1},
      {"long form, one octet", der::Hex("81 80"), true, 128, false, 2},
      {"long form, four octets", der::Hex("84 FF FF FF FF"), true, 0xFFFFFFFF, false, 5},
      {"leading zeros", der::Hex("86 00 00 00 00 01 00"), true, 256, false, 7},
      {"indefinite", der::Hex("80"), false, 0, true, 0},
      {"value beyond 32 bits", der::Hex("85 01 00 00 00 00"), false, 0, false, 0},
      {"octets run past the end", der::Hex("83 01 00"), false, 0, false, 0},
      {"nothing left", Bytes(), false, 0, false, 0},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExactBuffer buf(c.input);
    ASN1Stream s;
    s.Reset(buf.data.get(), static_cast<uint32_t>(buf.size));
    // Both outputs start with values that the failing rows do not expect, 77 for the length and
    // true for the flag, which shows that ReadLength also writes them when it fails. The exception
    // is the flag in the indefinite row, where true is the expected result.
    uint32_t length = 77;
    bool indefinite = true;
    EXPECT_EQ(ReadLength(s, &length, &indefinite), c.ok);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(indefinite, c.indefinite);
    // On success this counts the first octet and those it announces: 86 is followed by six, so 7.
    // On failure the position must be back at 0.
    EXPECT_EQ(s.Offset(), c.consumed);
  }
}

TEST(DecodeOID, WorkedExampleAndEmpty) {
  const Bytes signedData = der::Hex("2A 86 48 86 F7 0D 01 07 02");
  // 2A is 42, giving 42 / 40 = 1 and 42 % 40 = 2. Later arcs join seven bits per byte: 86 48 is 6
  // * 128 + 72 = 840, and 86 F7 0D is 6 * 16384 + 119 * 128 + 13 = 113549.
  EXPECT_EQ(Narrow(DecodeOID(signedData.data(), static_cast<uint32_t>(signedData.size()))), "1.2.840.113549.1.7.2");
  EXPECT_TRUE(DecodeOID(signedData.data(), 0).empty());
  const Bytes high = der::Hex("FF 7F");  // 255 / 40, 255 % 40: no special case for a first arc of 2
  EXPECT_EQ(Narrow(DecodeOID(high.data(), 2)), "6.15.127");
}

TEST(CreateNode, OIDOnlyForIdentifier06) {
  EXPECT_NE(dynamic_cast<ASN1OIDNode*>(CreateNode(0x06).get()), nullptr);
  // 26, 46 and 86 share the low five bits of 06, so the choice must rest on the whole identifier
  // byte and not on the tag number.
  for (uint8_t id : {0x02, 0x26, 0x46, 0x86, 0x0D})
    EXPECT_EQ(dynamic_cast<ASN1OIDNode*>(CreateNode(id).get()), nullptr) << int(id);
}

TEST(ASN1Tree, ReloadReplacesTheRootAndAFailedLoadLeavesNone) {
  const Bytes first = der::Seq({der::Integer(1), der::Integer(2)});
  const Bytes bad = der::Hex("30 80 00 00");
  ASN1Tree tree;
  ASSERT_TRUE(tree.Load(first.data(), static_cast<uint32_t>(first.size())));
  EXPECT_EQ(tree.root->ChildCount(), 2u);
  // The tree still holds the first root here, so this shows that a failed load drops the earlier
  // result too. Node pointers taken before a reload must not be used after it.
  EXPECT_FALSE(tree.Load(bad.data(), static_cast<uint32_t>(bad.size())));
  EXPECT_EQ(tree.root, nullptr);
  const Bytes second = der::Seq({der::Null()});
  ASSERT_TRUE(tree.Load(second.data(), static_cast<uint32_t>(second.size())));
  EXPECT_EQ(Dump(*tree.root), "u16(0,2,4;2){u5(2,4,4;0)}");
  // Comparing addresses proves that nothing was copied. Bytes starts at the child's own header,
  // offset 2 just after the root's header, not at its contents at offset 4.
  EXPECT_TRUE(tree.root->Child(0)->Bytes() == second.data() + 2);
  EXPECT_EQ(tree.root->Child(1), nullptr) << "an index beyond the count gives no child";
}

// The bound: the root is level 0 and an element may lie kMaxDepth levels
// below it; one more level fails the whole load.
TEST(ASN1Tree, NestingIsBounded) {
  const Bytes deepest = der::Nest(0x30, kMaxDepth, der::Integer(7));
  ASN1Tree tree;
  ASSERT_TRUE(tree.Load(deepest.data(), static_cast<uint32_t>(deepest.size())));
  const ASN1Node* n = tree.root.get();
  // Each of the kMaxDepth wrappers must hold exactly one child, which also keeps Child(0) from
  // being null; the walk ends on the INTEGER.
  for (int level = 0; level < kMaxDepth; ++level) {
    ASSERT_EQ(n->ChildCount(), 1u);
    n = n->Child(0);
  }
  EXPECT_EQ(n->tagNumber, 2);
  EXPECT_EQ(n->depth, kMaxDepth);

  // One wrapper more puts the INTEGER at level kMaxDepth + 1. The load below releases the previous
  // tree, so n is not to be used from here on.
  const Bytes tooDeep = der::Nest(0x30, kMaxDepth + 1, der::Integer(7));
  Diagnostics diag;
  EXPECT_FALSE(tree.Load(tooDeep.data(), static_cast<uint32_t>(tooDeep.size()), &diag));
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_TRUE(diag.Has("cert.too-deep"));
}

// The deepest nesting 64 KiB can hold fails cleanly, in both shapes: well
// formed (lengths that fit, about 16k levels) and 32768 levels of 30 30 whose
// lengths lie. Neither parse nor cleanup may recurse that deep.
TEST(ASN1Tree, DeepestNestingOf64KiBFailsCleanly) {
  // The count is searched for because the header size varies with the contents: 2 bytes up to 127,
  // 3 up to 255, then 4 up to 65535. Doubling finds a bracket, and halving narrows it until lo is
  // the largest count that fits.
  size_t levels = 1;
  while (der::Nest(0x30, levels * 2, Bytes()).size() <= 65536) levels *= 2;
  size_t lo = levels, hi = levels * 2;  // lo fits, hi does not
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    (der::Nest(0x30, mid, Bytes()).size() <= 65536 ? lo : hi) = mid;
  }
  const Bytes wellFormed = der::Nest(0x30, lo, Bytes());
  ASSERT_LE(wellFormed.size(), 65536u);
  // With nearly all headers at 4 bytes the count comes near 65536 / 4 = 16384; a much smaller one
  // would mean the search went wrong and the input is too shallow.
  ASSERT_GT(lo, 16000u);
  const Bytes lying(65536, 0x30);
  for (const Bytes* input : {&wellFormed, &lying}) {
    ExactBuffer buf(*input);
    ASN1Tree tree;
    Diagnostics diag;
    EXPECT_FALSE(tree.Load(buf.data.get(), buf.size, &diag));
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_TRUE(diag.Has("cert.too-deep"));
    EXPECT_FALSE(tree.Load(buf.data.get(), buf.size));
  }
}

// Many siblings, the breadth a 64 KiB file can hold, load and go in one pass.
TEST(ASN1Tree, WideTreeOf64KiB) {
  // Four bytes are kept back for the outer header: identifier, 82 and two length octets. That
  // leaves 65532 bytes, or 32766 NULL elements of two bytes each.
  Bytes contents;
  while (contents.size() + 2 <= 65536 - 4) contents.insert(contents.end(), {0x05, 0x00});
  const Bytes input = der::Element(0x30, contents);
  ASN1Tree tree;
  ASSERT_TRUE(tree.Load(input.data(), static_cast<uint32_t>(input.size())));
  EXPECT_EQ(tree.root->ChildCount(), contents.size() / 2);
  EXPECT_EQ(tree.root->endOffset, input.size());
}

}  // namespace

}  // namespace apkinfo
