/*
 * Indexes a compiled resource table once, then answers lookups by resource id from the bytes it
 * keeps. Load walks the top-level chunks and LoadPackage records each type chunk in chunks_, as
 * positions in bytes_, with byType leading from a type id to those records. A lookup runs through
 * Entries, which uses EntryOffset to find an entry and ReadEntry to check and decode it; Best
 * picks one by configuration, and ResolveValue repeats Best along a chain of references. Lookups
 * need a Load that succeeded, since a failed one leaves nothing to search.
 */
#include "android/ResourceTable.h"

#include <algorithm>
#include <set>
#include <utility>

#include "android/Chunk.h"
#include "common/Diagnostics.h"

namespace apkinfo {

namespace {

constexpr uint16_t kTypeTable = 0x0002;
constexpr uint16_t kTypePackage = 0x0200;
constexpr uint16_t kTypeType = 0x0201;
constexpr uint16_t kTypeFlags = 0x0202;

// Header sizes are minimums. A stored header may be longer, so what follows it is found from the
// stored size, not from these.
constexpr size_t kTableHeader = 12;
constexpr size_t kPackageHeader = 284;  // up to lastPublicKey; typeIdOffset follows in newer tables
constexpr size_t kTypeFlagsHeader = 16;
constexpr size_t kTypeHeader = 20;     // up to entriesStart; the configuration follows
constexpr size_t kEntryHeader = 8;
constexpr size_t kMapEntryHeader = 16;
constexpr size_t kValueSize = 8;
constexpr size_t kMapItemSize = 12;

constexpr uint8_t kTypeFlagSparse = 0x01;
constexpr uint8_t kTypeFlagOffset16 = 0x02;
constexpr uint16_t kEntryFlagComplex = 0x0001;
constexpr uint16_t kEntryFlagCompact = 0x0008;

// An offset slot holding this value means the type has no entry at that index in this
// configuration.
constexpr uint32_t kNoEntry = 0xffffffff;
constexpr uint16_t kNoEntry16 = 0xffff;

constexpr uint8_t kValueRef = 0x01;
constexpr uint8_t kValueDynamicRef = 0x07;

// A language or region code of two bytes: two letters, or three packed in
// five bits each with the high bit set (base 'a' for languages, '0' for
// regions).
std::string UnpackCode(uint8_t b0, uint8_t b1, char base) {
  if (b0 == 0) return std::string();
  if (b0 & 0x80) {
    // The middle character straddles the two bytes. For a language, 0xad 0x05 gives 5 (f), then 0
    // from b1 plus 1 << 3 from b0, which is 8 (i), then 11 (l): "fil".
    const char c[3] = {static_cast<char>(base + (b1 & 0x1f)),
                       static_cast<char>(base + ((b1 & 0xe0) >> 5) + ((b0 & 0x03) << 3)),
                       static_cast<char>(base + ((b0 & 0x7c) >> 2))};
    return std::string(c, 3);
  }
  std::string s(1, static_cast<char>(b0));
  if (b1 != 0) s.push_back(static_cast<char>(b1));
  return s;
}

// A text that fills its field has no closing zero, as "Latn" does in the four bytes of a script,
// so n bounds the read as well.
std::string FixedText(const ByteReader& r, size_t at, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(r.LE16AtOr(at + i, 0) & 0xff);
    if (at + i >= r.Size() || c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// The configuration of a type: its stored size says how much of it there
// is; a field it does not reach is 0, as in a table from an older platform.
ResConfig ReadConfig(const ByteReader& r) {
  // Positions count from the configuration's own size word, which is byte 0 of this reader.
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(at < r.Size() ? r.UnsafeData()[at] : 0); };
  auto u16 = [&](size_t at) { return r.LE16AtOr(at, 0); };
  ResConfig c;
  c.language = UnpackCode(u8(8), u8(9), 'a');
  c.region = UnpackCode(u8(10), u8(11), '0');
  c.density = u16(14);
  c.sdkVersion = u16(24);
  c.script = FixedText(r, 36, 4);
  c.variant = FixedText(r, 40, 8);
  // mcc, mnc; orientation, touchscreen; keyboard, navigation, input flags;
  // screen size; minor version; screen layout, ui mode, smallest width;
  // width and height in dp; screen layout 2, colour mode.
  c.other = u16(4) != 0 || u16(6) != 0 || u8(12) != 0 || u8(13) != 0 || u8(16) != 0 || u8(17) != 0 ||
            u8(18) != 0 || u16(20) != 0 || u16(22) != 0 || u16(26) != 0 || u8(28) != 0 || u8(29) != 0 ||
            u16(30) != 0 || u16(32) != 0 || u16(34) != 0 || u8(48) != 0 || u8(49) != 0;
  return c;
}

// Applied to candidates as well as to the wanted density, so an entry without a density competes
// as a 160 one.
int EffectiveDensity(uint16_t d) { return d == kDensityDefault ? kDensityMedium : d; }

}  // namespace

std::string ResConfig::Locale() const {
  std::string s = language;
  if (!script.empty()) s += "-" + script;
  if (!region.empty()) s += "-" + region;
  if (!variant.empty()) s += "-" + variant;
  return s;
}

std::string ResConfig::Qualifiers() const {
  std::vector<std::string> parts;
  if (!language.empty()) {
    // The short form has no place for a script or variant, so either one forces the "b+" form: sr,
    // Latn and RS give "b+sr+Latn+RS", while fr and CA give "fr-rCA".
    if (script.empty() && variant.empty()) {
      parts.push_back(region.empty() ? language : language + "-r" + region);
    } else {
      std::string b = "b+" + language;
      if (!script.empty()) b += "+" + script;
      if (!region.empty()) b += "+" + region;
      if (!variant.empty()) b += "+" + variant;
      parts.push_back(b);
    }
  }
  if (other) parts.push_back("other");
  switch (density) {
    case kDensityDefault: break;
    case 120: parts.push_back("ldpi"); break;
    case 160: parts.push_back("mdpi"); break;
    case 213: parts.push_back("tvdpi"); break;
    case 240: parts.push_back("hdpi"); break;
    case 320: parts.push_back("xhdpi"); break;
    case 480: parts.push_back("xxhdpi"); break;
    case 640: parts.push_back("xxxhdpi"); break;
    case kDensityAny: parts.push_back("anydpi"); break;
    case kDensityNone: parts.push_back("nodpi"); break;
    default: parts.push_back(std::to_string(density) + "dpi"); break;
  }
  if (sdkVersion != 0) parts.push_back("v" + std::to_string(sdkVersion));
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "-") + p;
  return s;
}

// The test runs one way: a field c leaves unset matches anything, so "fr" matches a wanted fr-CA,
// but fr-CA does not match a wanted "fr". Density is not tested, because it only ranks candidates
// in BetterConfig.
bool MatchesConfig(const ResConfig& c, const ResConfig& want) {
  if (c.other && !want.other) return false;
  if (!c.language.empty() && c.language != want.language) return false;
  if (!c.region.empty() && c.region != want.region) return false;
  if (!c.script.empty() && c.script != want.script) return false;
  if (!c.variant.empty() && c.variant != want.variant) return false;
  // A wanted SDK of 0 sets no limit. With 21 wanted, a v26 entry is refused and a v21 one
  // accepted.
  if (c.sdkVersion != 0 && want.sdkVersion != 0 && c.sdkVersion > want.sdkVersion) return false;
  return true;
}

// Both candidates must already match want. Any locale field they set then equals the wanted one,
// so comparing which fields are set is enough. A full tie gives false, which lets Best keep the
// earlier entry.
bool BetterConfig(const ResConfig& a, const ResConfig& b, const ResConfig& want) {
  // The more specific locale: a language, then a script, a region, a variant.
  if (a.language.empty() != b.language.empty()) return !a.language.empty();
  if (a.script.empty() != b.script.empty()) return !a.script.empty();
  if (a.region.empty() != b.region.empty()) return !a.region.empty();
  if (a.variant.empty() != b.variant.empty()) return !a.variant.empty();
  if (a.density != b.density) {
    // A drawable for any density suits every one; otherwise the nearest, a
    // larger one (scaled down) preferred unless the smaller is nearly as
    // close.
    if (a.density == kDensityAny) return true;
    if (b.density == kDensityAny) return false;
    // 64 bits: densities run to 65,535, and their products past 2^31.
    const int64_t req = EffectiveDensity(want.density);
    int64_t h = EffectiveDensity(a.density), l = EffectiveDensity(b.density);
    bool aBigger = true;
    if (l > h) {
      std::swap(h, l);
      aBigger = false;
    }
    // Equal values are possible here although the stored densities differ, as with 0 and 160; the
    // SDK then decides.
    if (h != l) {
      // When both are at or below the wanted density the larger is nearer; when both are at or
      // above it the smaller is.
      if (req >= h) return aBigger;
      if (l >= req) return !aBigger;
      // The wanted density lies strictly between the two. For 240 between 160 and 320, 80 * 320 =
      // 25600 is below 57600, so 320 wins. For 170 between 160 and 640, 150 * 640 = 96000 exceeds
      // 28900, so 160 wins. The first factor can be negative, so the arithmetic must stay signed.
      return (2 * l - req) * h > req * req ? !aBigger : aBigger;
    }
  }
  if (a.sdkVersion != b.sdkVersion) return a.sdkVersion > b.sdkVersion;
  return false;
}

// Empties the whole table, so a failure midway leaves no half-built index. The message is built
// before the call, while the bytes it describes are still there.
Status ResourceTable::Fail(const std::string& text) {
  bytes_.clear();
  strings_ = StringPool();
  packages_.clear();
  chunks_.clear();
  return Status::Malformed(text);
}

Status ResourceTable::Load(std::vector<uint8_t> bytes) {
  // Called only to drop what an earlier Load left; the status is ignored.
  Fail(std::string());
  bytes_ = std::move(bytes);
  // The readers below look straight into bytes_, so it must not change while the chunks are
  // walked.
  const ByteReader all(bytes_.data(), bytes_.size());
  Chunk table;
  if (!ReadChunk(all, 0, kTableHeader, &table) || table.type != kTypeTable)
    return Fail("no resource table header: " + ChunkWhat(all, 0, "the chunk"));
  // What follows the table's declared size is not the table's.
  ByteReader r(bytes_.data(), table.size);
  bool havePool = false;
  // The subtraction cannot wrap as long as ReadChunk accepts only chunks that fit, which keeps at
  // within the size. A tail shorter than a chunk header ends the walk without an error.
  for (size_t at = table.headerSize; r.Size() - at >= kChunkHeader;) {
    Chunk c;
    if (!ReadChunk(r, at, kChunkHeader, &c)) return Fail(ChunkWhat(r, at, "the chunk"));
    ByteReader chunk(bytes_.data() + at, c.size);
    // Only the first pool at this level is the global one. Later pools and chunks of other types
    // are stepped over by their size.
    if (c.type == StringPool::kChunkType && !havePool) {
      const Status pool = strings_.Load(chunk, at, StringPool::Rules::kResourceTable);
      if (!pool.ok()) return Fail("the global string pool: " + pool.message());
      havePool = true;
    } else if (c.type == kTypePackage) {
      // This guarantees the fixed fields LoadPackage reads: the name's 128 units of two bytes run
      // from 12 to 268, and the pool offsets follow.
      if (c.headerSize < kPackageHeader)
        return Fail("the package at offset " + HexText(at) + " has a header of " + std::to_string(c.headerSize) +
                             " bytes, fewer than " + std::to_string(kPackageHeader));
      // LoadPackage has already emptied the table through Fail, so its status is passed on
      // unchanged.
      if (const Status package = LoadPackage(chunk, at); !package.ok()) return package;
    }
    at += c.size;
  }
  if (packages_.empty()) return Fail("no package in the resource table");
  return Status::Ok();
}

// The package is built in a local and added only at the end, but its types go into chunks_ at
// once; that is sound because every failure here goes through Fail, which clears both.
Status ResourceTable::LoadPackage(const ByteReader& chunk, size_t at) {
  Package p;
  p.id = chunk.LE32AtOr(8, 0);
  for (size_t i = 0; i < 128; ++i) {
    const char16_t u = static_cast<char16_t>(chunk.LE16AtOr(12 + 2 * i, 0));
    if (u == 0) break;
    p.name.push_back(u);
  }
  const std::string where = "the package at offset " + HexText(at);
  const size_t headerSize = chunk.LE16AtOr(2, 0);
  for (const auto& pool : {std::make_pair(size_t{268}, &p.types), std::make_pair(size_t{276}, &p.keys)}) {
    const uint32_t offset = chunk.LE32AtOr(pool.first, 0);
    Chunk c;
    // Pool offsets count from the package's start. One that points into the header is refused, and
    // so is 0.
    if (offset < headerSize || !ReadChunk(chunk, offset, StringPool::kHeaderSize, &c))
      return Fail(where + " places its " + (pool.first == 268 ? "type" : "key") + " strings at " +
                           std::to_string(offset) + " of its " + std::to_string(chunk.Size()) + " bytes");
    const Status read =
        pool.second->Load(ByteReader(chunk.UnsafeData() + offset, c.size), at + offset, StringPool::Rules::kResourceTable);
    if (!read.ok()) return Fail(where + ", its " + (pool.first == 268 ? "type" : "key") + " strings: " + read.message());
  }
  // This walk meets the two string pools again and skips them, as it does any chunk that is
  // neither type flags nor a type.
  for (size_t pos = headerSize; chunk.Size() - pos >= kChunkHeader;) {
    Chunk c;
    if (!ReadChunk(chunk, pos, kChunkHeader, &c)) return Fail(ChunkWhat(chunk, pos, "the chunk") + " of " + where);
    const size_t abs = at + pos;
    ByteReader body(chunk.UnsafeData() + pos, c.size);
    if (c.type == kTypeFlags) {
      // Held in 64 bits so that count * 4 cannot wrap: 0x40000001 would come out as 4 in 32 bits.
      // The flags are checked for fit but not stored.
      const uint64_t count = body.LE32AtOr(12, 0);
      if (c.headerSize < kTypeFlagsHeader || body.LE16AtOr(8, 0) == 0 ||
          count * 4 > c.size - c.headerSize)
        return Fail("the type flags chunk at offset " + HexText(abs) + " (type " + std::to_string(body.LE16AtOr(8, 0) & 0xff) +
                             ", " + std::to_string(count) + " entries) does not fit in its " +
                             std::to_string(c.size) + " bytes");
    } else if (c.type == kTypeType) {
      const std::string what = "the type at offset " + HexText(abs);
      // The extra 4 bytes are the configuration's size word. Passing this check also puts the
      // unchecked reads of bytes 8 and 9 inside the chunk.
      if (c.headerSize < kTypeHeader + 4)
        return Fail(what + " has a header of " + std::to_string(c.headerSize) + " bytes");
      TypeChunk t;
      const uint8_t id = body.UnsafeData()[8];
      t.flags = body.UnsafeData()[9];
      t.entryCount = body.LE32AtOr(12, 0);
      const uint32_t entriesStart = body.LE32AtOr(16, 0);
      if (id == 0) return Fail(what + " has type id 0");
      // Sparse takes precedence over 16-bit offsets, since its pairs are 4 bytes wide; EntryOffset
      // tests the flags in the same order. With a header of 84 and ten 16-bit offsets, the table
      // ends at 104.
      const uint64_t width = (t.flags & kTypeFlagOffset16) != 0 && (t.flags & kTypeFlagSparse) == 0 ? 2 : 4;
      const uint64_t tableEnd = c.headerSize + width * t.entryCount;
      if (tableEnd > c.size)
        return Fail(what + " holds " + std::to_string(t.entryCount) + " entry offsets of " +
                             std::to_string(width) + " bytes, more than its " + std::to_string(c.size) + " bytes");
      // A start equal to the chunk's size is allowed: it leaves no room for entries, and ReadEntry
      // refuses any that are claimed there.
      if (entriesStart > c.size || (entriesStart & 3) != 0)
        return Fail(what + " places its entries at " + std::to_string(entriesStart) + " of its " +
                             std::to_string(c.size) + " bytes");
      // The configuration: as long as it says, within the header.
      const size_t configRoom = c.headerSize - kTypeHeader;
      // A header of 84 leaves room for 64 bytes: a configuration claiming 28 is read for 28, and
      // one claiming 200 is cut to 64.
      const size_t configSize = std::min<size_t>(body.LE32AtOr(kTypeHeader, 0), configRoom);
      t.config = ReadConfig(ByteReader(body.UnsafeData() + kTypeHeader, configSize));
      // Stored from the start of the table, because lookups read bytes_ directly and have no chunk
      // reader.
      t.offsets = abs + c.headerSize;
      t.entries = abs + entriesStart;
      t.end = abs + c.size;
      // Type ids start at 1, so id 3 uses slot 2. Ids that never appear keep empty lists, and an
      // id with several configurations gathers one index per chunk.
      if (p.byType.size() < id) p.byType.resize(id);
      p.byType[id - 1].push_back(chunks_.size());
      chunks_.push_back(std::move(t));
    }
    pos += c.size;
  }
  packages_.push_back(std::move(p));
  return Status::Ok();
}

std::u16string ResourceTable::PackageName(size_t index) const {
  return index < packages_.size() ? packages_[index].name : std::u16string();
}

uint8_t ResourceTable::PackageId(size_t index) const {
  return index < packages_.size() ? static_cast<uint8_t>(packages_[index].id) : 0;
}

std::vector<ResConfig> ResourceTable::Configs() const {
  // Kept by their qualifier text (which names every field a configuration
  // keeps), so that a table of many types costs a lookup per type.
  std::vector<ResConfig> out;
  // Script and variant are added to the key because Qualifiers prints them only beside a language.
  std::set<std::string> seen;
  for (const TypeChunk& t : chunks_)
    if (seen.insert(t.config.Qualifiers() + "|" + t.config.script + "|" + t.config.variant).second)
      out.push_back(t.config);
  return out;
}

const ResourceTable::Package* ResourceTable::FindPackage(uint32_t id) const {
  for (const Package& p : packages_)
    if (p.id == id) return &p;
  return nullptr;
}

// The result counts from t.entries and is not checked against the chunk's end; ReadEntry does
// that. False means there is no entry, which is not an error.
bool ResourceTable::EntryOffset(const TypeChunk& t, uint32_t index, size_t* offset) const {
  const ByteReader all(bytes_.data(), t.end);
  if ((t.flags & kTypeFlagSparse) != 0) {
    // Pairs of (entry index, offset / 4), sorted by index.
    size_t lo = 0, hi = t.entryCount;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const uint16_t at = all.LE16AtOr(t.offsets + 4 * mid, 0);
      if (at == index) {
        *offset = size_t{all.LE16AtOr(t.offsets + 4 * mid + 2, 0)} * 4;
        return true;
      }
      if (at < index) lo = mid + 1; else hi = mid;
    }
    return false;
  }
  if (index >= t.entryCount) return false;
  if ((t.flags & kTypeFlagOffset16) != 0) {
    // The marker must be recognised before scaling by 4, or an empty slot would look like an
    // offset of 262140.
    const uint16_t v = all.LE16AtOr(t.offsets + 2 * size_t{index}, kNoEntry16);
    if (v == kNoEntry16) return false;
    *offset = size_t{v} * 4;
    return true;
  }
  // Full-width offsets are plain bytes and are not scaled by 4.
  const uint32_t v = all.LE32AtOr(t.offsets + 4 * size_t{index}, kNoEntry);
  if (v == kNoEntry) return false;
  *offset = v;
  return true;
}

// Load does not look at single entries, so each bound is checked here. On failure out may already
// be partly filled, and callers must not use it.
Status ResourceTable::ReadEntry(const Package& p, const TypeChunk& t, uint32_t id, size_t offset,
                                ResEntry* out) const {
  const auto where = [&] { return "entry " + HexText(id) + " of configuration '" + t.config.Qualifiers() + "'"; };
  ByteReader type(bytes_.data() + t.entries, t.end - t.entries);
  ByteReader e;
  // Eight bytes are enough for the size, flags and key, and for a whole compact entry.
  if (!type.Seek(offset) || type.Remaining() < kEntryHeader)
    return Status::Malformed(where() + " lies at " + std::to_string(offset) + ", outside its type's entries");
  e = ByteReader(type.UnsafeData() + offset, type.Remaining());
  const uint16_t size = e.LE16AtOr(0, 0);
  const uint16_t flags = e.LE16AtOr(2, 0);
  out->id = id;
  out->config = t.config;
  out->complex = false;
  out->items.clear();
  // Tested before anything uses size, which is a key index in this form. Flags of 0x1008 give a
  // value of type 0x10.
  if ((flags & kEntryFlagCompact) != 0) {
    // The key index in place of the size, the value's type in the flags'
    // high byte, its data in place of the key.
    p.keys.String(size, &out->key);
    out->value = ResValue{static_cast<uint8_t>(flags >> 8), e.LE32AtOr(4, 0)};
    return Status::Ok();
  }
  // The result is not looked at, so a key that cannot be read does not fail the entry.
  p.keys.String(e.LE32AtOr(4, 0), &out->key);
  if ((flags & kEntryFlagComplex) == 0) {
    // The order matters: e.Size() - size would wrap if size were not first known to fit. With a
    // size of 8, the value's type is at byte 11 and its data at 12.
    if (size < kEntryHeader || size_t{size} > e.Size() || e.Size() - size < kValueSize)
      return Status::Malformed(where() + " (" + std::to_string(size) + " bytes and a value) runs past its type");
    out->value = ResValue{e.UnsafeData()[size + 3], e.LE32AtOr(size + 4, 0)};
    return Status::Ok();
  }
  // The count is checked against the bytes present, in 64 bits, before it sizes the vector, so a
  // false count cannot cause a huge allocation.
  const uint64_t count = e.LE32AtOr(12, 0);
  if (size < kMapEntryHeader || size_t{size} > e.Size() || count * kMapItemSize > e.Size() - size)
    return Status::Malformed(where() + " (a map of " + std::to_string(count) + " items after " +
                             std::to_string(size) + " bytes) runs past its type");
  out->complex = true;
  out->parent = e.LE32AtOr(8, 0);
  out->items.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < out->items.size(); ++i) {
    // Each item is a 4-byte name and an 8-byte value. After a size of 16, item 1 starts at 28,
    // with its type at 35 and its data at 36.
    const size_t at = size + kMapItemSize * i;
    out->items[i].name = e.LE32AtOr(at, 0);
    out->items[i].value = ResValue{e.UnsafeData()[at + 7], e.LE32AtOr(at + 8, 0)};
  }
  return Status::Ok();
}

std::vector<ResEntry> ResourceTable::Entries(uint32_t id, Status* passedOver) const {
  if (passedOver != nullptr) *passedOver = Status::Ok();
  std::vector<ResEntry> out;
  // An id splits into package, type and entry: 0x7f020003 is entry 3 of type 2 in package 0x7f. An
  // unknown package or type gives an empty list and leaves passedOver Ok.
  const Package* p = FindPackage(id >> 24);
  const size_t type = (id >> 16) & 0xff;
  if (p == nullptr || type == 0 || type > p->byType.size()) return out;
  for (size_t c : p->byType[type - 1]) {
    size_t offset = 0;
    if (!EntryOffset(chunks_[c], id & 0xffff, &offset)) continue;
    ResEntry e;
    // One unreadable entry does not hide the other configurations; its status is kept only for the
    // caller's message.
    if (Status read = ReadEntry(*p, chunks_[c], id, offset, &e); read.ok()) {
      out.push_back(std::move(e));
    } else if (passedOver != nullptr) {
      *passedOver = std::move(read);
    }
  }
  return out;
}

Status ResourceTable::Best(uint32_t id, const ResConfig& want, ResEntry* out) const {
  bool found = false;
  Status passedOver;
  for (ResEntry& e : Entries(id, &passedOver)) {
    if (!MatchesConfig(e.config, want)) continue;
    // Until found is set, out->config is whatever the caller passed in, so it must not be
    // compared. When nothing matches, out is left untouched.
    if (!found || BetterConfig(e.config, out->config, want)) {
      *out = std::move(e);
      found = true;
    }
  }
  if (found) return Status::Ok();
  return Status::NotFound("no value for " + HexText(id) + ((id >> 24) == 0x01 ? " (a framework resource)" : "") +
                          (passedOver.ok() ? "" : ": " + passedOver.message()));
}

Status ResourceTable::ResolveValue(ResValue value, const ResConfig& want, ResolvedValue* out) const {
  *out = ResolvedValue();
  // A value that is no reference skips the loop and comes back as given, with finalId 0. Each step
  // chooses its configuration afresh from the same want.
  for (unsigned depth = 0; value.type == kValueRef || value.type == kValueDynamicRef; ++depth) {
    uint32_t id = value.data;
    // Must come before the package is filled in, or a null reference would turn into an id in this
    // table's package.
    if (id == 0) return Status::Unsupported("a null reference");
    // Package 0: the package of the table itself (a shared library's own
    // references before it is given an id).
    if ((id >> 24) == 0 && !packages_.empty()) id |= packages_[0].id << 24;
    // Depth counts the references already followed, so sixteen are looked up and a seventeenth
    // fails.
    if (depth == kMaxReferenceDepth)
      return Status::Malformed("references followed " + std::to_string(kMaxReferenceDepth) +
                               " times without end (a cycle) at " + HexText(id));
    ResEntry e;
    if (const Status best = Best(id, want, &e); !best.ok())
      return (id >> 24) == 0x01 ? Status::Unsupported(best.message()) : Status::Malformed(best.message());
    if (e.complex) return Status::Unsupported(HexText(id) + " is a complex value (a style, an array or plurals)");
    // Overwritten at each step, so in the end it names the last resource in the chain, not the one
    // asked for.
    out->finalId = id;
    out->config = e.config;
    value = e.value;
  }
  out->value = value;
  // String values index the global pool, not the package's type or key pools. For other types the
  // text stays empty.
  if (out->IsString() && !strings_.String(value.data, &out->text))
    return Status::Malformed("string " + std::to_string(value.data) + " of the global pool cannot be read");
  return Status::Ok();
}

}  // namespace apkinfo

