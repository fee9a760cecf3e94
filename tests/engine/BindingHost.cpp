// A host process for one engine binding scenario: it loads the module as a
// host does (dlopen of libapkinfo.so, CreateParser by dlsym), loads the test
// engine itself when the scenario says so, and checks errno after
// CreateParser, the calls the engine recorded, and who holds the engine
// library loaded. The binding happens once per process, so ctest runs this
// program once per scenario.
//
//   binding_host SCENARIO MODULE ENGINE_DIR SCRATCH_DIR
//
// ENGINE_DIR holds one directory per engine variant, each with a libvumo.so.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apkinfo/IAPKParser.h"

namespace {

const int kSentinel = 4242;  // an errno value nothing in the module sets

int gFailures = 0;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++gFailures;                                                   \
    }                                                                \
  } while (0)

#define CHECK_EQ(a, b)                                                              \
  do {                                                                              \
    auto va_ = (a);                                                                 \
    auto vb_ = (b);                                                                 \
    if (!(va_ == vb_)) {                                                            \
      std::ostringstream os_;                                                       \
      os_ << va_ << " != " << vb_;                                                  \
      fprintf(stderr, "%s:%d: %s == %s: %s\n", __FILE__, __LINE__, #a, #b, os_.str().c_str()); \
      ++gFailures;                                                                  \
    }                                                                               \
  } while (0)

typedef int32_t(APKINFO_CALL* CreateParserFn)(IAPKParser**);

struct Setup {
  std::string module;
  std::string engineDir;
  std::string scratch;
  std::string log;
  std::string zip;     // starts with 50 4B 03 04
  std::string plain;   // does not
  std::string missing;
};

std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      fprintf(stderr, "paths must be ASCII here: %s\n", s.c_str());
      exit(2);
    }
    out += static_cast<char16_t>(c);
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(2);
  }
}

std::vector<std::string> LogLines(const Setup& s) {
  std::vector<std::string> lines;
  std::ifstream in(s.log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// The log must now read `expected`; prints both when it does not.
void ExpectLog(const Setup& s, const std::vector<std::string>& expected, int line) {
  std::vector<std::string> got = LogLines(s);
  if (got != expected) {
    fprintf(stderr, "%s:%d: engine log differs\nexpected:\n%sgot:\n%s", __FILE__, line,
            Joined(expected).c_str(), Joined(got).c_str());
    ++gFailures;
  }
}

std::string EnginePath(const Setup& s, const std::string& variant) {
  return s.engineDir + "/" + variant + "/libvumo.so";
}

void* LoadEngine(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    fprintf(stderr, "cannot load the engine %s: %s\n", path.c_str(), dlerror());
    exit(2);
  }
  return h;
}

// Whether anyone still holds the library at path loaded.
bool StillLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

struct Module {
  void* handle = nullptr;
  CreateParserFn create = nullptr;

  explicit Module(const Setup& s) {
    handle = dlopen(s.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      fprintf(stderr, "cannot load the module %s: %s\n", s.module.c_str(), dlerror());
      exit(2);
    }
    create = reinterpret_cast<CreateParserFn>(dlsym(handle, "CreateParser"));
    if (create == nullptr) {
      fprintf(stderr, "no CreateParser in %s\n", s.module.c_str());
      exit(2);
    }
  }

  // CreateParser with errno set to the sentinel first; errno afterwards.
  IAPKParser* Create(int* errnoAfter) {
    IAPKParser* parser = nullptr;
    errno = kSentinel;
    int32_t hr = create(&parser);
    *errnoAfter = errno;
    CHECK_EQ(hr, 0);
    CHECK(parser != nullptr);
    return parser;
  }

  void Unload() {
    CHECK_EQ(dlclose(handle), 0);
    handle = nullptr;
  }
};

// The log lines of one IsZipFile through the engine on a file that opens.
std::vector<std::string> ZipSniffThroughEngine(const std::string& path, int fd) {
  std::string f = std::to_string(fd);
  return {"VfCreateFileW " + path +
              " access=0x80000000 share=0x5 security=null disposition=3 flags=0x0 template=null -> " + f,
          "VfReadFile " + f + " count=4 overlapped=null -> ok read=4", "VfCloseHandle " + f + " -> 0"};
}

// The descriptor the engine reported for the last VfCreateFileW.
int LastEngineFd(const Setup& s) {
  std::vector<std::string> lines = LogLines(s);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    size_t arrow = it->rfind("-> ");
    if (it->rfind("VfCreateFileW ", 0) == 0 && arrow != std::string::npos)
      return atoi(it->c_str() + arrow + 3);
  }
  return -1;
}

// IsZipFile through the operating system: right answers, nothing logged.
void ExpectSniffWithoutEngine(const Setup& s, IAPKParser* parser) {
  size_t before = LogLines(s).size();
  CHECK(parser->IsZipFile(Wide(s.zip).c_str()));
  CHECK(!parser->IsZipFile(Wide(s.plain).c_str()));
  CHECK(!parser->IsZipFile(Wide(s.missing).c_str()));
  CHECK_EQ(LogLines(s).size(), before);
}

const std::vector<std::string> kFullStart = {"CoreAttach 0", "CheckCoreVersion", "StartCore",
                                             "StartRegCore"};

int NoEngine(const Setup& s) {
  Module module(s);
  int after = 0;
  IAPKParser* first = module.Create(&after);
  CHECK_EQ(after, kSentinel);  // no engine: the binding leaves errno alone
  IAPKParser* second = module.Create(&after);
  CHECK_EQ(after, kSentinel);
  CHECK(first != second);
  ExpectSniffWithoutEngine(s, first);
  first->Release();
  second->Release();
  module.Unload();
  ExpectLog(s, {}, __LINE__);
  return 0;
}

// Bound: errno 0, the start sequence once, IsZipFile through the engine, the
// engine kept loaded by the module, and StopCore then StopRegCore at unload.
int Bound(const Setup& s) {
  std::string enginePath = EnginePath(s, "full");
  void* engine = LoadEngine(enginePath);
  Module module(s);
  int after = 0;
  IAPKParser* parser = module.Create(&after);
  CHECK_EQ(after, 0);
  ExpectLog(s, kFullStart, __LINE__);

  IAPKParser* second = module.Create(&after);
  CHECK_EQ(after, kSentinel);  // no second attempt, nothing set
  ExpectLog(s, kFullStart, __LINE__);

  std::vector<std::string> expected = kFullStart;
  CHECK(parser->IsZipFile(Wide(s.zip).c_str()));
  for (const std::string& l : ZipSniffThroughEngine(s.zip, LastEngineFd(s))) expected.push_back(l);
  ExpectLog(s, expected, __LINE__);
  CHECK(!second->IsZipFile(Wide(s.plain).c_str()));
  int fd = LastEngineFd(s);
  expected.push_back("VfCreateFileW " + s.plain +
                     " access=0x80000000 share=0x5 security=null disposition=3 flags=0x0 "
                     "template=null -> " + std::to_string(fd));
  expected.push_back("VfReadFile " + std::to_string(fd) + " count=4 overlapped=null -> ok read=4");
  expected.push_back("VfCloseHandle " + std::to_string(fd) + " -> 0");
  ExpectLog(s, expected, __LINE__);
  CHECK(!parser->IsZipFile(Wide(s.missing).c_str()));
  expected.push_back("VfCreateFileW " + s.missing +
                     " access=0x80000000 share=0x5 security=null disposition=3 flags=0x0 "
                     "template=null -> -1");
  ExpectLog(s, expected, __LINE__);

  // The module's own reference keeps the engine once the host lets go.
  CHECK_EQ(dlclose(engine), 0);
  CHECK(StillLoaded(enginePath));
  CHECK(parser->IsZipFile(Wide(s.zip).c_str()));
  for (const std::string& l : ZipSniffThroughEngine(s.zip, LastEngineFd(s))) expected.push_back(l);
  ExpectLog(s, expected, __LINE__);

  parser->Release();
  second->Release();
  ExpectLog(s, expected, __LINE__);  // releasing parsers stops nothing
  module.Unload();
  expected.push_back("StopCore");
  expected.push_back("StopRegCore");
  ExpectLog(s, expected, __LINE__);
  CHECK(!StillLoaded(enginePath));  // the teardown released it
  return 0;
}

// An engine that the host loads after its first CreateParser is never used.
int LateEngine(const Setup& s) {
  Module module(s);
  int after = 0;
  IAPKParser* first = module.Create(&after);
  CHECK_EQ(after, kSentinel);
  std::string enginePath = EnginePath(s, "full");
  void* engine = LoadEngine(enginePath);
  IAPKParser* second = module.Create(&after);
  CHECK_EQ(after, kSentinel);
  ExpectSniffWithoutEngine(s, first);
  ExpectSniffWithoutEngine(s, second);
  first->Release();
  second->Release();
  module.Unload();
  ExpectLog(s, {}, __LINE__);
  CHECK(StillLoaded(enginePath));  // only the host's reference
  dlclose(engine);
  CHECK(!StillLoaded(enginePath));
  return 0;
}

// A binding that fails at some step: the code in errno, the calls made up to
// that step, the module's reference released, no retry, no stop at unload.
int FailedBinding(const Setup& s, const std::string& variant, int code,
                  const std::vector<std::string>& calls) {
  std::string enginePath = EnginePath(s, variant);
  void* engine = LoadEngine(enginePath);
  Module module(s);
  int after = 0;
  IAPKParser* parser = module.Create(&after);
  CHECK_EQ(after, code);
  ExpectLog(s, calls, __LINE__);
  IAPKParser* second = module.Create(&after);
  CHECK_EQ(after, kSentinel);
  ExpectLog(s, calls, __LINE__);
  ExpectSniffWithoutEngine(s, parser);

  CHECK_EQ(dlclose(engine), 0);
  CHECK(!StillLoaded(enginePath));  // the module gave its reference back
  ExpectSniffWithoutEngine(s, second);

  parser->Release();
  second->Release();
  module.Unload();
  ExpectLog(s, calls, __LINE__);
  return 0;
}

// The path the module obtains names a file that is gone: LoadLibraryW fails
// (code 2). The loader knows the engine by the relative path it was given,
// and the module asks for it by its full path.
int LoadFails(const Setup& s) {
  std::string dir = s.scratch + "/relocated";
  mkdir(dir.c_str(), 0755);
  std::string copy = dir + "/libvumo.so";
  {
    std::ifstream in(EnginePath(s, "full"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    WriteFile(copy, bytes.str());
  }
  if (chdir(dir.c_str()) != 0) {
    fprintf(stderr, "cannot enter %s\n", dir.c_str());
    return 2;
  }
  void* engine = LoadEngine("./libvumo.so");
  CHECK_EQ(unlink(copy.c_str()), 0);
  Module module(s);
  int after = 0;
  IAPKParser* parser = module.Create(&after);
  CHECK_EQ(after, 2);
  ExpectLog(s, {}, __LINE__);
  ExpectSniffWithoutEngine(s, parser);
  parser->Release();
  module.Unload();
  dlclose(engine);
  return 0;
}

// Ten threads call CreateParser at once: one binding attempt, ten parsers;
// only the thread that bound sees errno 0.
int Threads(const Setup& s) {
  void* engine = LoadEngine(EnginePath(s, "full"));
  Module module(s);
  const int kThreads = 10;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<IAPKParser*> parsers(kThreads, nullptr);
  std::vector<int> errnos(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      parsers[i] = module.Create(&errnos[i]);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : threads) t.join();

  ExpectLog(s, kFullStart, __LINE__);
  std::set<IAPKParser*> distinct(parsers.begin(), parsers.end());
  CHECK_EQ(distinct.size(), static_cast<size_t>(kThreads));
  int zero = 0, untouched = 0;
  for (int e : errnos) {
    if (e == 0) ++zero;
    if (e == kSentinel) ++untouched;
  }
  CHECK_EQ(zero, 1);
  CHECK_EQ(untouched, kThreads - 1);
  for (IAPKParser* p : parsers) p->Release();
  module.Unload();
  std::vector<std::string> expected = kFullStart;
  expected.push_back("StopCore");
  expected.push_back("StopRegCore");
  ExpectLog(s, expected, __LINE__);
  dlclose(engine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s SCENARIO MODULE ENGINE_DIR SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  std::string scenario = argv[1];
  Setup s;
  s.module = argv[2];
  s.engineDir = argv[3];
  s.scratch = argv[4];
  mkdir(s.scratch.c_str(), 0755);
  s.log = s.scratch + "/engine.log";
  unlink(s.log.c_str());
  setenv("VUMO_TEST_LOG", s.log.c_str(), 1);
  s.zip = s.scratch + "/archive.zip";
  s.plain = s.scratch + "/plain.txt";
  s.missing = s.scratch + "/missing.zip";
  WriteFile(s.zip, std::string("PK\x03\x04", 4) + "rest of an archive");
  WriteFile(s.plain, "PK\x05\x06 is not where a zip file starts");
  unlink(s.missing.c_str());

  int rc;
  if (scenario == "no-engine") {
    rc = NoEngine(s);
  } else if (scenario == "bound") {
    rc = Bound(s);
  } else if (scenario == "late-engine") {
    rc = LateEngine(s);
  } else if (scenario == "threads") {
    rc = Threads(s);
  } else if (scenario == "load-fails") {
    rc = LoadFails(s);
  } else if (scenario == "missing-name") {
    rc = FailedBinding(s, "missing-vfunlockall", 3, {});
  } else if (scenario == "missing-checkcoreversion") {
    rc = FailedBinding(s, "missing-checkcoreversion", 3, {"CoreAttach 0"});
  } else if (scenario == "coreattach-0") {
    rc = FailedBinding(s, "coreattach-0", 4, {"CoreAttach 0"});
  } else if (scenario == "checkcoreversion-0") {
    rc = FailedBinding(s, "checkcoreversion-0", 5, {"CoreAttach 0", "CheckCoreVersion"});
  } else if (scenario == "startcore-0") {
    rc = FailedBinding(s, "startcore-0", 6, {"CoreAttach 0", "CheckCoreVersion", "StartCore"});
  } else if (scenario == "startregcore-0") {
    rc = FailedBinding(s, "startregcore-0", 6, kFullStart);
  } else {
    fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  if (rc != 0) return rc;
  if (gFailures != 0) {
    fprintf(stderr, "%s: %d checks failed\n", scenario.c_str(), gFailures);
    return 1;
  }
  printf("%s: all checks passed\n", scenario.c_str());
  return 0;
}
