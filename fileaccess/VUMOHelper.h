// The process-wide binding to the engine library (vumo.dll): made once, bound
// at most once (during the first CreateParser), torn down at module unload.
#ifndef APKINFO_FILEACCESS_VUMOHELPER_H
#define APKINFO_FILEACCESS_VUMOHELPER_H

#include "platform/win32.h"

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

  // Loads, resolves and starts the engine at path; nonzero when bound after
  // the call. Sets the thread's last error (0, 2, 3, 4, 5 or 6).
  BOOL Bind(LPCWSTR path);

  virtual ~CVUMOHelper();

 private:
  CVUMOHelper() = default;

  FARPROC engineTable_[kEngineTableSize] = {};
  volatile LONG bound_ = 0;
  HMODULE module_ = nullptr;
};

// The one binding attempt per process, made under the binding lock; called by
// every CreateParser, does its work only the first time.
void BindEngineOnce();

#endif
