/*
 * Finds the APK Signing Block that ends where the central directory begins, copies it into memory,
 * and splits it by its nested length fields into pairs, signers, certificates and lineage nodes.
 * ReadSigningBlock comes first: it fills SigningBlock::bytes and checks the pair lengths that Find
 * later walks. A value from Find goes to ReadBlockSigners, which hands the records to ReadSigner,
 * and that calls ReadLineage for the rotation attribute. ReadIdentitySigners runs this path scheme
 * by scheme until one yields a usable certificate, and hashes it. The results are views into
 * SigningBlock::bytes, so a resize of that vector invalidates them.
 */
#include "android/SigningBlock.h"

#include <string.h>

#include <set>

#include "cert/DER.h"
#include "common/ByteReader.h"
#include "common/Diagnostics.h"
#include "common/MD5.h"

namespace apkinfo {

namespace {

// Spelled out character by character because sizeof kMagic is used as the length to read and to
// compare: a string literal would need a 17th byte for its terminating zero.
const char kMagic[16] = {'A', 'P', 'K', ' ', 'S', 'i', 'g', ' ', 'B', 'l', 'o', 'c', 'k', ' ', '4', '2'};
// The second size field and the magic; a block holds at least these.
constexpr uint64_t kFooterSize = 24;

// Reads a length-prefixed sequence of length-prefixed items into items;
// Malformed naming the item (what and its number) whose length does not fit.
Status ReadSequence(BlockBytes outer, std::vector<BlockBytes>* items, const char* what) {
  // An empty outer is no error and leaves items empty; callers that need at least one item test
  // for that themselves. Items read before a bad length stay in items, and the message counts from
  // 1: when the third length does not fit, items holds two and the text says 3.
  ByteReader r(outer);
  while (!r.AtEnd()) {
    BlockBytes item;
    if (!r.ReadLE32Prefixed(&item))
      return Status::Malformed(std::string(what) + " " + std::to_string(items->size() + 1) +
                               ": its length runs past the " + std::to_string(r.Remaining()) + " bytes left");
    items->push_back(item);
  }
  return Status::Ok();
}

// {u32 id, length-prefixed bytes} records, as digests and signatures are stored.
Status ReadAlgorithmRecords(BlockBytes outer, std::vector<AlgorithmBytes>* out, const char* what) {
  std::vector<BlockBytes> items;
  // Splitting first and decoding afterwards means that one bad item length fails the whole list
  // before any record is added to out.
  if (Status read = ReadSequence(outer, &items, what); !read.ok()) return read;
  for (const BlockBytes& item : items) {
    ByteReader r(item);
    AlgorithmBytes record;
    // An item is a 4-byte algorithm ID, a 4-byte length and that many bytes, so fewer than 8 bytes
    // cannot hold one.
    if (!r.ReadLE32(&record.algorithm) || !r.ReadLE32Prefixed(&record.bytes))
      return Status::Malformed(std::string(what) + " " + std::to_string(out->size() + 1) + " is malformed");
    out->push_back(record);
  }
  return Status::Ok();
}

// One signer record into s, as far as it reads; Malformed saying what does
// not parse. A lineage that does not read is no failure of the record: it
// is told in s->lineageRead.
Status ReadSigner(BlockBytes record, bool withSDKRange, StoredBlockSigner* s) {
  // The fields are read in stored order: signed data, the two SDK numbers for v3 and v3.1 only,
  // signatures, public key. With the wrong withSDKRange, minSDK would be taken for the length of
  // the signatures, or the other way round. Each field goes into s as soon as it is read, so after
  // a failure s still holds the ones before it.
  ByteReader r(record);
  BlockBytes signatures;
  if (!r.ReadLE32Prefixed(&s->signedData)) return Status::Malformed("the signed data runs past the signer record");
  if (withSDKRange && (!r.ReadLE32(&s->minSDK) || !r.ReadLE32(&s->maxSDK)))
    return Status::Malformed("the signer record ends inside its SDK range");
  s->hasSDKRange = withSDKRange;
  if (!r.ReadLE32Prefixed(&signatures)) return Status::Malformed("the signatures run past the signer record");
  if (!r.ReadLE32Prefixed(&s->publicKey)) return Status::Malformed("the public key runs past the signer record");
  if (!r.AtEnd()) return Status::Malformed(std::to_string(r.Remaining()) + " bytes after the public key");
  if (Status read = ReadAlgorithmRecords(signatures, &s->signatures, "signature"); !read.ok()) return read;

  ByteReader d(s->signedData);
  BlockBytes digests, certificates, attributes;
  if (!d.ReadLE32Prefixed(&digests) || !d.ReadLE32Prefixed(&certificates))
    return Status::Malformed("the signed data's digests or certificates run past it");
  // The signed data carries a range of its own, kept apart from the record's; the two are stored
  // as read and not compared here.
  if (withSDKRange && (!d.ReadLE32(&s->signedMinSDK) || !d.ReadLE32(&s->signedMaxSDK)))
    return Status::Malformed("the signed data ends inside its SDK range");
  if (!d.ReadLE32Prefixed(&attributes)) return Status::Malformed("the signed data's additional attributes run past it");
  if (Status read = ReadAlgorithmRecords(digests, &s->digests, "digest"); !read.ok()) return read;
  if (Status read = ReadSequence(certificates, &s->certificates, "certificate"); !read.ok()) return read;
  std::vector<BlockBytes> attrs;
  if (Status read = ReadSequence(attributes, &attrs, "attribute"); !read.ok()) return read;
  for (const BlockBytes& a : attrs) {
    ByteReader ar(a);
    AttributeValue attribute;
    if (!ar.ReadLE32(&attribute.id))
      return Status::Malformed("attribute " + std::to_string(s->attributes.size() + 1) + " has no ID");
    // What follows the 4-byte ID is the value, without a length of its own: a 12-byte attribute
    // leaves 8 bytes, and a 4-byte one leaves none.
    attribute.value = ar.Rest();
    s->attributes.push_back(attribute);
    // Under v2 the same ID is kept as an ordinary attribute and not parsed. For v3 and v3.1 a
    // failure goes to lineageRead and the loop goes on, so the remaining attributes and the checks
    // below still run; nodes read before the failure stay in s->lineage.
    if (withSDKRange && attribute.id == kProofOfRotationId) {
      Status lineage = ReadLineage(attribute.value, &s->lineage);
      if (!lineage.ok()) s->lineageRead = std::move(lineage);
    }
  }
  // Tested last, when s already holds what the record had, so a signer rejected here keeps its
  // digests, certificates and attributes. The certificate test is also what lets
  // ReadIdentitySigners call certificates.front() once recordRead is Ok.
  if (s->signatures.empty()) return Status::Malformed("no signatures");
  if (s->certificates.empty()) return Status::Malformed("no certificates");
  if (s->publicKey.Empty()) return Status::Malformed("no public key");
  return Status::Ok();
}

// Whether b is one DER element with a definite length in its shortest form
// (a certificate is a SEQUENCE) and nothing after it: what a certificate
// reader that takes DER accepts as the outline of one.
bool IsOneDERSequence(BlockBytes b) {
  // ReadIdentitySigners casts the size to uint32_t for MD5Digest after this test; a larger size
  // would be cut short by that cast.
  if (b.size > UINT32_MAX) return false;  // more than the MD5 takes; no certificate is near it
  return IsOneMinimalDERElement(b, kDERSequence);
}

}  // namespace

std::string PairName(uint32_t id) {
  switch (id) {
    case kV2SchemeId: return "v2";
    case kV3SchemeId: return "v3";
    case kV31SchemeId: return "v3.1";
    case kVerityPaddingId: return "verity padding";
    case kSourceStampV1Id: return "source stamp v1";
    case kSourceStampV2Id: return "source stamp";
    default: return std::string();
  }
}

bool SigningBlock::Find(uint32_t id, BlockBytes* value) const {
  // Guards the subtraction below: with fewer than 32 bytes, as in a SigningBlock that was never
  // filled, size - 8 - 24 would wrap round to a huge length.
  if (bytes.size() < 8 + kFooterSize) return false;
  // The pairs were checked as the block was read: each length fits.
  ByteReader r(bytes.data() + 8, bytes.size() - 8 - kFooterSize);
  uint64_t length = 0;
  uint32_t pairId = 0;
  const uint8_t* data = nullptr;
  // The length counts the 4-byte ID as well as the value, so a length of 12 means 8 value bytes.
  // The test against 4 comes before the subtraction, which could otherwise wrap. ReadView moves
  // past the value, so continue resumes at the next pair.
  while (r.ReadLE64(&length) && length >= 4 && r.ReadLE32(&pairId) &&
         r.ReadView(static_cast<size_t>(length - 4), &data)) {
    if (pairId != id) continue;
    *value = BlockBytes{data, static_cast<size_t>(length - 4)};
    return true;
  }
  return false;
}

Status ReadSigningBlock(ByteSource& source, uint64_t cdOffset, SigningBlock* out, uint64_t limit) {
  // The footer: the block's size, then the magic.
  uint8_t footer[kFooterSize];
  ByteReader footerFields(footer, sizeof footer);
  uint64_t sizeInFooter = 0;
  const uint8_t* magic = nullptr;
  // A block takes at least 32 bytes, 8 for the first size field and 24 for the footer, so a
  // smaller cdOffset leaves no room for one, and cdOffset - kFooterSize could wrap. A footer that
  // cannot be read counts as NotFound, like a missing magic.
  if (cdOffset < kFooterSize + 8 || !source.ReadAt(cdOffset - kFooterSize, footer, sizeof footer) ||
      !footerFields.ReadLE64(&sizeInFooter) || !footerFields.ReadView(sizeof kMagic, &magic) ||
      memcmp(magic, kMagic, sizeof kMagic) != 0)
    return Status::NotFound("no APK Signing Block in front of the central directory");
  // The size counts everything after the first size field.
  if (sizeInFooter < kFooterSize || sizeInFooter > cdOffset - 8)
    return Status::Malformed("the size in its footer (" + std::to_string(sizeInFooter) +
                             ") is below 24 or reaches before the file's start (the directory is at " +
                             HexText(cdOffset) + ")");
  // The bounds above keep both lines from wrapping. With cdOffset 5000 and a footer size of 4088,
  // total is 4096 and start is 904.
  const uint64_t total = sizeInFooter + 8;
  const uint64_t start = cdOffset - total;
  uint8_t header[8];
  ByteReader headerFields(header, sizeof header);
  uint64_t sizeInHeader = 0;
  if (!source.ReadAt(start, header, sizeof header) || !headerFields.ReadLE64(&sizeInHeader))
    return Status::IOError("its first size field cannot be read");
  if (sizeInHeader != sizeInFooter)
    return Status::Malformed("its two size fields disagree (" + std::to_string(sizeInHeader) + " at " +
                             HexText(start) + ", " + std::to_string(sizeInFooter) + " in the footer)");
  // Tested before the resize, so a block above limit costs only the two small reads. The SIZE_MAX
  // test matters where size_t is narrower than 64 bits, as the cast below would drop the high
  // bits.
  if (total > limit || total > SIZE_MAX)
    return Status::TooLarge("its " + std::to_string(total) + " bytes are more than the " + std::to_string(limit) +
                            " read");
  // From here on out is being filled; after a later failure it keeps the offset, the size and the
  // pairs listed so far.
  out->offset = start;
  out->size = total;
  out->bytes.resize(static_cast<size_t>(total));
  if (!source.ReadAt(start, out->bytes.data(), out->bytes.size())) return Status::IOError("it cannot be read");
  // The pairs lie between the first size field and the footer.
  ByteReader r(out->bytes.data() + 8, out->bytes.size() - 8 - kFooterSize);
  std::set<uint32_t> seen;
  while (!r.AtEnd()) {
    // The reader starts 8 bytes into the block, hence the + 8. The position is taken before
    // anything is read because the messages name the place where the pair begins.
    const size_t at = r.Offset() + 8;
    const size_t n = out->pairCount + 1;
    uint64_t length = 0;
    const auto where = [&] { return "pair " + std::to_string(n) + " at " + HexText(start + at) + ": "; };
    if (!r.ReadLE64(&length))
      return Status::Malformed(where() + std::to_string(r.Remaining()) + " bytes, too few for its length field");
    // Remaining is now what follows the length field. A length of 3 cannot hold the ID, and one of
    // 20 with 16 bytes left would run into the footer.
    if (length < 4 || length > r.Remaining())
      return Status::Malformed(where() + "length " + std::to_string(length) +
                               (length < 4 ? ", too short for its ID"
                                           : ", past the " + std::to_string(r.Remaining()) + " bytes left"));
    uint32_t id = 0;
    const uint8_t* value = nullptr;
    if (!r.ReadLE32(&id) || !r.ReadView(static_cast<size_t>(length - 4), &value))
      return Status::Malformed(where() + "cannot be read");
    BlockPair pair;
    pair.id = id;
    // The value's place in the block plus start gives its place in the file. A pair whose length
    // field is at file offset 912 has its value at 924, after 8 bytes of length and 4 of ID.
    pair.offset = start + static_cast<uint64_t>(value - out->bytes.data());
    pair.size = length - 4;
    // insert reports false for an ID already in seen. The repeat is still listed and counted as a
    // pair below; Find passes it over because it stops at the first match.
    if (!seen.insert(id).second) {
      if (out->irregularities.size() < kMaxListedPairs)
        out->irregularities.push_back("ID " + HexText(id) + " stored again as pair " + std::to_string(n) +
                                      "; the first is used");
      else
        ++out->irregularitiesNotListed;
    }
    if (out->pairs.size() < kMaxListedPairs) out->pairs.push_back(pair);
    ++out->pairCount;
  }
  return Status::Ok();
}

Status ReadLineage(BlockBytes value, std::vector<StoredLineageNode>* out, const std::string& what) {
  ByteReader r(value);
  uint32_t version = 0;
  if (!r.ReadLE32(&version)) return Status::Malformed("the " + what + " has no version");
  if (version != 1) return Status::Unsupported(what + " version " + std::to_string(version));
  while (!r.AtEnd()) {
    // Nodes are numbered by what out already holds, so out has to come in empty for the first to
    // be node 1 and for the empty test after the loop to mean anything.
    const std::string n = std::to_string(out->size() + 1);
    BlockBytes node;
    StoredLineageNode entry;
    if (!r.ReadLE32Prefixed(&node)) return Status::Malformed(what + " node " + n + " runs past the attribute");
    ByteReader nr(node);
    if (!nr.ReadLE32Prefixed(&entry.signedData) || !nr.ReadLE32(&entry.flags) || !nr.ReadLE32(&entry.childAlgorithm) ||
        !nr.ReadLE32Prefixed(&entry.signature))
      return Status::Malformed(what + " node " + n + " is malformed");
    // The certificate lies one level deeper than the other fields, inside the node's signed data,
    // so it takes a second reader.
    ByteReader sr(entry.signedData);
    if (!sr.ReadLE32Prefixed(&entry.certificate) || !sr.ReadLE32(&entry.signatureAlgorithm))
      return Status::Malformed("the signed data of " + what + " node " + n + " is malformed");
    out->push_back(entry);
  }
  if (out->empty()) return Status::Malformed("the " + what + " has no certificate");
  return Status::Ok();
}

Status ReadBlockSigners(BlockBytes value, bool withSDKRange, std::vector<StoredBlockSigner>* out, size_t maxSigners) {
  ByteReader r(value);
  BlockBytes sequence;
  if (!r.ReadLE32Prefixed(&sequence)) return Status::Malformed("the signer sequence runs past the value");
  std::vector<BlockBytes> records;
  if (Status read = ReadSequence(sequence, &records, "signer"); !read.ok()) return read;
  if (records.empty()) return Status::Malformed("no signers");
  if (records.size() > maxSigners)
    return Status::TooLarge(std::to_string(records.size()) + " signers, more than the " + std::to_string(maxSigners) +
                            " read");
  for (const BlockBytes& record : records) {
    StoredBlockSigner signer;
    // From here the result is Ok even if no record parses: the outcome of each stands in its
    // recordRead. Broken signers keep their place in out, so the numbers in later messages match
    // the stored order.
    signer.recordRead = ReadSigner(record, withSDKRange, &signer);
    out->push_back(std::move(signer));
  }
  return Status::Ok();
}

Status ReadIdentitySigners(const SigningBlock& block, std::vector<IdentitySigner>* out) {
  std::string reasons;
  BlockBytes unused;
  // Only the presence of a v3 pair counts here, not whether its signers read.
  const bool hasV3 = block.Find(kV3SchemeId, &unused);
  for (const uint32_t scheme : {kV2SchemeId, kV3SchemeId, kV31SchemeId}) {
    BlockBytes value;
    if (!block.Find(scheme, &value)) continue;
    const std::string label = PairName(scheme);
    if (scheme == kV31SchemeId && !hasV3) {
      reasons += (reasons.empty() ? "" : "; ") + label + ": no v3 beside it";
      continue;
    }
    std::vector<StoredBlockSigner> signers;
    const Status read = ReadBlockSigners(value, scheme != kV2SchemeId, &signers, kMaxBlockSigners);
    if (!read.ok()) {
      reasons += (reasons.empty() ? "" : "; ") + label + ": " + read.message();
      continue;
    }
    // A later failing signer overwrites problem, so a scheme's reason is that of its last failing
    // one. It is used only when found stays empty; beside a usable signer the failures are not
    // told.
    std::string problem;
    std::vector<IdentitySigner> found;
    for (size_t i = 0; i < signers.size(); ++i) {
      const StoredBlockSigner& s = signers[i];
      const std::string which = label + " signer " + std::to_string(i + 1) + ": ";
      if (s.recordRead.ok() && !s.lineageRead.ok()) problem = which + s.lineageRead.message();
      if (!s.recordRead.ok()) problem = which + s.recordRead.message();
      if (!s.recordRead.ok() || !s.lineageRead.ok()) continue;
      IdentitySigner one;
      one.scheme = scheme;
      one.number = i + 1;
      one.fromLineage = !s.lineage.empty();
      // Neither front() meets an empty vector: fromLineage is true only for a lineage with nodes,
      // and a record that read Ok has at least one certificate.
      const BlockBytes certificate = one.fromLineage ? s.lineage.front().certificate : s.certificates.front();
      if (!IsOneDERSequence(certificate)) {
        problem = which + (one.fromLineage ? "the lineage's first certificate" : "the first certificate") +
                  " is not one DER element";
        continue;
      }
      uint8_t md5[16];
      char hex[33] = {0};
      MD5Digest(certificate.data, static_cast<uint32_t>(certificate.size), md5);
      DigestToHex(md5, hex);
      one.certDigest.assign(hex, 32);
      found.push_back(std::move(one));
    }
    if (!found.empty()) {
      *out = std::move(found);
      return Status::Ok();
    }
    reasons += (reasons.empty() ? "" : "; ") + problem;
  }
  // reasons is empty only when none of the three IDs was found, since a scheme that is present
  // either returns above or adds its reason.
  return Status::Malformed(reasons.empty() ? "no v2, v3 or v3.1 pair" : reasons);
}

}  // namespace apkinfo

