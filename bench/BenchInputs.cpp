#include "BenchInputs.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "common/Bytes.h"
#include "platform/win32.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace fs = std::filesystem;

namespace {

std::string& APKDir() {
  static std::string dir = APKINFO_BENCH_APK_DIR;
  return dir;
}

// The central directory's size and entry count from the end record.
void ReadDirectoryFigures(Archive* a) {
  const Bytes& b = a->bytes;
  if (b.size() < 22) return;
  for (size_t at = b.size() - 22 + 1; at-- > 0 && b.size() - at <= 65535 + 22;) {
    if (bytes::LoadLE32(b.data() + at) == 0x06054B50) {
      a->items = bytes::LoadLE16(b.data() + at + 10);
      a->cdSize = bytes::LoadLE32(b.data() + at + 12);
      return;
    }
  }
}

// Removes the generated files when the program ends.
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    std::error_code ec;
    for (const std::string& p : paths) fs::remove(p, ec);
  }
};

TempFiles& Temps() {
  static TempFiles t;
  return t;
}

std::string AssetText(uint32_t i) {
  // Text of 200 to 1,900 bytes that deflates as ordinary assets do.
  std::string s = "{\"id\": " + std::to_string(i) + ", \"values\": [";
  const uint32_t n = 20 + (i * 7919u) % 170;
  for (uint32_t k = 0; k < n; ++k) s += std::to_string((i + 1) * (k + 3) % 1000) + ", ";
  s += "0]}\n";
  return s;
}

}  // namespace

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Bytes();
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string WidePath(const std::string& utf8) {
  if (utf8.empty()) return std::u16string();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      reinterpret_cast<WCHAR*>(&out[0]), n);
  return out;
}

std::string FixturePath(const std::string& relative) {
  return std::string(APKINFO_SOURCE_DIR) + "/tests/fixtures/" + relative;
}

const std::string& APKDirectory() { return APKDir(); }
void SetAPKDirectory(const std::string& dir) { APKDir() = dir; }

std::vector<std::string> CommittedAPKNames() {
  // The APKs of expected.tsv with a record row.
  std::vector<std::string> names;
  std::ifstream in(FixturePath("real/expected.tsv"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.compare(tab + 1, 7, "record\t") != 0) continue;
    const std::string apk = line.substr(0, tab);
    if (std::find(names.begin(), names.end(), apk) == names.end()) names.push_back(apk);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const Archive& GeneratedArchive(uint32_t items) {
  static std::mutex lock;
  static std::map<uint32_t, std::unique_ptr<Archive>> made;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Archive>& slot = made[items];
  if (slot) return *slot;

  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", ReadWholeFile(FixturePath("real/manifests/sample.axml")), 8);
  for (uint32_t i = 0; i + 2 < items; ++i) {
    char name[48];
    snprintf(name, sizeof name, "assets/data/record-%05u.json", i);
    w.Add(name, AssetText(i), i % 4 == 3 ? 0 : 8);
  }
  w.Add("META-INF/RSAKEY.RSA", ReadWholeFile(FixturePath("real/sig/sample-RSAKEY.RSA")), 8);

  slot.reset(new Archive);
  Archive& a = *slot;
  a.name = "generated-" + std::to_string(items);
  a.bytes = w.Build();
  a.path = (fs::temp_directory_path() / ("apkinfo-bench-" + std::to_string(items) + "-" +
                                         std::to_string(reinterpret_cast<uintptr_t>(&a)) + ".apk"))
               .string();
  {
    std::ofstream out(a.path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
  }
  Temps().paths.push_back(a.path);
  a.widePath = WidePath(a.path);
  ReadDirectoryFigures(&a);
  return a;
}

const Archive* FileArchive(const std::string& name, const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Archive>> loaded;
  std::lock_guard<std::mutex> hold(lock);
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second.get();
  std::unique_ptr<Archive> a(new Archive);
  a->name = name;
  a->path = path;
  a->widePath = WidePath(path);
  a->bytes = ReadWholeFile(path);
  ReadDirectoryFigures(a.get());
  Archive* result = a->bytes.empty() ? nullptr : a.get();
  loaded[path] = std::move(a);
  return result;
}

}  // namespace apkinfo

