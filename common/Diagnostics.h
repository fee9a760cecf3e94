// The anomaly sink: the zip reader, the binary XML decoder, the ASN.1 tree,
// the certificate walk and the scan report the malformations they meet here.
// Every reporter takes a nullable pointer; with none nothing is built or kept,
// and results never depend on whether a sink is present.
//
// A sink holds a bounded report whatever the input: each code is listed at
// most kPerCode times as reports arrive, and the reports past that are only
// counted. Conclude turns the counts into one closing entry per code.
#ifndef APKINFO_COMMON_DIAGNOSTICS_H
#define APKINFO_COMMON_DIAGNOSTICS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

namespace apkinfo {

// "0x1f4": how offsets and values are written in reports.
inline std::string HexText(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

struct Anomaly {
  std::string code;    // stable, from common/AnomalyCodes.h, e.g. zip.bytes-before-archive
  std::string where;   // e.g. "item 3 META-INF/CERT.RSA", "offset 0x1f4"
  std::string detail;  // a few words with the values seen
};

class Diagnostics {
 public:
  // The reports of one code that are listed; the rest are counted.
  static constexpr size_t kPerCode = 32;

  // Lists the report, or only counts it when its code has kPerCode listed.
  void Report(std::string code, std::string where, std::string detail);
  // True when a report of code would only be counted: it is counted now and
  // the caller builds no text for it. False: nothing counted, and the caller
  // goes on to Report it.
  bool Counted(const char* code);
  // Adds n reports of code to those counted and not listed (a sink relaying
  // what another one left out).
  void CountOmitted(const std::string& code, size_t n);
  // Appends, for each code with reports left out since the last call, one
  // entry "N more like this not listed" at where, and clears those counts.
  void Conclude(const std::string& where);

  // The listed reports, in the order they came, closing entries included.
  const std::vector<Anomaly>& Items() const { return items_; }
  // How many reports of code were left out and not yet concluded.
  size_t Omitted(const std::string& code) const;
  // Calls visit(code, count) for each code with reports left out and not yet
  // concluded, in the order the codes were first reported.
  template <typename Visit>
  void ForEachOmitted(Visit visit) const {
    for (const Tally& t : tallies_)
      if (t.omitted > 0) visit(t.code, t.omitted);
  }
  bool Has(const std::string& code) const;

 private:
  struct Tally {
    std::string code;
    size_t listed;
    size_t omitted;
  };
  // The tally of code, made when it is new: a report names one of a few dozen
  // codes, so a short list searched from the front serves.
  Tally& TallyOf(const char* code, size_t length);

  std::vector<Anomaly> items_;
  std::vector<Tally> tallies_;
};

}  // namespace apkinfo

#endif
