// The string pool's two readings: binary XML as Android's ResXMLTree reads
// it (the data must end in a zero, a UTF-16 string lies at its offset rounded
// down to a unit), the resource table with the data and each offset as they
// are; and the failures that name the pool by its offset.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "android/StringPool.h"

namespace apkinfo {

namespace {

using Rules = StringPool::Rules;

void PutLE16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLE32(std::vector<uint8_t>& b, uint32_t v) {
  PutLE16(b, static_cast<uint16_t>(v));
  PutLE16(b, static_cast<uint16_t>(v >> 16));
}

// A UTF-16 pool chunk of the given offsets over data (string data, as stored).
std::vector<uint8_t> Pool(const std::vector<uint32_t>& offsets, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b;
  const uint32_t start = 28 + 4 * static_cast<uint32_t>(offsets.size());
  PutLE16(b, StringPool::kChunkType);
  PutLE16(b, 28);
  PutLE32(b, start + static_cast<uint32_t>(data.size()));
  PutLE32(b, static_cast<uint32_t>(offsets.size()));
  PutLE32(b, 0);  // styles
  PutLE32(b, 0);  // flags: UTF-16
  PutLE32(b, start);
  PutLE32(b, 0);
  for (uint32_t o : offsets) PutLE32(b, o);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// "ab" then "c", each with its length and terminator, in UTF-16.
const std::vector<uint8_t> kTwo = {2, 0, 'a', 0, 'b', 0, 0, 0, 1, 0, 'c', 0, 0, 0};

std::string Read(const StringPool& pool, uint32_t index) {
  std::u16string s;
  if (!pool.String(index, &s)) return "(unreadable)";
  return std::string(s.begin(), s.end());
}

TEST(AndroidStringPool, TheTwoReadingsDifferOnlyWhereTheirRulesSay) {
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    std::string xmlTree, table;  // the second string, or the failure's start
  } cases[] = {
      {"even offsets: both read alike", Pool({0, 8}, kTwo), "c", "c"},
      // Offset 9 is the middle of "c"'s length unit: the tree reads from 8.
      {"an odd UTF-16 offset", Pool({0, 9}, kTwo), "c", "(unreadable)"},
      {"string data not ending in a zero", Pool({0, 8}, {2, 0, 'a', 0, 'b', 0, 0, 0, 1, 0, 'c', 0, 'x', 0}),
       "the string pool at offset 0x40: the last string is not terminated", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteReader chunk(c.chunk.data(), c.chunk.size());
    StringPool tree, table;
    const Status treeRead = tree.Load(chunk, 0x40, Rules::kXMLTree);
    const Status tableRead = table.Load(chunk, 0x40, Rules::kResourceTable);
    EXPECT_EQ(treeRead.ok() ? Read(tree, 1) : treeRead.message(), c.xmlTree);
    EXPECT_EQ(tableRead.ok() ? Read(table, 1) : tableRead.message(), c.table);
    if (treeRead.ok()) EXPECT_EQ(Read(tree, 0), "ab");
    if (!treeRead.ok()) EXPECT_EQ(tree.Count(), 0u);
  }
}

TEST(AndroidStringPool, AMalformedPoolIsNamedByItsOffsetAndLeftEmpty) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"a header of 8 bytes", [](std::vector<uint8_t>& b) { b[2] = 8; },
       "the string pool at offset 0x40 has a header of 8 bytes"},
      {"more offsets than bytes", [](std::vector<uint8_t>& b) { b[8] = 0xff; },
       "the string pool at offset 0x40 holds 255 string and 0 style offsets, more than its 50 bytes"},
      {"strings placed past the chunk", [](std::vector<uint8_t>& b) { b[20] = 0xf0; },
       "the string pool at offset 0x40 places its strings at 240 to 50 of its 50 bytes"},
      {"no pool", [](std::vector<uint8_t>& b) { b[0] = 2; }, "no string pool where one belongs (chunk type 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Pool({0, 8}, kTwo);
    c.damage(bytes);
    for (Rules rules : {Rules::kXMLTree, Rules::kResourceTable}) {
      StringPool pool;
      const Status read = pool.Load(ByteReader(bytes.data(), bytes.size()), 0x40, rules);
      EXPECT_EQ(read.message(), c.message);
      EXPECT_EQ(pool.Count(), 0u);
    }
  }
}

}  // namespace

}  // namespace apkinfo
