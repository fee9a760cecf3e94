// The anomaly sink: the zip reader, the binary XML decoder, the ASN.1 tree,
// the certificate walk and the scan report the malformations they meet here.
// Every reporter takes a nullable pointer; with none nothing is built or kept,
// and results never depend on whether a sink is present.
#ifndef APKINFO_COMMON_DIAGNOSTICS_H
#define APKINFO_COMMON_DIAGNOSTICS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

// "0x1f4": how offsets and values are written in reports.
inline std::string HexText(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

struct Anomaly {
  std::string code;    // stable, e.g. "zip.bytes-before-archive"
  std::string where;   // e.g. "item 3 META-INF/CERT.RSA", "offset 0x1f4"
  std::string detail;  // a few words with the values seen
};

class Diagnostics {
 public:
  void Report(std::string code, std::string where, std::string detail) {
    items_.push_back(Anomaly{std::move(code), std::move(where), std::move(detail)});
  }
  const std::vector<Anomaly>& Items() const { return items_; }
  bool Has(const std::string& code) const {
    for (const Anomaly& a : items_)
      if (a.code == code) return true;
    return false;
  }

 private:
  std::vector<Anomaly> items_;
};

#endif
