#include "cert/ASN1.h"

#include "cert/DER.h"
#include "common/AnomalyCodes.h"
#include "common/Diagnostics.h"

namespace apkinfo {

namespace {

// The tree's one lenient rule (see cert/DER.h): a high tag number is read
// as 31 from the identifier alone, and a length takes any number of leading
// zero octets before its four significant ones.
constexpr DERHeaderRules kTreeRules{DERHighTag::kAsTag31, 127, 4};

std::string OffsetText(uint32_t offset) { return "offset " + HexText(offset); }

// Whether a report of code is to be made: there is a sink, and it does not
// only count the code any more (it counts this one). Callers test it before
// formatting anything.
bool Listing(const ASN1Stream& s, const char* code) { return s.diag != nullptr && !s.diag->Counted(code); }

void ReportAt(const ASN1Stream& s, const char* code, uint32_t offset, const std::string& detail) {
  s.diag->Report(code, OffsetText(offset), detail);
}

}  // namespace

// Nodes of one type, made in blocks of kPerBlock.
template <class T>
class NodeSlab {
 public:
  T* Make() {
    if (used_ == kPerBlock) {
      blocks_.push_back(std::make_unique<T[]>(kPerBlock));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  void Clear() {
    blocks_.clear();
    used_ = kPerBlock;
  }

 private:
  static constexpr size_t kPerBlock = 16;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = kPerBlock;
};

struct ASN1Stream::Nodes {
  NodeSlab<ASN1Node> plain;
  NodeSlab<ASN1OIDNode> identifiers;
};

ASN1Stream::ASN1Stream() = default;
ASN1Stream::~ASN1Stream() = default;

ASN1Node* ASN1Stream::MakeNode(uint8_t identifier) {
  if (!nodes_) nodes_ = std::make_unique<Nodes>();
  if (identifier == 0x06) return nodes_->identifiers.Make();
  return nodes_->plain.Make();
}

void ASN1Stream::ClearNodes() {
  if (!nodes_) return;
  nodes_->plain.Clear();
  nodes_->identifiers.Clear();
}

bool ASN1Stream::Peek(uint8_t* b) const {
  const uint8_t* at;
  if (!in_.PeekView(1, &at)) return false;
  *b = *at;
  return true;
}

bool IsConstructedStyle(uint8_t identifier) {
  uint8_t number = identifier & 0x1F;
  return (identifier & 0x20) != 0 || number == 16 || number == 17;
}

std::unique_ptr<ASN1Node> CreateNode(uint8_t identifier) {
  if (identifier == 0x06) return std::make_unique<ASN1OIDNode>();
  return std::make_unique<ASN1Node>();
}

bool ReadLength(ASN1Stream& s, uint32_t* length, bool* indefinite) {
  *length = 0;
  *indefinite = false;
  DERHeader h;
  switch (ReadDERLength(s.Reader(), kTreeRules, &h)) {
    case DERHeaderFault::kNone:
      break;
    case DERHeaderFault::kEndsBeforeLength:
      if (Listing(s, anomaly::kCertTruncated))
        ReportAt(s, anomaly::kCertTruncated, s.Offset(), "the buffer ends before the length octets");
      return false;
    case DERHeaderFault::kIndefinite:
      *indefinite = true;
      if (Listing(s, anomaly::kCertIndefiniteLength))
        ReportAt(s, anomaly::kCertIndefiniteLength, s.Offset(), "length octet 0x80 (indefinite form)");
      return false;
    case DERHeaderFault::kLengthTooLarge:
      if (Listing(s, anomaly::kCertLengthTooLarge))
        ReportAt(s, anomaly::kCertLengthTooLarge, s.Offset(),
                 std::to_string(h.lengthOctets) + " length octets exceed 32 bits");
      return false;
    default:  // kEndsInLength
      if (Listing(s, anomaly::kCertTruncated))
        ReportAt(s, anomaly::kCertTruncated, s.Offset(),
                 std::to_string(h.lengthOctets) + " length octets run past the end of the buffer");
      return false;
  }
  if (!h.MinimalLength() && Listing(s, anomaly::kCertNonMinimalLength))
    ReportAt(s, anomaly::kCertNonMinimalLength, static_cast<uint32_t>(h.lengthOffset),
             "length " + std::to_string(h.length) + " in " + std::to_string(h.lengthOctets + 1) + " octets");
  *length = static_cast<uint32_t>(h.length);
  return true;
}

WideString DecodeOID(const uint8_t* contents, uint32_t count) {
  if (count == 0) return WideString();
  std::string text = std::to_string(contents[0] / 40) + "." + std::to_string(contents[0] % 40);
  uint32_t i = 1;
  while (i < count) {
    // Unsigned arithmetic: bits shifted beyond 32 are dropped, as the arc
    // value is held in 32 bits.
    uint32_t arc = 0;
    uint8_t b;
    do {
      b = contents[i++];
      arc = (arc << 7) + (b & 0x7F);
    } while ((b & 0x80) != 0 && i < count);
    text += '.';
    text += std::to_string(arc);
  }
  const int narrowCount = static_cast<int>(text.size());
  const int wideCount = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), narrowCount, nullptr, 0);
  if (wideCount <= 0) return WideString();
  WideString wide(static_cast<size_t>(wideCount), WCHAR(0));
  MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), narrowCount, &wide[0], wideCount);
  return wide;
}

ASN1Node::~ASN1Node() = default;

bool ASN1Node::ReadHeader(ASN1Stream& s, uint8_t* identifier) {
  const uint32_t saved = s.Offset();
  headerOffset = s.Offset();
  if (!s.Take(identifier)) {
    if (Listing(s, anomaly::kCertTruncated))
      ReportAt(s, anomaly::kCertTruncated, headerOffset, "the buffer ends before the identifier");
    return false;
  }
  if ((*identifier & 0x1F) == 0x1F && Listing(s, anomaly::kCertHighTagNumber))
    ReportAt(s, anomaly::kCertHighTagNumber, headerOffset,
             "identifier " + HexText(*identifier) + " read as tag number 31");
  uint32_t declared;
  bool indefinite;
  if (!ReadLength(s, &declared, &indefinite)) {
    s.Rewind(saved);
    return false;
  }
  contentOffset = s.Offset();
  length = declared;
  return true;
}

void ASN1Node::Finish(const ASN1Stream& s, uint8_t identifier) {
  stream = &s;
  tagNumber = identifier & 0x1F;
  tagClass = identifier & 0xC0;
  endOffset = s.Offset();
}

bool ASN1Node::ParsePrimitive(ASN1Stream& s) {
  uint8_t identifier;
  if (!ReadHeader(s, &identifier)) return false;
  if (!s.SkipContentsOrStay(length) && Listing(s, anomaly::kCertContentPastEnd)) {
    ReportAt(s, anomaly::kCertContentPastEnd, headerOffset,
             "declares " + std::to_string(length) + " content bytes, " + std::to_string(s.Remaining()) +
                 " remain; the bytes after the length are read as the next element");
  }
  Finish(s, identifier);
  return true;
}

bool ASN1Node::ParseConstructed(ASN1Stream& s) {
  const uint32_t saved = s.Offset();
  uint8_t identifier;
  if (!ReadHeader(s, &identifier)) return false;
  // The subtree of a node the policy looks into further is kept deeper; the
  // depth is restored on every return.
  struct DepthKept {
    ASN1LoadPolicy& policy;
    const int32_t depth;
    ~DepthKept() { policy.keptDepth = depth; }
  } kept{s.policy, s.policy.keptDepth};
  if (depth == s.policy.keptDepth && s.policy.deeperDepth > s.policy.keptDepth &&
      (identifier & 0xC0) == s.policy.deeperClass && (identifier & 0x1F) == s.policy.deeperTag)
    s.policy.keptDepth = s.policy.deeperDepth;
  // 64-bit: a declared length near 4 GiB past a non-zero offset.
  const uint64_t contentEnd = static_cast<uint64_t>(contentOffset) + length;
  // Children are read from the whole input, not from a reader bounded to the
  // contents: a child may run past its parent's end and is kept (reported).
  // Kept so for compatibility: bounding it would change digests that stored
  // records were made with.
  if (length != 0) {
    do {
      if (s.AtEnd()) {
        if (Listing(s, anomaly::kCertTruncated))
          ReportAt(s, anomaly::kCertTruncated, headerOffset,
                   "declares " + std::to_string(length) + " content bytes, the buffer ends after " +
                       std::to_string(s.Offset() - contentOffset));
        s.Rewind(saved);
        return false;
      }
      if (depth >= kMaxDepth) {
        if (Listing(s, anomaly::kCertTooDeep))
          ReportAt(s, anomaly::kCertTooDeep, s.Offset(),
                   "nesting beyond " + std::to_string(kMaxDepth) + " levels");
        s.Rewind(saved);
        return false;
      }
      uint8_t next = 0;
      if (!s.Peek(&next)) {  // not at the end (tested above): never taken
        s.Rewind(saved);
        return false;
      }
      const bool constructed = IsConstructedStyle(next);
      if (depth + 1 > s.policy.keptDepth || children.size() >= s.policy.keptChildren) {
        // Checked as any child is, then dropped with everything below it:
        // an OBJECT IDENTIFIER's text cannot change the outcome, so a plain
        // node serves.
        ASN1Node checked;
        checked.depth = depth + 1;
        const uint32_t kept = s.policy.keptChildren;
        s.policy.keptChildren = 0;
        const bool ok = constructed ? checked.ParseConstructed(s) : checked.ASN1Node::ParsePrimitive(s);
        s.policy.keptChildren = kept;
        if (!ok) {
          s.Rewind(saved);
          return false;
        }
        // Reported as for a kept child, so that a pruned load with a sink
        // reports what a whole one does.
        if (checked.endOffset > contentEnd && Listing(s, anomaly::kCertChildPastParentEnd))
          ReportAt(s, anomaly::kCertChildPastParentEnd, checked.headerOffset,
                   "ends at " + HexText(checked.endOffset) + ", its parent at " + HexText(contentEnd));
        continue;
      }
      ASN1Node* child = s.MakeNode(next);
      child->depth = depth + 1;
      if (!(constructed ? child->ParseConstructed(s) : child->ParsePrimitive(s))) {
        s.Rewind(saved);
        return false;
      }
      if (child->endOffset > contentEnd && Listing(s, anomaly::kCertChildPastParentEnd))
        ReportAt(s, anomaly::kCertChildPastParentEnd, child->headerOffset,
                 "ends at " + HexText(child->endOffset) + ", its parent at " + HexText(contentEnd));
      // Room for four at the first: most nodes have at most four children,
      // and the vector then grows once instead of three times.
      if (children.empty()) children.reserve(4);
      children.push_back(child);
    } while (s.Offset() < contentEnd);
  }
  Finish(s, identifier);
  return true;
}

ASN1OIDNode::~ASN1OIDNode() = default;

bool ASN1OIDNode::ParsePrimitive(ASN1Stream& s) {
  if (!ASN1Node::ParsePrimitive(s)) return false;
  // Contents that run past the end are never decoded: the walk goes on
  // inside them, so decoding what is present would read the rest of the
  // buffer once for every such identifier in a row.
  contentsPresent_ = length <= s.Size() - contentOffset;
  return true;
}

WideString ASN1OIDNode::Text() const {
  return contentsPresent_ ? DecodeOID(stream->UnsafeData() + contentOffset, length) : WideString();
}

bool ASN1OIDNode::TextEquals(const WCHAR* text) const { return Text() == text; }

bool ASN1Tree::LoadPruned(const uint8_t* data, uint32_t count, int32_t keptDepth, uint32_t keptChildren,
                          Diagnostics* diag) {
  ASN1LoadPolicy policy;
  policy.keptDepth = keptDepth;
  policy.keptChildren = keptChildren;
  return LoadPruned(data, count, policy, diag);
}

bool ASN1Tree::LoadPruned(const uint8_t* data, uint32_t count, const ASN1LoadPolicy& policy, Diagnostics* diag) {
  stream.policy = policy;
  return Load(data, count, diag);
}

bool ASN1Tree::Load(const uint8_t* data, uint32_t count, Diagnostics* diag) {
  root.reset();
  stream.ClearNodes();
  stream.Reset(data, count);
  stream.diag = diag;
  std::unique_ptr<ASN1Node> node = std::make_unique<ASN1Node>();
  node->depth = 0;
  bool ok = false;
  if (count == 0) {
    if (diag) diag->Report(anomaly::kCertTruncated, OffsetText(0), "empty buffer");
  } else {
    ok = IsConstructedStyle(data[0]) ? node->ParseConstructed(stream) : node->ParsePrimitive(stream);
  }
  if (ok) {
    root = std::move(node);
    if (diag && root->endOffset < count &&
        static_cast<uint64_t>(root->contentOffset) + root->length <= count)
      diag->Report(anomaly::kCertTrailingBytes, OffsetText(root->endOffset),
                   std::to_string(count - root->endOffset) + " bytes after the outermost element");
  }
  stream.diag = nullptr;
  stream.policy = ASN1LoadPolicy();
  return ok;
}

}  // namespace apkinfo
