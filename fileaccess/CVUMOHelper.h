// The process-wide binding to the engine library (vumo.dll): made once, bound
// at most once (during the first CreateParser), torn down at module unload.
#ifndef APKINFO_FILEACCESS_CVUMOHELPER_H
#define APKINFO_FILEACCESS_CVUMOHELPER_H

#include <atomic>

#include "platform/win32.h"

namespace apkinfo {

// Entry indices of the engine table that the module calls.
enum EngineEntry : unsigned {
  kStartCore = 0,
  kStopCore = 1,
  kStartRegCore = 2,
  kStopRegCore = 3,
  kCoreAttach = 5,
  kVfCreateFileW = 8,
  kVfReadFile = 9,
  kVfSetFilePointer = 15,
  kVfCloseHandle = 20,
  kEngineTableSize = 70,
};

class CVUMOHelper {
 public:
  // The singleton, made on first use by compare-exchange; latecomers sleep
  // 1 ms at a time until it is made.
  static CVUMOHelper& Instance();

  // Entry i, or null while unbound or for i >= 70.
  FARPROC EntryAt(unsigned i) const;

  // Whether the engine is loaded, resolved and started.
  bool IsBound() const { return bound_.load(std::memory_order_acquire) != 0; }

  // Loads, resolves and starts the engine at path; nonzero when bound after
  // the call. Sets the thread's last error: 0 bound (or already bound),
  // 2 the library did not load, 3 a name is not exported, 4 CoreAttach,
  // 5 CheckCoreVersion, 6 StartCore or StartRegCore answered 0. A failure
  // releases the library again and leaves the helper unbound.
  BOOL Bind(LPCWSTR path);

  // The teardown: a bound engine is stopped (StopCore, then StopRegCore) and
  // its library released.
  virtual ~CVUMOHelper();

 private:
  CVUMOHelper() = default;
  CVUMOHelper(const CVUMOHelper&) = delete;
  CVUMOHelper& operator=(const CVUMOHelper&) = delete;

  // 0 on success, else the binding's failure code; module_ is loaded.
  DWORD ResolveAndStart();

  FARPROC engineTable_[kEngineTableSize] = {};
  // Read by FileAccess on any thread without a lock: written (with release)
  // only after the table is filled, so a reader that sees 1 sees the table.
  std::atomic<int32_t> bound_{0};
  HMODULE module_ = nullptr;
};

// Binds the engine library when the host has already loaded it (vumo.dll,
// libvumo.so here); otherwise changes nothing, the last error included.
void TryBind();

// The one binding attempt per process, made under the binding lock; called by
// every CreateParser, does its work only the first time.
void BindEngineOnce();

}  // namespace apkinfo

#endif
