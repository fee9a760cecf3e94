// The first item of each name, for the report of repeated names: the names
// stored end to end in one text and found through an open-addressing table,
// so that a scan of many items allocates only as the table grows. A name
// whose units are all below 0x80 is kept as one byte per unit, so that a
// name stored as plain ASCII is taken as it is stored, never widened.
#ifndef APKINFO_PARSER_ITEMNAMEINDEX_H
#define APKINFO_PARSER_ITEMNAMEINDEX_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class ItemNameIndex {
 public:
  // The first index recorded under name (n units); otherwise records index
  // and answers -1.
  int32_t FirstOrAdd(const char16_t* name, size_t n, int32_t index);
  // The same for the name of n units that are the n bytes at ascii, each
  // below 0x80.
  int32_t FirstOrAddAscii(const char* ascii, size_t n, int32_t index);

 private:
  struct First {
    uint64_t hash;
    size_t offset;  // in names_
    uint32_t bytes;
    bool wide;  // two bytes a unit; otherwise one, every unit below 0x80
    int32_t index;
  };
  int32_t FirstOrAddKey(const char* key, size_t bytes, bool wide, int32_t index);
  void Grow();
  std::string names_;
  std::vector<First> firsts_;
  std::vector<int32_t> slots_;  // positions in firsts_, -1 for none
};

#endif
