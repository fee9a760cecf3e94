// The signing calls of the module, the tool and the Python extension: each
// loads apkinfo-signing.so once, on first use, and calls its function. When
// the module cannot be loaded, a report says so with error set (and the
// loader's reason as its detail); nothing fails harder than the file would.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "common/Failure.h"
#include "common/Status.h"
#include "signing/APKSigning.h"
#include "signing/FileDigests.h"
#include "signing/SigningJSON.h"
#include "signing/SigningModule.h"

namespace apkinfo {

namespace {

struct Loaded {
  const SigningFunctions* functions = nullptr;
  Status status;  // why there are none (Ok when there are)
};

// The directory of the object this code is linked into: the shared object's
// path as the loader found it, or the program's own for an executable.
std::string OwnDirectory() {
  Dl_info info{};
  struct link_map* map = nullptr;
  std::string path;
  if (dladdr1(reinterpret_cast<void*>(&OwnDirectory), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    path = map->l_name;
  } else {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<size_t>(n));
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The module from the first of: beside this object, the library directory
// seen from a program directory (bin/../lib), the installed library directory.
Loaded Load() {
  Loaded loaded;
  const std::string dir = OwnDirectory();
  const std::string candidates[] = {dir + "/" + kSigningModuleFile,
                                    dir + "/" APKINFO_SIGNING_LIBDIR_FROM_BINDIR "/" + kSigningModuleFile,
                                    std::string(APKINFO_SIGNING_INSTALL_LIBDIR "/") + kSigningModuleFile};
  void* handle = nullptr;
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      loaded.status = Status::IOError(why != nullptr ? why : path + ": cannot be loaded");
      return loaded;
    }
    break;
  }
  if (handle == nullptr) {
    loaded.status = Status::NotFound(std::string("the signing module ") + kSigningModuleFile + " is in none of " +
                                     candidates[0] + ", " + candidates[1] + ", " + candidates[2]);
    return loaded;
  }
  const auto entry = reinterpret_cast<SigningEntry>(dlsym(handle, kSigningModuleEntry));
  const SigningFunctions* functions = entry != nullptr ? entry() : nullptr;
  const SigningFunctions stamp = SigningStamp(APKINFO_VERSION_TEXT);
  if (functions == nullptr || functions->tableSize != stamp.tableSize || functions->reportSize != stamp.reportSize ||
      functions->optionsSize != stamp.optionsSize || std::string(functions->version) != stamp.version) {
    loaded.status =
        Status::Unsupported(std::string("the signing module ") + kSigningModuleFile + " is of another build");
    return loaded;
  }
  loaded.functions = functions;
  return loaded;
}

const Loaded& Module() {
  static const Loaded loaded = Load();  // once, whichever thread asks first
  return loaded;
}

SigningReport Unavailable() {
  SigningReport report;
  report.error = failure::kCannotRead;
  report.errorDetail = Module().status.message();
  return report;
}

}  // namespace

SigningReport ReadAPKSigning(ByteSource& source, const SigningOptions& options, Diagnostics* diag) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->readAPKSigning(source, options, diag) : Unavailable();
}

SigningReport ReadAPKSigningFile(const std::string& path, const SigningOptions& options, Diagnostics* diag) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->readAPKSigningFile(path, options, diag) : Unavailable();
}

// A report exists only where the module loaded (or as Unavailable()'s, which
// has no signers).
std::vector<const CertificateSummary*> AndroidSigners(const SigningReport& report) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->androidSigners(report) : std::vector<const CertificateSummary*>{};
}

nlohmann::ordered_json SigningJSON(const SigningReport& report) {
  const SigningFunctions* f = Module().functions;
  if (f != nullptr) return f->signingJSON(report);
  nlohmann::ordered_json j;
  j["error"] = report.error;
  return j;
}

nlohmann::ordered_json CertificateJSON(const CertificateSummary& c) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->certificateJSON(c) : nlohmann::ordered_json::object();
}

bool FileDigests(ByteSource& source, std::string* md5, std::string* sha1, std::string* sha256) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr && f->fileDigests(source, md5, sha1, sha256);
}

// The texts below are asked for only of a report the module made.
const char* SchemeStatusText(SchemeStatus status) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->schemeStatusText(status) : "absent";
}

std::string SignatureAlgorithmName(uint32_t id) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->signatureAlgorithmName(id) : std::string();
}

std::string IdText(uint32_t id, int digits) {
  const SigningFunctions* f = Module().functions;
  return f != nullptr ? f->idText(id, digits) : std::string();
}

}  // namespace apkinfo

