#include "Baseline.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "common/Bytes.h"
#include "fileaccess/ReadableFile.h"

namespace apkinfo {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kMaxEndSearch = 65535;
constexpr uint32_t kItemLimit = 10000;
constexpr uint32_t kBlock = 64 * 1024;

uint32_t Fold(uint32_t check, const uint8_t* p, size_t n) {
  // Reads every byte, and costs next to nothing: a sum the compiler can
  // vectorise, with no chain from one byte to the next.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return check + sum;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(const uint8_t* name, size_t n, const char* ascii) {
  const size_t m = strlen(ascii);
  if (n != m) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(static_cast<char>(name[i])) != Upper(ascii[i])) return false;
  return true;
}

enum class Kind { kOther, kManifest, kSignature };

Kind Classify(const uint8_t* name, size_t n) {
  if (SameIgnoringCase(name, n, "AndroidManifest.xml")) return Kind::kManifest;
  if (n < 9 || !SameIgnoringCase(name, 9, "META-INF/")) return Kind::kOther;
  const uint8_t* dot = nullptr;
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '.') dot = name + i;
  if (dot == nullptr) return Kind::kOther;
  const size_t extLength = static_cast<size_t>(name + n - dot);
  return SameIgnoringCase(dot, extLength, ".RSA") || SameIgnoringCase(dot, extLength, ".DSA") ? Kind::kSignature
                                                                                            : Kind::kOther;
}

// Inflates (method 8) or copies (method 0) compressed bytes into size bytes.
std::vector<uint8_t> Expand(const uint8_t* in, uint32_t inSize, uint16_t method, uint32_t size) {
  std::vector<uint8_t> out(size);
  if (method == 0) {
    memcpy(out.data(), in, std::min(inSize, size));
    return out;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return out;
  zs.next_in = const_cast<uint8_t*>(in);
  zs.avail_in = inSize;
  zs.next_out = out.data();
  zs.avail_out = size;
  inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return out;
}

struct DirectoryFigures {
  uint32_t count = 0, cdSize = 0, cdOffset = 0;
  uint64_t bytesBefore = 0;
};

// Finds the end record in the last bytes of a source (tail holds them; it ends
// at sourceSize) and reads its figures.
bool ReadEnd(const uint8_t* tail, size_t tailSize, uint64_t sourceSize, DirectoryFigures* f) {
  if (tailSize < 22) return false;
  for (size_t at = tailSize - 22 + 1; at-- > 0;) {
    if (bytes::LoadLE32(tail + at) != kEndSignature) continue;
    const uint64_t endPos = sourceSize - tailSize + at;
    if (endPos == 0) return false;
    f->count = bytes::LoadLE16(tail + at + 8);
    f->cdSize = bytes::LoadLE32(tail + at + 12);
    f->cdOffset = bytes::LoadLE32(tail + at + 16);
    if (endPos < static_cast<uint64_t>(f->cdOffset) + f->cdSize) return false;
    f->bytesBefore = endPos - f->cdOffset - f->cdSize;
    return true;
  }
  return false;
}

// One item of interest found by the walk.
struct Wanted {
  Kind kind;
  uint64_t dataOffset;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t method;
};

// Walks the central directory in cd (cdSize bytes); for each entry asks
// local(offset, n) for the local header's fixed part, name and extra field
// and checks it against the entry. Items of interest are collected.
template <typename LocalBytes>
void Walk(const uint8_t* cd, uint32_t cdSize, const DirectoryFigures& f, LocalBytes local, BaselineResult* r,
          std::vector<Wanted>* wanted) {
  uint32_t pos = 0;
  for (uint32_t i = 0; i < f.count && i < kItemLimit; ++i) {
    if (cdSize - pos < 46 || bytes::LoadLE32(cd + pos) != kCentralSignature) return;
    const uint8_t* e = cd + pos;
    const uint16_t method = bytes::LoadLE16(e + 10);
    const uint32_t crc = bytes::LoadLE32(e + 16);
    const uint32_t compressed = bytes::LoadLE32(e + 20);
    const uint32_t uncompressed = bytes::LoadLE32(e + 24);
    const uint16_t n = bytes::LoadLE16(e + 28);
    const uint16_t m = bytes::LoadLE16(e + 30);
    const uint16_t k = bytes::LoadLE16(e + 32);
    const uint32_t localOffset = bytes::LoadLE32(e + 42);
    if (cdSize - pos - 46 < n) return;
    r->check = Fold(r->check, e, 46u + n);
    r->items++;

    const uint64_t at = localOffset + f.bytesBefore;
    const uint8_t* h = local(at, 30);
    if (h != nullptr && bytes::LoadLE32(h) == kLocalSignature && bytes::LoadLE16(h + 8) == method &&
        bytes::LoadLE16(h + 26) == n) {
      const uint16_t flags = bytes::LoadLE16(h + 6);
      const bool descriptor = (flags & 8) != 0;
      const bool matches = descriptor || (bytes::LoadLE32(h + 14) == crc && bytes::LoadLE32(h + 18) == compressed &&
                                          bytes::LoadLE32(h + 22) == uncompressed);
      const uint16_t extra = bytes::LoadLE16(h + 28);
      r->check = Fold(r->check, h, 30);
      const uint8_t* x = local(at + 30 + n, extra);
      if (x != nullptr) r->check = Fold(r->check, x, extra);
      r->bytesTouched += 30u + extra;
      const Kind kind = Classify(e + 46, n);
      if (matches && x != nullptr && kind != Kind::kOther)
        wanted->push_back({kind, at + 30 + n + extra, compressed, uncompressed, method});
    }
    pos += 46u + n + m + k;
  }
}

void Finish(const Wanted& w, const uint8_t* compressed, BaselineResult* r) {
  std::vector<uint8_t> out = Expand(compressed, w.compressedSize, w.method, w.uncompressedSize);
  r->bytesTouched += w.compressedSize;
  r->check = Fold(r->check, out.data(), std::min<size_t>(out.size(), 64));
  if (w.kind == Kind::kManifest) {
    r->manifest.swap(out);
    r->ok = true;
  } else {
    r->signatureFiles++;
  }
}

}  // namespace

BaselineResult BaselineFromMemory(const uint8_t* data, size_t size) {
  BaselineResult r;
  const size_t tailSize = std::min<size_t>(size, kMaxEndSearch);
  DirectoryFigures f;
  if (!ReadEnd(data + size - tailSize, tailSize, size, &f)) return r;
  const uint64_t cdAt = f.cdOffset + f.bytesBefore;
  if (cdAt > size || f.cdSize > size - cdAt) return r;
  r.bytesTouched = 22 + f.cdSize;

  std::vector<Wanted> wanted;
  auto local = [data, size](uint64_t at, uint32_t n) -> const uint8_t* {
    return at > size || n > size - at ? nullptr : data + at;
  };
  Walk(data + cdAt, f.cdSize, f, local, &r, &wanted);
  for (const Wanted& w : wanted) {
    if (w.dataOffset > size || w.compressedSize > size - w.dataOffset) continue;
    if (w.kind == Kind::kSignature || w.kind == Kind::kManifest) Finish(w, data + w.dataOffset, &r);
  }
  return r;
}

namespace {

// A file read through a ReadableFile: whole ranges, or small pieces served
// from one 64 KiB block.
class FileBytes {
 public:
  explicit FileBytes(ReadableFile& file) : file_(file), block_(new uint8_t[kBlock]) {}

  uint64_t Size() { return file_.Size(); }

  bool ReadRange(uint64_t at, uint32_t n, uint8_t* out) {
    uint32_t got = 0;
    return file_.ReadAt(at, out, n, &got) && got == n;
  }

  const uint8_t* Piece(uint64_t at, uint32_t n) {
    if (n > kBlock) return nullptr;
    if (blockLength_ == 0 || at < blockStart_ || at - blockStart_ > blockLength_ ||
        n > blockLength_ - (at - blockStart_)) {
      uint32_t got = 0;
      if (!file_.ReadAt(at, block_.get(), kBlock, &got)) return nullptr;
      blockStart_ = at;
      blockLength_ = got;
      if (n > got) return nullptr;
    }
    return block_.get() + (at - blockStart_);
  }

 private:
  ReadableFile& file_;
  std::unique_ptr<uint8_t[]> block_;
  uint64_t blockStart_ = 0;
  uint32_t blockLength_ = 0;
};

}  // namespace

BaselineResult BaselineFromFile(const std::u16string& path, FileOpener& files) {
  BaselineResult r;
  std::unique_ptr<ReadableFile> file = files.Open(reinterpret_cast<const WCHAR*>(path.c_str()));
  if (!file) return r;
  FileBytes in(*file);
  const uint64_t size = in.Size();
  const uint32_t tailSize = static_cast<uint32_t>(std::min<uint64_t>(size, kMaxEndSearch));
  std::vector<uint8_t> tail(tailSize);
  if (!in.ReadRange(size - tailSize, tailSize, tail.data())) return r;
  DirectoryFigures f;
  if (!ReadEnd(tail.data(), tailSize, size, &f)) return r;
  const uint64_t cdAt = f.cdOffset + f.bytesBefore;
  std::vector<uint8_t> cd(f.cdSize);
  // The directory usually lies in the end region already read.
  if (cdAt >= size - tailSize)
    memcpy(cd.data(), tail.data() + (cdAt - (size - tailSize)), f.cdSize);
  else if (!in.ReadRange(cdAt, f.cdSize, cd.data()))
    return r;
  r.bytesTouched = 22 + f.cdSize;

  std::vector<Wanted> wanted;
  Walk(cd.data(), f.cdSize, f, [&in](uint64_t at, uint32_t n) { return in.Piece(at, n); }, &r, &wanted);
  std::vector<uint8_t> compressed;
  for (const Wanted& w : wanted) {
    compressed.resize(w.compressedSize);
    if (!in.ReadRange(w.dataOffset, w.compressedSize, compressed.data())) continue;
    Finish(w, compressed.data(), &r);
  }
  return r;
}

}  // namespace apkinfo

