/*
 * Serialises a resource table description into nested chunks: a table holding a global string pool
 * and one package, which holds a type name pool, a key pool and the chunks of its types. Begin
 * writes a chunk header with a zero size and End fills it in, so an inner chunk must be ended
 * before the one around it. Build collects entries and offsets in buffers of their own, because
 * the type header in front of them states where the entries start. Override fields change just the
 * stated numbers, not the layout.
 */
#include "support/ArscWriter.h"

#include <algorithm>

namespace apkinfo {

namespace arsctest {

namespace {

void Put16(ByteVec& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(ByteVec& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

// Overwrites four bytes that must exist already; it does not grow the buffer.
void Set32(ByteVec& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A chunk header whose size is patched once the body is written.
size_t Begin(ByteVec& b, uint16_t type, uint16_t headerSize) {
  const size_t at = b.size();
  Put16(b, type);
  Put16(b, headerSize);
  Put32(b, 0);
  return at;
}

// The size runs from the chunk's first byte to the current end of the buffer, header included, so
// call this before anything that follows the chunk is appended.
void End(ByteVec& b, size_t at) { Set32(b, at + 4, static_cast<uint32_t>(b.size() - at)); }

// Encodes unit by unit, in one to three bytes: U+00E9 becomes c3 a9.
std::string UTF8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

void PutValue(ByteVec& b, const Value& v) {
  Put16(b, 8);
  b.push_back(0);
  b.push_back(v.type);
  Put32(b, v.data);
}

}  // namespace

// In UTF-8 form both lengths take one byte, so strings and their encodings must stay below 0x80:
// "a" is 01 01 61 00. The UTF-16 names "string" and "drawable" take 16 and 20 bytes, giving
// offsets 0 and 16, start 28 + 8 = 36 and chunk size 72.
ByteVec Pool(const std::vector<std::u16string>& strings, bool utf8) {
  ByteVec data;
  std::vector<uint32_t> offsets;
  for (const std::u16string& s : strings) {
    offsets.push_back(static_cast<uint32_t>(data.size()));
    if (utf8) {
      const std::string bytes = UTF8(s);
      data.push_back(static_cast<uint8_t>(s.size()));
      data.push_back(static_cast<uint8_t>(bytes.size()));
      data.insert(data.end(), bytes.begin(), bytes.end());
      data.push_back(0);
    } else {
      Put16(data, static_cast<uint16_t>(s.size()));
      for (char16_t c : s) Put16(data, c);
      Put16(data, 0);
    }
  }
  while (data.size() % 4 != 0) data.push_back(0);
  ByteVec b;
  const size_t at = Begin(b, 0x0001, 28);
  Put32(b, static_cast<uint32_t>(strings.size()));
  Put32(b, 0);
  Put32(b, utf8 ? 0x100 : 0);
  Put32(b, static_cast<uint32_t>(28 + 4 * strings.size()));
  Put32(b, 0);
  for (uint32_t o : offsets) Put32(b, o);
  b.insert(b.end(), data.begin(), data.end());
  End(b, at);
  return b;
}

ByteVec Table::Build() const {
  ByteVec b;
  const size_t table = Begin(b, 0x0002, 12);
  Put32(b, 1);
  const ByteVec global = Pool(strings, utf8);
  b.insert(b.end(), global.begin(), global.end());

  // The 288 bytes are the 8-byte chunk header, the id, 128 name units (256 bytes) and five 4-byte
  // fields. Both pool offsets are written as zero and set once their position is known.
  const size_t package = Begin(b, 0x0200, 288);
  Put32(b, packageId);
  for (size_t i = 0; i < 128; ++i) Put16(b, i < packageName.size() ? packageName[i] : 0);
  const size_t typeStringsAt = b.size();
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(typeNames.size()));
  const size_t keyStringsAt = b.size();
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(keys.size()));
  Put32(b, 0);
  // Offsets count from the package chunk, not from the file. The type pool directly follows the
  // header, at 288; with the default type names it takes 72 bytes, which puts the key pool at 360.
  Set32(b, typeStringsAt, typeStringsOverride >= 0 ? static_cast<uint32_t>(typeStringsOverride)
                                                   : static_cast<uint32_t>(b.size() - package));
  const ByteVec typePool = Pool(typeNames);
  b.insert(b.end(), typePool.begin(), typePool.end());
  Set32(b, keyStringsAt, static_cast<uint32_t>(b.size() - package));
  const ByteVec keyPool = Pool(keys);
  b.insert(b.end(), keyPool.begin(), keyPool.end());

  for (const Type& t : types) {
    // An index beyond entryCount raises the count, so the dense table below has a slot for it:
    // indices 0 and 3 give at least 4.
    uint32_t count = t.entryCount;
    for (const Entry& e : t.entries) count = std::max(count, e.index + 1);
    // A flags chunk (0x0202) before each type's first configuration, as tools write.
    bool first = true;
    // Types sharing an id are configurations of one type. Elements of a vector lie in order, so a
    // lower address means an earlier one.
    for (const Type& u : types)
      if (u.id == t.id && &u != &t && &u < &t) first = false;
    if (first) {
      const size_t flags = Begin(b, 0x0202, 16);
      b.push_back(t.id);
      b.push_back(0);
      Put16(b, 0);
      Put32(b, count);
      for (uint32_t i = 0; i < count; ++i) Put32(b, 0);
      End(b, flags);
    }
    ByteVec entries;
    std::vector<std::pair<uint32_t, uint32_t>> placed;  // index, offset
    for (const Entry& e : t.entries) {
      // The offset is taken before the entry is appended. Compact entries take 8 bytes, simple
      // ones 16 and complex ones 16 plus 12 per item, all multiples of 4, so real offsets survive
      // the division by 4 in the short tables.
      placed.emplace_back(e.index, e.offsetOverride >= 0 ? static_cast<uint32_t>(e.offsetOverride)
                                                         : static_cast<uint32_t>(entries.size()));
      if (e.compact) {
        Put16(entries, static_cast<uint16_t>(e.key));
        // A compact entry keeps its value type in the high byte of the flags: type 0x03 gives
        // 0x0308. The key has 16 bits here.
        Put16(entries, static_cast<uint16_t>(0x0008 | (e.value.type << 8)));
        Put32(entries, e.value.data);
      } else if (e.complex) {
        Put16(entries, 16);
        Put16(entries, 0x0001);
        Put32(entries, e.key);
        Put32(entries, e.parent);
        Put32(entries, static_cast<uint32_t>(e.items.size()));
        for (const auto& item : e.items) {
          Put32(entries, item.first);
          PutValue(entries, item.second);
        }
      } else {
        Put16(entries, 8);
        Put16(entries, 0);
        Put32(entries, e.key);
        PutValue(entries, e.value);
      }
    }
    // Sparse pairs must be ordered by index, whatever order the test listed the entries in.
    std::sort(placed.begin(), placed.end());
    ByteVec offsets;
    if (t.sparse) {
      for (const auto& p : placed) {
        Put16(offsets, static_cast<uint16_t>(p.first));
        Put16(offsets, static_cast<uint16_t>(p.second / 4));
      }
    } else {
      // Slots without an entry keep 0xffffffff, or 0xffff in the 16-bit form. If an index occurs
      // twice, the larger offset wins, as it sorts last.
      std::vector<uint32_t> dense(count, 0xffffffff);
      for (const auto& p : placed) dense[p.first] = p.second;
      for (uint32_t o : dense) {
        if (t.offset16) {
          Put16(offsets, o == 0xffffffff ? 0xffff : static_cast<uint16_t>(o / 4));
        } else {
          Put32(offsets, o);
        }
      }
    }
    while (offsets.size() % 4 != 0) offsets.push_back(0);
    const uint16_t headerSize = 20 + 64;
    const size_t type = Begin(b, 0x0201, headerSize);
    b.push_back(t.id);
    b.push_back(static_cast<uint8_t>((t.sparse ? 0x01 : 0) | (t.offset16 ? 0x02 : 0)));
    Put16(b, 0);
    // A sparse table counts its pairs and a dense one its slots: entries 0 and 3 give 2 or, with
    // entryCount 0, 4.
    const uint32_t written = t.sparse ? static_cast<uint32_t>(placed.size()) : count;
    Put32(b, t.entryCountOverride >= 0 ? static_cast<uint32_t>(t.entryCountOverride) : written);
    // The entries follow the 84-byte header, config included, and the padded offsets: four 32-bit
    // offsets put them at 100.
    Put32(b, t.entriesStartOverride >= 0 ? static_cast<uint32_t>(t.entriesStartOverride)
                                         : static_cast<uint32_t>(headerSize + offsets.size()));
    ByteVec config(64, 0);
    Set32(config, 0, 64);
    // Codes of any other length leave zeros, meaning no language or region.
    if (t.config.language.size() == 2) {
      config[8] = static_cast<uint8_t>(t.config.language[0]);
      config[9] = static_cast<uint8_t>(t.config.language[1]);
    }
    if (t.config.region.size() == 2) {
      config[10] = static_cast<uint8_t>(t.config.region[0]);
      config[11] = static_cast<uint8_t>(t.config.region[1]);
    }
    config[12] = t.config.orientation;
    config[14] = static_cast<uint8_t>(t.config.density);
    config[15] = static_cast<uint8_t>(t.config.density >> 8);
    config[24] = static_cast<uint8_t>(t.config.sdkVersion);
    config[25] = static_cast<uint8_t>(t.config.sdkVersion >> 8);
    b.insert(b.end(), config.begin(), config.end());
    b.insert(b.end(), offsets.begin(), offsets.end());
    b.insert(b.end(), entries.begin(), entries.end());
    End(b, type);
  }
  End(b, package);
  End(b, table);
  return b;
}

}  // namespace arsctest

}  // namespace apkinfo
