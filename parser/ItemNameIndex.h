// The first item of each name, for the report of repeated names: the names
// stored end to end in one text and found through an open-addressing table,
// so that a scan of many items allocates only as the table grows.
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

 private:
  struct First {
    uint64_t hash;
    size_t offset, length;
    int32_t index;
  };
  void Grow();
  std::u16string names_;
  std::vector<First> firsts_;
  std::vector<int32_t> slots_;  // positions in firsts_, -1 for none
};

#endif
