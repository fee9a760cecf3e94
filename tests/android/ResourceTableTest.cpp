// The resource table on its own: which configuration a device of a given
// kind takes, how references are followed, every offset layout, and hostile
// tables (counts past the data, offsets out of range, cycles, a million
// entries), each a table written by the tests' writer; then the tables of
// the real fixtures.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "android/APKArchive.h"
#include "android/BinaryXML.h"
#include "android/ResourceTable.h"
#include "support/ArscWriter.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

using arsctest::Config;
using arsctest::Entry;
using arsctest::Table;
using arsctest::Type;
using arsctest::Value;

constexpr uint32_t kLabel = 0x7f010000;  // string/app_name
constexpr uint32_t kIcon = 0x7f020000;   // drawable/icon

Entry Str(uint32_t index, uint32_t string) {
  Entry e;
  e.index = index;
  e.value = Value{0x03, string};
  return e;
}

Entry Ref(uint32_t index, uint32_t id, uint8_t type = 0x01) {
  Entry e;
  e.index = index;
  e.value = Value{type, id};
  return e;
}

Type TypeOf(uint8_t id, Config config, std::vector<Entry> entries) {
  Type t;
  t.id = id;
  t.config = config;
  t.entries = std::move(entries);
  return t;
}

// Labels in five configurations and an icon at four densities.
Table Localized() {
  Table t;
  t.strings = {u"Default", u"Français", u"Québec", u"Paysage", u"res/mdpi.png", u"res/hdpi.png",
               u"res/xxhdpi.png", u"res/any.xml", u"Deutsch"};
  t.types = {TypeOf(1, {}, {Str(0, 0)}),
             TypeOf(1, {"fr", "", 0, 0, 0}, {Str(0, 1)}),
             TypeOf(1, {"fr", "CA", 0, 0, 0}, {Str(0, 2)}),
             TypeOf(1, {"", "", 0, 0, 2}, {Str(0, 3)}),  // land: a device of no kind never takes it
             TypeOf(1, {"de", "", 0, 0, 0}, {Str(0, 8)}),
             TypeOf(2, {"", "", 160, 4, 0}, {Str(0, 4)}),
             TypeOf(2, {"", "", 240, 4, 0}, {Str(0, 5)}),
             TypeOf(2, {"", "", 480, 4, 0}, {Str(0, 6)})};
  return t;
}

// Load as a bool, its message into why.
bool Loaded(ResourceTable& table, std::vector<uint8_t> bytes, std::string* why = nullptr) {
  const Status s = table.Load(std::move(bytes));
  if (why != nullptr) *why = s.message();
  return s.ok();
}

std::string Resolve(const ResourceTable& table, uint32_t id, const ResConfig& want, std::string* why = nullptr) {
  ResolvedValue v;
  const Status resolved = table.Resolve(id, want, &v);
  if (!resolved.ok()) {
    if (why != nullptr) *why = resolved.message();
    return "(none)";
  }
  return ToUTF8(v.text);
}

ResConfig Want(const std::string& language, const std::string& region = "", uint16_t density = 0) {
  ResConfig c;
  c.language = language;
  c.region = region;
  c.density = density;
  return c;
}

TEST(ResourceTable, ChoosesTheConfigurationADeviceTakes) {
  ResourceTable table;
  std::string why;
  ASSERT_TRUE(Loaded(table, Localized().Build(), &why)) << why;
  EXPECT_EQ(table.PackageName(0), u"org.example");
  EXPECT_EQ(table.PackageId(0), 0x7f);
  const struct {
    uint32_t id;
    ResConfig want;
    const char* expected;
    const char* why;
  } cases[] = {
      {kLabel, Want(""), "Default", "no locale: the default, never the landscape one"},
      {kLabel, Want("fr"), "Français", "the language"},
      {kLabel, Want("fr", "CA"), "Québec", "language and region beat the language alone"},
      {kLabel, Want("fr", "BE"), "Français", "another region falls back to the language"},
      {kLabel, Want("ja"), "Default", "a locale the table lacks"},
      {kIcon, Want("", "", 0), "res/mdpi.png", "no density is taken as medium"},
      {kIcon, Want("", "", 240), "res/hdpi.png", "an exact density"},
      {kIcon, Want("", "", 320), "res/xxhdpi.png", "between hdpi and xxhdpi: the larger, scaled down"},
      {kIcon, Want("", "", 120), "res/mdpi.png", "below all: the smallest above"},
      {kIcon, Want("", "", 640), "res/xxhdpi.png", "above all: the largest"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(table, c.id, c.want), c.expected) << c.why;

  Table any = Localized();
  any.types.push_back(TypeOf(2, {"", "", kDensityAny, 26, 0}, {Str(0, 7)}));
  ASSERT_TRUE(Loaded(table, any.Build()));
  EXPECT_EQ(Resolve(table, kIcon, Want("", "", 480)), "res/any.xml") << "anydpi suits every density";

  // Locales and densities of the table, each once.
  std::set<std::string> locales;
  for (const ResConfig& c : table.Configs()) locales.insert(c.Locale());
  EXPECT_EQ(locales, (std::set<std::string>{"", "fr", "fr-CA", "de"}));
}

TEST(ResourceTable, OffsetLayoutsAndEntryKinds) {
  // The same values through dense, sparse and 16-bit offsets, with gaps,
  // and a compact entry.
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layout);
    Table t;
    t.strings = {u"zero", u"five", u"nine"};
    Type type = TypeOf(1, {}, {Str(0, 0), Str(5, 1), Str(9, 2)});
    type.sparse = layout == 1;
    type.offset16 = layout == 2;
    type.entries[2].compact = true;
    t.types = {type};
    ResourceTable table;
    std::string why;
    ASSERT_TRUE(Loaded(table, t.Build(), &why)) << why;
    EXPECT_EQ(Resolve(table, 0x7f010000, {}), "zero");
    EXPECT_EQ(Resolve(table, 0x7f010005, {}), "five");
    EXPECT_EQ(Resolve(table, 0x7f010009, {}), "nine");
    EXPECT_EQ(Resolve(table, 0x7f010004, {}, &why), "(none)");
    EXPECT_NE(why.find("no value for 0x7f010004"), std::string::npos) << why;
  }

  // A complex entry is listed with its items and resolves to nothing.
  Table t;
  t.strings = {u"x"};
  Entry style;
  style.index = 0;
  style.complex = true;
  style.parent = 0x01030005;
  style.items = {{0x01010098, Value{0x1c, 0xff00ff00}}, {0x01010099, Value{0x10, 14}}};
  t.types = {TypeOf(1, {}, {style})};
  ResourceTable table;
  ASSERT_TRUE(Loaded(table, t.Build()));
  const std::vector<ResEntry> entries = table.Entries(0x7f010000);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].complex);
  EXPECT_EQ(entries[0].parent, 0x01030005u);
  ASSERT_EQ(entries[0].items.size(), 2u);
  EXPECT_EQ(entries[0].items[1].value.data, 14u);
  EXPECT_EQ(entries[0].key, u"app_name");
  std::string why;
  EXPECT_EQ(Resolve(table, 0x7f010000, {}, &why), "(none)");
  EXPECT_NE(why.find("complex"), std::string::npos) << why;
}

TEST(ResourceTable, ReferencesFollowedToABoundedDepth) {
  Table t;
  t.strings = {u"end"};
  // 0 -> 1 -> 2 (the string); 3 -> 4 -> 3 (a cycle); 5 -> itself; 6 ->
  // a framework resource; 7 -> package 0 (this package) entry 0; 8 -> @null.
  t.types = {TypeOf(1, {}, {Ref(0, 0x7f010001), Ref(1, 0x7f010002), Str(2, 0), Ref(3, 0x7f010004),
                            Ref(4, 0x7f010003), Ref(5, 0x7f010005), Ref(6, 0x01040000), Ref(7, 0x00010000, 0x07),
                            Ref(8, 0)})};
  ResourceTable table;
  ASSERT_TRUE(Loaded(table, t.Build()));
  const struct {
    uint32_t id;
    const char* expected;
    const char* because;  // part of the reason, when it fails
  } cases[] = {
      {0x7f010000, "end", ""},
      {0x7f010003, "(none)", "a cycle"},
      {0x7f010005, "(none)", "a cycle"},
      {0x7f010006, "(none)", "a framework resource"},
      {0x7f010007, "end", ""},
      {0x7f010008, "(none)", "a null reference"},
      {0x7f0a0000, "(none)", "no value for 0x7f0a0000"},
      {0x12010000, "(none)", "no value for 0x12010000"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(Resolve(table, c.id, {}, &why), c.expected) << std::hex << c.id;
    EXPECT_NE(why.find(c.because), std::string::npos) << std::hex << c.id << ": " << why;
  }
  // A cycle is a broken table; a framework resource one the table cannot
  // answer for.
  ResolvedValue v;
  EXPECT_EQ(table.Resolve(0x7f010003, {}, &v).code(), Status::Code::kMalformed);
  EXPECT_EQ(table.Resolve(0x7f010006, {}, &v).code(), Status::Code::kUnsupported);
}

TEST(ResourceTable, HostileTablesFailWithAReason) {
  // Each edit of a sound table: Load refuses it, naming the fault (load
  // true: it loads, and the label then fails with the reason).
  struct Case {
    const char* what;
    std::function<void(Table&)> edit;
    std::function<void(std::vector<uint8_t>&)> bytes;
    bool load;
    const char* says;
  } cases[] = {
      {"a type's entry count past its chunk", [](Table& t) { t.types[0].entryCountOverride = 0x40000000; }, nullptr,
       false, "entry offsets of 4 bytes, more than"},
      {"a type's entries start past its chunk", [](Table& t) { t.types[0].entriesStartOverride = 0x10000; }, nullptr,
       false, "places its entries at 65536"},
      {"entries start unaligned", [](Table& t) { t.types[0].entriesStartOverride = 85; }, nullptr, false,
       "places its entries at 85"},
      {"a package's type strings outside it", [](Table& t) { t.typeStringsOverride = 0x7fffffff; }, nullptr, false,
       "places its type strings at"},
      {"an entry's offset out of range", [](Table& t) { t.types[0].entries[0].offsetOverride = 0x100000; }, nullptr,
       true, "outside its type's entries"},
      {"the global pool's string count past the data",
       nullptr, [](std::vector<uint8_t>& b) { b[12 + 8] = 0xff; b[12 + 9] = 0xff; b[12 + 10] = 0xff; }, false,
       "the global string pool: the string pool at offset 0xc holds"},
      {"the table's size past the data", nullptr, [](std::vector<uint8_t>& b) { b[6] = 0x7f; }, false,
       "no resource table header"},
      {"a chunk of size 0 inside the table", nullptr,
       [](std::vector<uint8_t>& b) {
         const size_t pool = 12;
         const size_t package = pool + (b[pool + 4] | (b[pool + 5] << 8));
         b[package + 4] = b[package + 5] = b[package + 6] = b[package + 7] = 0;
       },
       false, "does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = Localized();
    if (c.edit) c.edit(t);
    std::vector<uint8_t> bytes = t.Build();
    if (c.bytes) c.bytes(bytes);
    ResourceTable table;
    std::string why;
    EXPECT_EQ(Loaded(table, bytes, &why), c.load) << why;
    if (!c.load) {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
      EXPECT_EQ(table.PackageCount(), 0u);
      continue;
    }
    EXPECT_EQ(Resolve(table, kLabel, {}, &why), "(none)");
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

TEST(ResourceTable, TruncatedAtEveryLengthNeverReadsPastTheEnd) {
  const std::vector<uint8_t> whole = Localized().Build();
  size_t loaded = 0;
  for (size_t n = 0; n < whole.size(); ++n) {
    ResourceTable table;
    std::string why;
    // Cut short, the table's declared size no longer fits: every length
    // fails, and one that read past the end would fail under ASan.
    if (Loaded(table, std::vector<uint8_t>(whole.begin(), whole.begin() + n), &why)) ++loaded;
  }
  EXPECT_EQ(loaded, 0u);
  // The same prefixes with the table's size made theirs: the chunks inside
  // are then cut short, wherever the cut falls.
  for (size_t n = 8; n < whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    for (int i = 0; i < 4; ++i) cut[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    ResourceTable table;
    std::string why;
    if (!Loaded(table, cut, &why)) {
      EXPECT_FALSE(why.empty()) << n;
    }
    ResolvedValue v;
    (void)table.Resolve(kLabel, {}, &v);
  }
}

TEST(ResourceTable, AMillionEntriesCostTheirOffsetTableOnly) {
  // One type of a million entries (4 MB of offsets), all absent but the
  // last: loading indexes the chunk, a lookup reads one offset.
  Table t;
  t.strings = {u"last"};
  Type big = TypeOf(1, {}, {Str(999999, 0)});
  t.types = {big};
  ResourceTable table;
  std::string why;
  ASSERT_TRUE(Loaded(table, t.Build(), &why)) << why;
  EXPECT_EQ(Resolve(table, 0x7f01000f, {}), "(none)");  // entry 15 (the id's entry field is 16 bits)
  // Entries past 0xffff cannot be named by an id; the sparse form names
  // entries by a 16-bit index too, so the last reachable one is 0xffff.
  Table reachable;
  reachable.strings = {u"last"};
  Type sparse = TypeOf(1, {}, {});
  for (uint32_t i = 0; i <= 0xffff; ++i) sparse.entries.push_back(Str(i, 0));
  sparse.sparse = true;
  reachable.types = {sparse};
  ASSERT_TRUE(Loaded(table, reachable.Build(), &why)) << why;
  EXPECT_EQ(Resolve(table, 0x7f01ffff, {}), "last");
  EXPECT_EQ(Resolve(table, 0x7f010000, {}), "last");
}

TEST(ResourceTable, TwentyThousandConfigurationsAreListedOnceEach) {
  // Made-up locales at many densities: each configuration listed once, in
  // a lookup per type rather than a comparison with every one seen.
  Table t;
  t.strings = {u"x"};
  for (int i = 0; i < 20000; ++i) {
    Config c;
    c.language = {static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26)};
    c.density = static_cast<uint16_t>(100 + i / 676);
    t.types.push_back(TypeOf(1, c, {Str(0, 0)}));
  }
  ResourceTable table;
  std::string why;
  ASSERT_TRUE(Loaded(table, t.Build(), &why)) << why;
  EXPECT_EQ(table.Configs().size(), 20000u);
  EXPECT_EQ(Resolve(table, kLabel, Want("zz", "", 120)), "x");
  EXPECT_EQ(Resolve(table, kLabel, Want("a1")), "(none)") << "every configuration names a locale";
}

TEST(ResourceTable, TheFixturesTablesRead) {
  // aapt's dense UTF-16 table, aapt2's sparse UTF-8 one and a split's.
  for (const char* apk : {"summary/labels.apk", "summary/adaptive.apk", "summary/split-fr.apk", "real/npm/unlock.apk"}) {
    SCOPED_TRACE(apk);
    const std::vector<unsigned char> file = testpaths::ReadFile(testpaths::Fixture(apk));
    MemorySource source(file.data(), file.size());
    APKArchive archive;
    ASSERT_TRUE(archive.Open(&source).ok());
    const std::vector<size_t> arsc = archive.NamedLastFirst("resources.arsc");
    ASSERT_EQ(arsc.size(), 1u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(archive.Extract(arsc[0], 1u << 24, &bytes).ok());
    ResourceTable table;
    std::string why;
    ASSERT_TRUE(Loaded(table, bytes, &why)) << why;
    EXPECT_EQ(table.PackageId(0), 0x7f);
    EXPECT_FALSE(table.Configs().empty());
  }
}

}  // namespace

}  // namespace apkinfo
