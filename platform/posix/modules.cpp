// Module and library calls over the dynamic loader. A module name NAME.dll
// stands for the shared object libNAME.so; an HMODULE is the dlopen handle of
// the object. Each call sets last error (errno) only when it fails, so the
// loader's own file probing never shows through on success.
#include "platform/win32.h"
#include "platform/posix/text.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// The shared object name for a module's file name: NAME.dll (any case of the
// extension) and a bare NAME become libNAME.so; other names stay as given.
std::string SharedObjectName(const std::string& file) {
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) return "lib" + file + ".so";
  std::string ext = file.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".dll") return "lib" + file.substr(0, dot) + ".so";
  return file;
}

// A module name as the path the loader is given: the directory part kept, the
// file name mapped.
std::string SharedObjectPath(LPCWSTR name) {
  std::string narrow = posixtext::WideToPath(name);
  size_t slash = narrow.rfind('/');
  if (slash == std::string::npos) return SharedObjectName(narrow);
  return narrow.substr(0, slash + 1) + SharedObjectName(narrow.substr(slash + 1));
}

struct LoadedSearch {
  const std::string* wanted;  // a file name, or a path when it holds a '/'
  bool byPath;
  std::string found;          // the object's path as the loader knows it
};

int MatchLoaded(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  LoadedSearch* search = static_cast<LoadedSearch*>(data);
  const char* name = info->dlpi_name;
  if (name == nullptr || name[0] == '\0') return 0;  // the main program
  const char* file = strrchr(name, '/');
  file = file != nullptr ? file + 1 : name;
  if (search->byPath ? *search->wanted != name : *search->wanted != file) return 0;
  search->found = name;
  return 1;
}

// The path of the running program, for the null module handle.
std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// The full path of a loaded object; the loader may know it by a relative
// path, which is taken from the directory it was loaded from.
std::string ObjectPath(HMODULE module) {
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return std::string();
  const char* name = map->l_name;
  if (name == nullptr || name[0] == '\0') return ProgramPath();
  if (name[0] == '/') return name;
  char origin[PATH_MAX + 1] = {};
  if (dlinfo(module, RTLD_DI_ORIGIN, origin) != 0 || origin[0] == '\0') return name;
  const char* file = strrchr(name, '/');
  return std::string(origin) + "/" + (file != nullptr ? file + 1 : name);
}

struct link_map* MapOf(HMODULE module) {
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  int saved = errno;
  if (moduleName == nullptr) {
    // The main program is never unloaded, so the reference can go at once.
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self != nullptr) dlclose(self);
    errno = saved;
    return self;
  }
  std::string wanted = SharedObjectPath(moduleName);
  LoadedSearch search{&wanted, wanted.find('/') != std::string::npos, std::string()};
  dl_iterate_phdr(MatchLoaded, &search);
  void* handle = nullptr;
  if (!search.found.empty()) {
    // The loader matches the name it already holds and loads nothing; the
    // reference it takes is given back at once, and the handle stays valid
    // as long as the object is loaded.
    handle = dlopen(search.found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
  }
  errno = handle != nullptr ? saved : static_cast<int>(ERROR_MOD_NOT_FOUND);
  return handle;
}

// As on Windows: the count of units written without the NUL; a path that
// does not fit is cut to size - 1 units and a NUL, answers size and sets
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  int saved = errno;
  if (fileName == nullptr || size == 0) {
    errno = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::string path = module == nullptr ? ProgramPath() : ObjectPath(module);
  if (path.empty()) {
    errno = ERROR_MOD_NOT_FOUND;
    return 0;
  }
  size_t units = posixtext::PathToUtf16(path.data(), path.size(), nullptr, 0);
  if (units < size) {
    posixtext::PathToUtf16(path.data(), path.size(), fileName, units);
    fileName[units] = 0;
    errno = saved;
    return static_cast<DWORD>(units);
  }
  posixtext::PathToUtf16(path.data(), path.size(), fileName, size - 1);
  fileName[size - 1] = 0;
  errno = ERROR_INSUFFICIENT_BUFFER;
  return size;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  int saved = errno;
  if (fileName == nullptr) {
    errno = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // A bare name is searched for as the loader does; a path is taken as it is.
  std::string narrow = posixtext::WideToPath(fileName);
  std::string target = narrow.find('/') == std::string::npos ? SharedObjectName(narrow) : narrow;
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  errno = handle != nullptr ? saved : static_cast<int>(ERROR_MOD_NOT_FOUND);
  return handle;
}

// Only the module's own definitions count, as only its exports do on
// Windows; dlsym alone would also find names in the objects it depends on.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  int saved = errno;
  if (module == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    errno = ERROR_PROC_NOT_FOUND;  // ordinals have no meaning here
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  Dl_info info;
  struct link_map* owner = nullptr;
  if (symbol == nullptr ||
      dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner == nullptr || owner != MapOf(module)) {
    errno = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  errno = saved;
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  int saved = errno;
  if (module == nullptr || dlclose(module) != 0) {
    errno = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  errno = saved;
  return TRUE;
}
