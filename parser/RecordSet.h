// The records one scan appends to its caller's list, whichever reading
// makes them: keyed, bounded, and (when counted) distinct.
#ifndef APKINFO_PARSER_RECORDSET_H
#define APKINFO_PARSER_RECORDSET_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/APKInfo.h"

namespace apkinfo {

// The record of a package, version code and digest, keyed as every record.
APKInfo MakeRecord(const std::string& packageName, const std::string& versionCode, const std::string& digest);

// Appends to records the records of one package (every record of a scan
// shares its name and version code, so equal digests make equal records):
// at most limit of them, the first ones. With repeats, a record equal to one
// already appended is counted instead ((*repeats)[k] counts the k-th, which
// then also counts what lies past the limit); without, it is appended again
// as a copy, its key not computed twice.
class RecordSet {
 public:
  RecordSet(std::vector<APKInfo>& records, size_t limit, std::vector<uint32_t>* repeats);

  // Adds the record of digest. False once no further record can change the
  // list (the limit reached, nothing counted).
  bool Add(const std::string& packageName, const std::string& versionCode, const std::string& digest);

  size_t Added() const { return records_.size() - before_; }

 private:
  std::vector<APKInfo>& records_;
  const size_t before_;
  const size_t limit_;
  std::vector<uint32_t>* repeats_;
  std::unordered_map<std::string, size_t> recordOf_;  // digest -> records index
};

// How many signature files the i-th record of a list stands for: repeats[i]
// when the list was counted, otherwise 1.
inline uint32_t RecordRepeats(const std::vector<uint32_t>& repeats, size_t i) {
  return i < repeats.size() ? repeats[i] : 1;
}

// A record of a list as one distinct fact: the index of its first
// occurrence and the number of signature files it stands for.
struct DistinctRecord {
  size_t first = 0;
  uint64_t count = 0;
};

// The distinct records of records, in the order of their first occurrence:
// records equal in key and digest are one (the key is the MD5 of the other
// fields, so key and digest tell records apart), each the sum of what its
// occurrences stand for (RecordRepeats).
std::vector<DistinctRecord> DistinctRecords(const std::vector<APKInfo>& records,
                                            const std::vector<uint32_t>& repeats);

}  // namespace apkinfo

#endif
