// A split-package container over one fuzzed input (the input is the
// container's bytes). Properties: the container opens exactly when the
// archive is a container; no more APKs are read than the limit; an APK read
// has its bytes (inside the input when stored, of its declared size) and an
// APK not read has none; the base, when there is one, names no split and is
// the only APK without one; every problem and note names an APK of the
// package or none; a second APK without a split is named as a second base;
// reading an APK's bytes again gives the same fields.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "android/SplitPackage.h"

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  SplitLimits limits;
  limits.maxAPKs = 64;  // a smaller bound, reached by smaller inputs
  SplitContainer container;
  APKArchive archive;
  const bool isArchive = archive.Open(&source).ok();
  const Status opened = container.Open(&source, limits);
  FUZZ_CHECK(opened.ok() == (isArchive && IsContainer(archive)));
  if (!opened.ok()) {
    FUZZ_CHECK(!opened.message().empty());
    return 0;
  }
  const SplitPackage& p = container.Package();
  FUZZ_CHECK(p.apks.size() <= limits.maxAPKs);
  std::vector<std::string> names;
  for (size_t i = 0; i < p.apks.size(); ++i) {
    const InnerAPK& a = p.apks[i];
    names.push_back(a.name);
    ByteSource* bytes = container.APKSource(i);
    FUZZ_CHECK((bytes == nullptr) == !a.read.ok());
    if (bytes == nullptr) continue;
    FUZZ_CHECK(bytes->Size() == a.size);
    if (a.stored) FUZZ_CHECK(bytes->Data() >= data && bytes->Data() + a.size <= data + size);
    if (a.split.empty() && static_cast<int>(i) != p.base) {
      bool named = false;
      for (const SplitFinding& f : p.problems) named = named || (f.code == "split.two-bases" && f.apk == a.name);
      FUZZ_CHECK(named);
    }
    InnerAPK again;
    again.name = a.name;
    ReadInnerAPK(*bytes, limits, &again);
    FUZZ_CHECK(again.read.code() == a.read.code() && again.read.message() == a.read.message() &&
               again.package == a.package && again.split == a.split && again.versionCode == a.versionCode &&
               again.certificates == a.certificates);
  }
  if (p.base >= 0) {
    FUZZ_CHECK(static_cast<size_t>(p.base) < p.apks.size());
    FUZZ_CHECK(p.Base()->split.empty() && p.Base()->read.ok());
  }
  for (const auto* list : {&p.problems, &p.notes})
    for (const SplitFinding& f : *list) {
      FUZZ_CHECK(!f.code.empty() && !f.detail.empty());
      bool known = f.apk.empty() || f.apk == p.metadata.file;
      for (const APKEntry& e : archive.Entries()) known = known || e.name == f.apk;
      FUZZ_CHECK(known);
    }
  return 0;
}
