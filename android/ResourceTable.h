// A package's compiled resource table (resources.arsc) read the way Android
// reads one: the table header, the global string pool, each package with its
// type and key pools, each type's flags chunk and its types, each type with its
// configuration and its entries (dense, sparse or 16-bit offsets; simple,
// compact or complex). Load checks every chunk, count and offset table against
// the bytes that hold it and indexes only the chunks, so a table of a million
// entries costs its offset tables' checks and nothing per entry; an entry is
// read, and checked, when it is looked up. References are followed to a bounded
// depth, so a cycle ends as a failure that says so.
//
//   ResourceTable table;
//   if (table.Load(std::move(bytes)).ok()) {
//     ResolvedValue v;
//     if (table.Resolve(0x7f080000, ResConfig(), &v).ok() && v.IsString()) ... v.text ...
//   }
#ifndef APKINFO_ANDROID_RESOURCETABLE_H
#define APKINFO_ANDROID_RESOURCETABLE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "android/StringPool.h"
#include "common/ByteReader.h"
#include "common/Status.h"

namespace apkinfo {

// Screen densities (dots per inch) as configurations store them.
constexpr uint16_t kDensityDefault = 0;
constexpr uint16_t kDensityMedium = 160;
constexpr uint16_t kDensityAny = 0xfffe;
constexpr uint16_t kDensityNone = 0xffff;

// The qualifiers of one configuration that a package summary tells apart
// (locale, density, minimum SDK); every other qualifier is kept as "other"
// (set when any is), since a device of no particular kind matches none.
struct ResConfig {
  std::string language;  // "", "fr", or a three-letter code
  std::string region;    // "", "CA" (or a three-digit UN M.49 code)
  std::string script;    // "", "Latn"
  std::string variant;
  uint16_t density = kDensityDefault;
  uint16_t sdkVersion = 0;
  bool other = false;  // some other qualifier (mcc, orientation, night mode, size, ...) is set

  // "fr", "fr-CA", "sr-Latn-RS"; empty for no locale.
  std::string Locale() const;
  // The qualifier text as resource directories name it: "fr-rCA-hdpi-v4",
  // "" for the default configuration.
  std::string Qualifiers() const;
};

// A value as stored: its type (XMLValueType of android/BinaryXML.h) and data.
struct ResValue {
  uint8_t type = 0;
  uint32_t data = 0;
};

// One entry of one configuration: a simple value, or a complex one (a style,
// an array, plurals) with its parent and its items.
struct ResEntry {
  uint32_t id = 0;
  ResConfig config;
  std::u16string key;  // the entry's name in the package's key pool
  bool complex = false;
  ResValue value;        // simple entries
  uint32_t parent = 0;   // complex entries
  struct Item {
    uint32_t name = 0;
    ResValue value;
  };
  std::vector<Item> items;  // complex entries
};

// What a reference leads to once followed: the final value, and for a
// string its text.
struct ResolvedValue {
  ResValue value;
  std::u16string text;      // a string value's text
  uint32_t finalId = 0;     // the resource the value came from (0: none, the value was given)
  ResConfig config;         // that resource's chosen configuration
  bool IsString() const { return value.type == 0x03; }
};

class ResourceTable {
 public:
  // References followed before a chain is taken for a cycle.
  static constexpr unsigned kMaxReferenceDepth = 16;
  // Reads the table (its bytes kept). Malformed, naming the chunk, the field
  // and the bound, when Android would refuse it: no table header, a
  // chunk whose header size or size does not fit where it stands, a string
  // pool that does not read, a package whose pools lie outside it, a type
  // whose offset table or entries start lie outside its chunk. The table is
  // then empty.
  Status Load(std::vector<uint8_t> bytes);

  uint32_t PackageCount() const { return static_cast<uint32_t>(packages_.size()); }
  // The first package's name and id (0x7f for an application).
  std::u16string PackageName(size_t index) const;
  uint8_t PackageId(size_t index) const;
  // Configurations held by some type of the table, in table order, each once.
  std::vector<ResConfig> Configs() const;

  // Every configuration's entry for resource id, in table order. An entry
  // whose offset or contents do not fit in its type is passed over;
  // passedOver, when given, receives why the last such entry failed (Ok
  // when none was).
  std::vector<ResEntry> Entries(uint32_t id, Status* passedOver = nullptr) const;

  // The entry Android would choose for a device of configuration want: among
  // those whose qualifiers all match it (a set qualifier equal to want's; a
  // device of no particular kind sets none but locale and density), the best
  // by locale, then density (want's 0 taken as 160), then SDK. kNotFound
  // when no entry matches: "no value for 0x7f010003", saying when the id is
  // a framework resource and why the last entry passed over did not read.
  Status Best(uint32_t id, const ResConfig& want, ResEntry* out) const;

  // value as a device of configuration want reads it: a reference (0x01, or
  // 0x07 whose package byte 0 means this table's package) is followed
  // through Best until it ends in a value that is no reference, for at most
  // kMaxReferenceDepth steps. Malformed for a reference to a resource the
  // table lacks, a chain that long (a cycle) or a string that cannot be
  // read; Unsupported for a framework resource (0x01xxxxxx: the table has
  // none), @null or a complex entry. The message says which.
  Status ResolveValue(ResValue value, const ResConfig& want, ResolvedValue* out) const;
  // The same from resource id.
  Status Resolve(uint32_t id, const ResConfig& want, ResolvedValue* out) const {
    return ResolveValue(ResValue{0x01, id}, want, out);
  }

  // The global pool's string at index (false when unreadable).
  bool GlobalString(uint32_t index, std::u16string* out) const { return strings_.String(index, out); }

 private:
  struct TypeChunk {
    size_t offsets = 0;       // of the offset table, from the table's start
    size_t entries = 0;       // of the entries
    size_t end = 0;           // of the chunk
    uint32_t entryCount = 0;  // offsets in the table (sparse: pairs)
    uint8_t flags = 0;
    ResConfig config;
  };
  struct Package {
    uint32_t id = 0;
    std::u16string name;
    StringPool types, keys;
    std::vector<std::vector<size_t>> byType;  // type id - 1 -> indices into chunks_
  };
  Status Fail(const std::string& text);
  Status LoadPackage(const ByteReader& chunk, size_t at);
  const Package* FindPackage(uint32_t id) const;
  // The entry index of chunk, or false when it has none there.
  bool EntryOffset(const TypeChunk& t, uint32_t index, size_t* offset) const;
  Status ReadEntry(const Package& p, const TypeChunk& t, uint32_t id, size_t offset, ResEntry* out) const;

  std::vector<uint8_t> bytes_;
  StringPool strings_;
  std::vector<Package> packages_;
  std::vector<TypeChunk> chunks_;
};

// Whether configuration a suits a device of configuration want better than
// b does, both matching it: locale first, then density, then SDK.
bool BetterConfig(const ResConfig& a, const ResConfig& b, const ResConfig& want);

// Whether configuration c matches a device of configuration want.
bool MatchesConfig(const ResConfig& c, const ResConfig& want);

}  // namespace apkinfo

#endif
