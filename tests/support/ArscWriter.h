// A writer of compiled resource tables (resources.arsc) for tests: one
// package, its types each with any number of configurations, entries simple,
// complex or compact, offsets dense, sparse or 16-bit. Fields are public so
// that a test can set any of them to a value no real tool writes.
#ifndef APKINFO_TESTS_SUPPORT_ARSCWRITER_H
#define APKINFO_TESTS_SUPPORT_ARSCWRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

namespace arsctest {

using ByteVec = std::vector<uint8_t>;

// A string pool chunk of UTF-16 (or UTF-8) strings.
ByteVec Pool(const std::vector<std::u16string>& strings, bool utf8 = false);

struct Value {
  uint8_t type = 0x03;  // a string of the global pool
  uint32_t data = 0;
};

struct Entry {
  uint32_t index = 0;  // the entry's index in its type
  uint32_t key = 0;    // in the key pool
  Value value;
  bool complex = false;
  bool compact = false;
  uint32_t parent = 0;
  std::vector<std::pair<uint32_t, Value>> items;  // complex entries
  int32_t offsetOverride = -1;                    // >= 0: the offset table says this instead
};

struct Config {
  std::string language, region;  // two letters each, or empty
  uint16_t density = 0;
  uint16_t sdkVersion = 0;
  uint8_t orientation = 0;  // 2: land
};

struct Type {
  uint8_t id = 1;
  Config config;
  uint32_t entryCount = 0;  // 0: one past the largest index
  std::vector<Entry> entries;
  bool sparse = false;
  bool offset16 = false;
  int64_t entryCountOverride = -1;    // >= 0: the header says this count
  int64_t entriesStartOverride = -1;  // >= 0: the header says this start
};

struct Table {
  std::vector<std::u16string> strings;  // the global pool
  bool utf8 = false;
  uint32_t packageId = 0x7f;
  std::u16string packageName = u"org.example";
  std::vector<std::u16string> typeNames = {u"string", u"drawable"};
  std::vector<std::u16string> keys = {u"app_name", u"icon", u"other"};
  std::vector<Type> types;
  int64_t typeStringsOverride = -1;  // >= 0: the package header places its type strings here

  ByteVec Build() const;
};

}  // namespace arsctest

}  // namespace apkinfo

#endif
