// The ASN.1 node tree of a signature file: one element in DER (or BER with
// definite lengths) read from a borrowed buffer into nodes that record where
// their identifier, contents and end lie. No content byte is copied; an
// OBJECT IDENTIFIER's contents are decoded into dotted text when it is asked for.
//
// Two properties of hostile input are handled here:
// - Nesting is bounded: an element may lie at most kMaxDepth levels below the
//   root (the root is level 0). Real certificates and PKCS#7 files nest about
//   ten levels; a 64 KiB file could otherwise nest 32768 levels, and the
//   recursive parse would exhaust the stack. A load that meets a deeper
//   element fails as a whole, so no tree deeper than the bound ever exists.
//   The nodes a load keeps below the root are made in blocks that the stream
//   owns and frees together, so destroying a tree does not recurse at all.
// - The work is linear in the buffer: the read position only moves forward,
//   so every byte is read as identifier or length at most once, and only
//   contents the position then skips are decoded. An OBJECT IDENTIFIER whose
//   declared contents run past the end of the buffer keeps an empty text:
//   the bytes after its length are read as the next element, and decoding
//   them as its text too would read the rest of the buffer again for each
//   such identifier in a row (nothing depends on the text of such a node).
//   Only the identifiers whose text is asked for are decoded at all.
// - Reports are bounded by the sink, which lists each code a few dozen times
//   and counts the rest; a report past that is counted before any text of it
//   is formatted.
//
// Codes reported to the anomaly sink, at the byte offset where they were met:
// cert.indefinite-length, cert.length-too-large, cert.truncated (the buffer
// ends inside an element), cert.too-deep (the load fails); and, for loads that
// go on, cert.non-minimal-length, cert.content-past-end (a primitive's
// contents run past the end), cert.child-past-parent-end, cert.high-tag-number
// and cert.trailing-bytes (bytes after the outermost element).
#ifndef APKINFO_CERT_ASN1_H
#define APKINFO_CERT_ASN1_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ByteReader.h"
#include "common/ErrorBase.h"
#include "common/Text.h"
#include "platform/win32.h"

namespace apkinfo {

class Diagnostics;
class ASN1Node;
class ASN1OIDNode;

// Which nodes a load keeps (ASN1Tree::LoadPruned): those at most keptDepth
// below the root, and of each node's children the first keptChildren. The
// others are parsed and checked all the same, in a node that lives on the
// stack for the time of its parse.
struct ASN1LoadPolicy {
  int32_t keptDepth = INT32_MAX;
  uint32_t keptChildren = UINT32_MAX;
  // Below a node at keptDepth whose class and tag number are these, nodes
  // are kept down to deeperDepth (when it is the greater).
  int32_t deeperDepth = -1;
  uint8_t deeperClass = 0;
  uint8_t deeperTag = 0;
};

// The read state over the borrowed input: a ByteReader whose offsets, the
// ones stored in nodes, count from the input's first byte. diag is the
// optional anomaly sink of the load in progress (null: nothing is
// reported); policy says which nodes the load keeps.
class ASN1Stream {
 public:
  ASN1Stream();
  ~ASN1Stream();
  ASN1Stream(const ASN1Stream&) = delete;
  ASN1Stream& operator=(const ASN1Stream&) = delete;

  // Views count bytes at data, position 0.
  void Reset(const uint8_t* data, uint32_t count) { in_ = ByteReader(data, count); }

  uint32_t Offset() const { return static_cast<uint32_t>(in_.Offset()); }
  uint32_t Size() const { return static_cast<uint32_t>(in_.Size()); }
  uint32_t Remaining() const { return static_cast<uint32_t>(in_.Remaining()); }
  bool AtEnd() const { return in_.AtEnd(); }
  // The input's bytes, for nodes that hand out their recorded encoding.
  const uint8_t* UnsafeData() const { return in_.UnsafeData(); }

  // The byte at the position without consuming it; false (and b untouched)
  // at the end.
  [[nodiscard]] bool Peek(uint8_t* b) const;
  // Consumes one byte; false at the end, position unchanged.
  [[nodiscard]] bool Take(uint8_t* b) { return in_.ReadU8(b); }
  // Back to an offset the stream stood at: a failed element gives its bytes back.
  void Rewind(uint32_t offset) { in_.Rewind(offset); }
  // The reader itself, for the DER header decoding.
  ByteReader& Reader() { return in_; }

  // Moves past an element's length content bytes and answers true. When they
  // run past the end of the input the position stays just after the length
  // octets and the answer is false: the lenient reading of a primitive whose
  // contents run past the end, whose bytes are read as the next element.
  bool SkipContentsOrStay(uint32_t length) { return in_.Skip(length); }

  // A new node for a child kept under identifier (an ASN1OIDNode for 0x06
  // exactly, as CreateNode makes), owned by the stream: it lives until the
  // stream is destroyed or cleared.
  ASN1Node* MakeNode(uint8_t identifier);
  // Frees every node the stream made; the nodes that point to them go first.
  void ClearNodes();

  Diagnostics* diag = nullptr;
  ASN1LoadPolicy policy;

 private:
  ByteReader in_;
  // The nodes made, in blocks (ASN1.cpp): one allocation for a block of them
  // instead of one for each.
  struct Nodes;
  std::unique_ptr<Nodes> nodes_;
};

// The deepest level an element may have below the root.
constexpr int32_t kMaxDepth = 64;

// Constructed-style: bit 0x20 set, or tag number 16 or 17 whatever the other
// bits (0x10, 0x11, 0x50 and 0x91 are constructed-style too).
bool IsConstructedStyle(uint8_t identifier);

class ASN1Node : public ErrorBase {
 public:
  ASN1Node() = default;
  ASN1Node(const ASN1Node&) = delete;
  ASN1Node& operator=(const ASN1Node&) = delete;
  // The children are not destroyed with it: they belong to the stream that
  // parsed them.
  virtual ~ASN1Node();

  // Reads one element without children at the stream's position. On success the fields are
  // set and pos is past the contents, or just past the length octets when
  // the contents run past the end (the node is still accepted). On failure
  // pos is where it was.
  virtual bool ParsePrimitive(ASN1Stream& s);

  // Reads one element with children at the position; children are parsed until the
  // read position reaches the content end. On failure pos is where it was;
  // children already appended stay with this node.
  bool ParseConstructed(ASN1Stream& s);

  size_t ChildCount() const { return children.size(); }
  // The child at index i; callers test ChildCount first (null beyond it).
  const ASN1Node* Child(size_t i) const { return i < children.size() ? children[i] : nullptr; }
  // The node's encoding as recorded: identifier, length octets, contents up
  // to endOffset. Valid while the tree's input bytes are.
  const uint8_t* Bytes() const { return stream->UnsafeData() + headerOffset; }
  uint32_t ByteCount() const { return endOffset - headerOffset; }

  const ASN1Stream* stream = nullptr;
  uint32_t headerOffset = 0;
  uint32_t contentOffset = 0;
  uint32_t endOffset = 0;
  uint32_t length = 0;
  uint8_t tagNumber = 0;
  uint8_t tagClass = 0;
  int32_t depth = 0;
  // Made by the stream (ASN1Stream::MakeNode), valid while it keeps them.
  std::vector<ASN1Node*> children;

 protected:
  // Reads identifier and length at the position into headerOffset, contentOffset
  // and the returned identifier; pos is left after the length octets.
  bool ReadHeader(ASN1Stream& s, uint8_t* identifier);
  void Finish(const ASN1Stream& s, uint8_t identifier);
};

// A node built from identifier 0x06 below the root: OBJECT IDENTIFIER.
class ASN1OIDNode : public ASN1Node {
 public:
  ~ASN1OIDNode() override;
  bool ParsePrimitive(ASN1Stream& s) override;

  // The dotted text of the contents (DecodeOID), decoded on each call while
  // the tree's input bytes are valid; empty when the contents run past the
  // end of the input.
  WideString Text() const;

  // True when Text() equals the NUL-terminated wide text exactly, in length
  // and characters; written with WTEXT("1.2.840...").
  bool TextEquals(const WCHAR* text) const;

 private:
  bool contentsPresent_ = false;
};

// Owns one parse of a borrowed buffer.
class ASN1Tree {
 public:
  ASN1Tree() = default;
  ASN1Tree(const ASN1Tree&) = delete;
  ASN1Tree& operator=(const ASN1Tree&) = delete;
  ~ASN1Tree() = default;

  // Parses the single element at data[0]; bytes after it are ignored. On
  // success root holds the tree, which refers to data: keep the bytes
  // unchanged while the tree lives. On failure root is null. Malformations
  // met are reported to diag when it is not null.
  bool Load(const uint8_t* data, uint32_t count, Diagnostics* diag = nullptr);

  // Load's parse and result, keeping only the nodes at most keptDepth below
  // the root and the first keptChildren children of each: a caller that
  // looks no further (the certificate walk) gets the same answers from a
  // tree whose size no longer follows the input's, and a 64 KiB file of
  // 32,768 elements costs no allocation per element. ChildCount() of a kept
  // node is at most keptChildren. With diag, every node is reported on as a
  // whole load reports it, kept or not.
  bool LoadPruned(const uint8_t* data, uint32_t count, int32_t keptDepth, uint32_t keptChildren,
                  Diagnostics* diag = nullptr);
  // The same under a whole policy (a subtree kept deeper).
  bool LoadPruned(const uint8_t* data, uint32_t count, const ASN1LoadPolicy& policy, Diagnostics* diag = nullptr);

  ASN1Stream stream;
  std::unique_ptr<ASN1Node> root;
};

// A new ASN1OIDNode for identifier 0x06 exactly, a plain ASN1Node otherwise.
std::unique_ptr<ASN1Node> CreateNode(uint8_t identifier);

// Decodes the length octets at the position, by the DER parser's lenient
// rule of this tree (cert/DER.h). Short and long form (any number of
// leading zero octets) succeed with pos after the octets. The indefinite
// form sets *indefinite and fails; octets past the end or a value beyond 32
// bits fail. On failure pos is where it was.
bool ReadLength(ASN1Stream& s, uint32_t* length, bool* indefinite);

// The dotted decimal text of count OBJECT IDENTIFIER content bytes: the first
// byte split by 40, then base-128 arcs held in 32 bits. Empty for count 0.
WideString DecodeOID(const uint8_t* contents, uint32_t count);

}  // namespace apkinfo

#endif
