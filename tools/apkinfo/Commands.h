// The tool's commands. Each returns the exit status: 0 when every input
// succeeded, 1 when some input failed, 2 for a usage error; failures are
// reported as error lines on the way.
#ifndef APKINFO_TOOLS_APKINFO_COMMANDS_H
#define APKINFO_TOOLS_APKINFO_COMMANDS_H

#include <string>
#include <vector>

#include "tools/apkinfo/Batch.h"

namespace apkinfo {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct ScanCommandOptions {
  bool json = false;
  bool anomaliesOnly = false;  // only the anomaly lines
  bool noAnomalies = false;    // no anomaly report (nor its cost)
  unsigned jobs = 0;  // 0: one thread per processor the process may use
  bool recursive = false;
  std::string blobDir;  // empty: no blobs written
  bool signers = false;  // add each file's signing report
  bool verify = false;   // and verify its signatures (reads every entry)
  std::vector<std::string> paths;
  std::string filesFrom;   // a list of paths ("-": standard input), after paths
  bool nulSeparated = false;  // the list's paths end with NUL bytes
  std::string extensions;  // with -r: "apk,.zip", the walk's files narrowed to these
};
int RunScan(const ScanCommandOptions& options);

// The number of threads when -j is not given: one per processor the process
// may run on, within -j's range of 1 to 1024.
unsigned DefaultJobs();

struct SignersOptions {
  bool json = false;
  bool verify = false;
  unsigned jobs = 0;  // 0: one thread per processor the process may use
  std::string v4Signature;  // the .idsig for the one APK given; empty: <apk>.idsig beside each
  InputSelection inputs;
};
int RunSigners(const SignersOptions& options);

struct QueryOptions {
  std::string flag = "0";
  std::string output;  // empty: standard output
  std::vector<std::string> inputs;
};
int RunQuery(const QueryOptions& options);

struct ReplyOptions {
  bool compressed = false;
  bool json = false;
  std::string reply;
  std::vector<std::string> inputs;
};
int RunReply(const ReplyOptions& options);

int RunRisk(const std::string& mask);
int RunManifest(const std::string& apk);
// The manifest of each input as JSON data (JSON Lines), read structurally as
// Android reads it.
int RunManifestJSON(const InputSelection& inputs, unsigned jobs);

// apkinfo info: one summary per package (api/PackageSummary.h), as text like
// aapt's badging or as JSON Lines.
struct InfoOptions {
  bool json = false;
  bool verify = false;
  bool digests = false;
  bool set = false;  // the inputs are one install set
  unsigned jobs = 0;
  InputSelection inputs;
};
int RunInfo(const InfoOptions& options);
int RunIsZip(const std::vector<std::string>& files);

}  // namespace apkinfo

#endif
