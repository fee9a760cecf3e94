// The index of first items by name behind the repeated-name report: a name
// given as stored ASCII bytes and the same name given as units are one name;
// names that differ in any unit, in length, or only above 0x7F are not. And
// how the scan's report takes a stored name for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "parser/ItemNameIndex.h"
#include "parser/ScanAnomalies.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

TEST(ItemNameIndex, OneNameWhicheverWayItIsGiven) {
  ItemNameIndex index;
  EXPECT_EQ(index.FirstOrAddASCII("res/a.png", 9, 0), -1);
  EXPECT_EQ(index.FirstOrAdd(u"res/a.png", 9, 1), 0) << "the units of the stored bytes";
  EXPECT_EQ(index.FirstOrAddASCII("res/a.png", 9, 2), 0);
  EXPECT_EQ(index.FirstOrAddASCII("res/a.pn", 8, 3), -1) << "a prefix is another name";
  EXPECT_EQ(index.FirstOrAddASCII("res/a.pnG", 9, 4), -1) << "letter case counts";
  EXPECT_EQ(index.FirstOrAddASCII("", 0, 5), -1);
  EXPECT_EQ(index.FirstOrAdd(u"", 0, 6), 5);

  // Names above 0x7F are kept as units: one that differs from an ASCII name
  // only in that unit's high byte is another name.
  EXPECT_EQ(index.FirstOrAdd(u"res/\u00e9.png", 9, 7), -1);
  EXPECT_EQ(index.FirstOrAdd(u"res/\u01e9.png", 9, 8), -1);
  EXPECT_EQ(index.FirstOrAddASCII("res/i.png", 9, 9), -1);
  EXPECT_EQ(index.FirstOrAdd(u"res/\u00e9.png", 9, 10), 7);
}

TEST(ItemNameIndex, ManyNamesAcrossGrowth) {
  // Names of every length from 0 to 40 (the hash's tail of each size), many
  // more than the first table holds.
  ItemNameIndex index;
  std::string ascii;
  std::u16string units;
  for (int i = 0; i < 5000; ++i) {
    ascii = std::string(static_cast<size_t>(i % 41), 'a') + std::to_string(i / 41);
    EXPECT_EQ(index.FirstOrAddASCII(ascii.data(), ascii.size(), i), -1) << ascii;
  }
  for (int i = 0; i < 5000; ++i) {
    ascii = std::string(static_cast<size_t>(i % 41), 'a') + std::to_string(i / 41);
    units.assign(ascii.begin(), ascii.end());
    ASSERT_EQ(index.FirstOrAdd(units.data(), units.size(), 5000 + i), i) << ascii;
  }
}

}  // namespace

namespace {

// A stored name as the reader hands it over with a sink: its key worked out
// by the reader's rule, its bytes not kept by any source.
ZipItemName Stored(const std::string& bytes) {
  ZipItemName item{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, ZipNameKey(), nullptr};
  item.key = StoredNameKey(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return item;
}

// A stored name is seen as the reader converts it: the bytes up to the first
// zero among the first 259, taken as stored only when each is below 0x80.
// Every length around the word boundaries, a zero and a high byte at every
// place: the answer and the repeat found are those of that rule.
TEST(ScanAnomaliesStoredNames, TheNameUpToItsFirstZeroWhenPlain) {
  std::vector<uint32_t> lengths;
  for (uint32_t length = 0; length <= 40; ++length) lengths.push_back(length);
  for (uint32_t length = 250; length <= 266; ++length) lengths.push_back(length);
  for (const uint32_t length : lengths) {
    for (int32_t special = -1; special < static_cast<int32_t>(length); ++special) {
      // A zero, a high byte, a high byte two before a zero, a high byte
      // just after a zero.
      const std::string patterns[] = {std::string(1, '\0'), "\x80", "\xFF", std::string("\x80x\0", 3),
                                      std::string("\0\x80", 2)};
      for (const std::string& pattern : patterns) {
        std::string stored(length, 'n');
        for (uint32_t i = 0; i < length; ++i) stored[i] = static_cast<char>('a' + i % 26);
        if (special >= 0) stored.replace(static_cast<size_t>(special), pattern.size(), pattern);
        stored.resize(length);
        const size_t zero = stored.substr(0, 259).find('\0');
        const std::string name = stored.substr(0, std::min<size_t>(zero, 259));
        const bool plain = name.find_first_of("\x80\xFF") == std::string::npos;

        Diagnostics sink;
        ScanAnomalies notes(&sink);
        ASSERT_EQ(notes.SeeStoredItem(0, Stored(stored)), plain) << length << " " << special << " " << pattern.size();
        if (!plain) continue;
        // The same name with other bytes after its zero, then the name with
        // one byte more (past 258, its last byte changed): the first repeats
        // it, the second does not.
        std::string same = name + std::string(1, '\0') + "tail";
        notes.SeeStoredItem(1, Stored(same));
        std::string other = name.size() < 259 ? name + "z" : name.substr(0, 258) + "#";
        notes.SeeStoredItem(2, Stored(other));
        // The same name as the reader converts it: the reader's key and
        // hash are those of the converted units.
        std::u16string units(name.begin(), name.end());
        notes.SeeItem(3, reinterpret_cast<const WCHAR*>(units.c_str()), false);
        notes.Finish();
        ASSERT_EQ(sink.Items().size(), 2u) << length << " " << special;
        EXPECT_EQ(sink.Items()[0].where, "item 1 '" + name + "'");
        EXPECT_EQ(sink.Items()[1].where, "item 3 '" + name + "'");
        EXPECT_EQ(sink.Items()[1].detail, "the name of item 0 again");
      }
    }
  }
}

}  // namespace

}  // namespace apkinfo
