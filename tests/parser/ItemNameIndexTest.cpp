// The index of first items by name behind the repeated-name report: a name
// given as stored ASCII bytes and the same name given as units are one name;
// names that differ in any unit, in length, or only above 0x7F are not.
#include <gtest/gtest.h>

#include <string>

#include "parser/ItemNameIndex.h"

namespace {

TEST(ItemNameIndex, OneNameWhicheverWayItIsGiven) {
  ItemNameIndex index;
  EXPECT_EQ(index.FirstOrAddAscii("res/a.png", 9, 0), -1);
  EXPECT_EQ(index.FirstOrAdd(u"res/a.png", 9, 1), 0) << "the units of the stored bytes";
  EXPECT_EQ(index.FirstOrAddAscii("res/a.png", 9, 2), 0);
  EXPECT_EQ(index.FirstOrAddAscii("res/a.pn", 8, 3), -1) << "a prefix is another name";
  EXPECT_EQ(index.FirstOrAddAscii("res/a.pnG", 9, 4), -1) << "letter case counts";
  EXPECT_EQ(index.FirstOrAddAscii("", 0, 5), -1);
  EXPECT_EQ(index.FirstOrAdd(u"", 0, 6), 5);

  // Names above 0x7F are kept as units: one that differs from an ASCII name
  // only in that unit's high byte is another name.
  EXPECT_EQ(index.FirstOrAdd(u"res/\u00e9.png", 9, 7), -1);
  EXPECT_EQ(index.FirstOrAdd(u"res/\u01e9.png", 9, 8), -1);
  EXPECT_EQ(index.FirstOrAddAscii("res/i.png", 9, 9), -1);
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
    EXPECT_EQ(index.FirstOrAddAscii(ascii.data(), ascii.size(), i), -1) << ascii;
  }
  for (int i = 0; i < 5000; ++i) {
    ascii = std::string(static_cast<size_t>(i % 41), 'a') + std::to_string(i / 41);
    units.assign(ascii.begin(), ascii.end());
    ASSERT_EQ(index.FirstOrAdd(units.data(), units.size(), 5000 + i), i) << ascii;
  }
}

}  // namespace
