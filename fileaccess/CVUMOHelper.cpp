// The binding to the engine library. The singleton lives in static storage,
// made once by compare-exchange; the binding is attempted once per process
// under the binding lock, which exists from module load to module unload.
#include "fileaccess/CVUMOHelper.h"

#include <new>

namespace apkinfo {

namespace {

// The exports the engine must offer, in table order: entry i holds name i.
const char* const kEngineNames[kEngineTableSize] = {
    // 0-6: engine control
    "StartCore", "StopCore", "StartRegCore", "StopRegCore", "CoreSetup", "CoreAttach", "CoreDetach",
    // 7-45: file system
    "VfCreateFile", "VfCreateFileW", "VfReadFile", "VfWriteFile", "VfSetFileAttributes",
    "VfSetFileAttributesW", "VfGetFileAttributes", "VfGetFileAttributesW", "VfSetFilePointer",
    "VfSetFilePointerEx", "VfGetFileSize", "VfDeleteFile", "VfDeleteFileW", "VfCloseHandle",
    "VfFindFirstFile", "VfFindFirstFileW", "VfFindNextFile", "VfFindNextFileW", "VfFindClose",
    "VfGetFileAttributesEx", "VfGetFileAttributesExW", "VfPathIsDirectory", "VfPathIsDirectoryW",
    "VfPathFileExists", "VfPathFileExistsW", "VfGetLongPathName", "VfGetLongPathNameW",
    "VfGetShortPathName", "VfGetShortPathNameW", "VfSearchPath", "VfSearchPathW", "VfGetFileSizeEx",
    "VfCopyFile", "VfCopyFileW", "VfMoveFileA", "VfMoveFileW", "VfMoveFileExA", "VfMoveFileExW",
    "VfUnlockAll",
    // 46-68: registry
    "VRegOpenKey", "VRegOpenKeyW", "VRegOpenKeyEx", "VRegOpenKeyExW", "VRegCreateKey",
    "VRegCreateKeyW", "VRegCreateKeyEx", "VRegCreateKeyExW", "VRegDeleteKey", "VRegDeleteKeyW",
    "VRegDeleteValue", "VRegDeleteValueW", "VRegEnumKey", "VRegEnumKeyW", "VRegEnumKeyEx",
    "VRegEnumKeyExW", "VRegEnumValue", "VRegEnumValueW", "VRegQueryValueEx", "VRegQueryValueExW",
    "VRegSetValueEx", "VRegSetValueExW", "VRegCloseKey",
    // 69
    "VfForceKill",
};

// The binding's last-error codes.
enum BindResult : DWORD {
  kBound = 0,
  kLoadFailed = 2,
  kExportMissing = 3,
  kAttachRefused = 4,
  kVersionRefused = 5,
  kStartRefused = 6,
};

typedef int32_t(WINAPI* EngineControlFn)();
typedef int32_t(WINAPI* CoreAttachFn)(uint32_t);

template <typename Fn>
Fn As(FARPROC entry) {
  // Through void(*)(), the generic function pointer type, as GetProcAddress
  // results are meant to be cast.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(entry));
}

// The singleton's creation state (0 not made, 1 being made, 2 made) and its
// cached address. Atomics because any thread may ask at once; the maker
// publishes the address before the state reaches 2 (release), and whoever
// reads 2 or the address (acquire) sees the finished object.
std::atomic<int32_t> gCreationState{0};
std::atomic<CVUMOHelper*> gInstance{nullptr};
alignas(CVUMOHelper) unsigned char gStorage[sizeof(CVUMOHelper)];

// Set once, under the binding lock; an atomic all the same so that no
// access is a data race whoever reads it.
std::atomic<int32_t> gBindingAttempted{0};

// The module's static state around the binding, made when the module loads
// and torn down when it unloads: the binding lock, then at unload the
// singleton's teardown (if it was made) and only after it the lock's
// deletion. One object, so that the order is not left to the order in which
// static objects are destroyed.
class BindingStatics {
 public:
  BindingStatics() { InitializeCriticalSection(&lock_); }
  ~BindingStatics() {
    if (CVUMOHelper* made = gInstance.load(std::memory_order_acquire)) made->~CVUMOHelper();
    DeleteCriticalSection(&lock_);
  }
  BindingStatics(const BindingStatics&) = delete;
  BindingStatics& operator=(const BindingStatics&) = delete;

  void Enter() { EnterCriticalSection(&lock_); }
  void Leave() { LeaveCriticalSection(&lock_); }

 private:
  CRITICAL_SECTION lock_;
};

BindingStatics gBindingStatics;

class BindingLockHeld {
 public:
  BindingLockHeld() { gBindingStatics.Enter(); }
  ~BindingLockHeld() { gBindingStatics.Leave(); }
  BindingLockHeld(const BindingLockHeld&) = delete;
  BindingLockHeld& operator=(const BindingLockHeld&) = delete;
};

}  // namespace

CVUMOHelper& CVUMOHelper::Instance() {
  if (CVUMOHelper* cached = gInstance.load(std::memory_order_acquire)) return *cached;
  int32_t expected = 0;
  if (gCreationState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    // Its teardown is already in place: gBindingStatics runs it at unload.
    CVUMOHelper* made = new (gStorage) CVUMOHelper();
    gInstance.store(made, std::memory_order_release);
    gCreationState.store(2, std::memory_order_release);
    return *made;
  }
  while (gCreationState.load(std::memory_order_acquire) != 2) Sleep(1);
  return *gInstance.load(std::memory_order_acquire);
}

FARPROC CVUMOHelper::EntryAt(unsigned i) const {
  if (!IsBound() || i >= kEngineTableSize) return nullptr;
  return engineTable_[i];
}

BOOL CVUMOHelper::Bind(LPCWSTR path) {
  if (IsBound()) {
    SetLastError(kBound);
    return TRUE;
  }
  module_ = LoadLibraryW(path);
  if (module_ == nullptr) {
    SetLastError(kLoadFailed);
    return FALSE;
  }
  DWORD result = ResolveAndStart();
  if (result != kBound) {
    // No stop or detach call on these paths: the engine never got started
    // completely. The resolved entries stay, hidden by bound_ being 0.
    FreeLibrary(module_);
    module_ = nullptr;
    SetLastError(result);
    return FALSE;
  }
  bound_.store(1, std::memory_order_release);
  SetLastError(kBound);
  return TRUE;
}

DWORD CVUMOHelper::ResolveAndStart() {
  for (unsigned i = 0; i < kEngineTableSize; ++i) {
    engineTable_[i] = GetProcAddress(module_, kEngineNames[i]);
    if (engineTable_[i] == nullptr) return kExportMissing;
  }
  if (As<CoreAttachFn>(engineTable_[kCoreAttach])(0) == 0) return kAttachRefused;
  FARPROC checkVersion = GetProcAddress(module_, "CheckCoreVersion");
  if (checkVersion == nullptr) return kExportMissing;
  if (As<EngineControlFn>(checkVersion)() == 0) return kVersionRefused;
  if (As<EngineControlFn>(engineTable_[kStartCore])() == 0) return kStartRefused;
  if (As<EngineControlFn>(engineTable_[kStartRegCore])() == 0) return kStartRefused;
  return kBound;
}

CVUMOHelper::~CVUMOHelper() {
  if (IsBound() && module_ != nullptr) {
    As<EngineControlFn>(engineTable_[kStopCore])();
    As<EngineControlFn>(engineTable_[kStopRegCore])();
    FreeLibrary(module_);
    module_ = nullptr;
  }
  bound_.store(0, std::memory_order_release);
}

void TryBind() {
  CVUMOHelper& helper = CVUMOHelper::Instance();
  if (helper.IsBound()) return;
  // A lookup that finds nothing sets last error (126 on Windows); the binding
  // promises to leave it alone unless it actually tries the engine.
  DWORD saved = GetLastError();
  HMODULE engine = GetModuleHandleW(WTEXT("vumo.dll"));
  SetLastError(saved);
  if (engine == nullptr) return;
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(engine, path, MAX_PATH);
  SetLastError(saved);
  if (path[0] == 0) return;
  // Loading by the full path takes this module's own reference, which the
  // teardown (or a failed Bind) gives back.
  helper.Bind(path);
}

void BindEngineOnce() {
  BindingLockHeld held;
  if (gBindingAttempted.load(std::memory_order_relaxed) != 0) return;
  gBindingAttempted.store(1, std::memory_order_relaxed);
  TryBind();
}

}  // namespace apkinfo
