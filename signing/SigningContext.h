// What one reading of a package's signatures shares between the v1 reader,
// the block schemes' reader and the verdict: the source, the report being
// filled, the zip records every scheme works from and which schemes the
// package carries. Internal to signing/.
#ifndef APKINFO_SIGNING_SIGNINGCONTEXT_H
#define APKINFO_SIGNING_SIGNINGCONTEXT_H

#include <stdint.h>

#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "common/AnomalyCodes.h"
#include "common/Diagnostics.h"
#include "signing/APKSigning.h"
#include "signing/Scheme.h"

namespace apkinfo {

// Starts work on a thread of its own; where the system starts no more
// threads, runs it at once on this one, so that a process out of threads
// verifies more slowly instead of failing with an exception. Get the
// future's value to wait for the work either way.
inline std::future<void> StartOrRun(std::function<void()> work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    work();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
}

struct SigningContext {
  SigningContext(ByteSource& s, Diagnostics* d, SigningReport& r, bool v, unsigned t, uint64_t minWorker)
      : source(s), diag(d), report(r), verify(v), threads(t), minWorkerBytes(minWorker) {}

  ByteSource& source;
  Diagnostics* diag;
  SigningReport& report;
  // Without verification only what the report shows is read: the .SF's
  // main section, and of MANIFEST.MF only that it is there.
  bool verify;
  unsigned threads;          // for verification: the block schemes beside v1, whose entries are split among the rest
  uint64_t minWorkerBytes;   // what a thread takes at least (1 when the caller chose the count)
  APKLayout layout;
  SchemeSet present;  // the block schemes as their pairs are found; v1 once its files are read
  CertificateCache certificates;

  void Report(const char* code, const std::string& where, const std::string& detail) const {
    if (diag != nullptr) diag->Report(code, where, detail);
  }
  // Reports each of certs that is not minimal DER ("<where>, certificate 2").
  void ReportCertificates(const std::vector<CertificateSummary>& certs, const std::string& where) const {
    for (size_t i = 0; i < certs.size(); ++i)
      if (!certs[i].minimalDER.ok())
        Report(anomaly::kSignCertificateNotDer, where + ", certificate " + std::to_string(i + 1),
               certs[i].minimalDER.message());
  }
};

// "item 3 'META-INF/CERT.RSA'": an entry named in reports.
inline std::string ItemWhere(size_t index, const std::string& name) {
  return "item " + std::to_string(index) + " '" + name + "'";
}

// "signing block at offset 0x1f4": the block named in reports.
inline std::string BlockWhere(const SigningReport& r) { return "signing block at offset " + HexText(r.block.offset); }

}  // namespace apkinfo

#endif
