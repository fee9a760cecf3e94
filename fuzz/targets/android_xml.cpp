// Android's structural reading of binary XML (android/BinaryXML.h) and the
// manifest fields taken from it. Properties: a refused document holds
// nothing and says why; every element's parent comes before it at one level
// up, its attributes lie in the table, and Children lists exactly the
// elements that name it; every string read back is within the pool; the
// helpers answer without reading outside the bytes (the sanitizers see to
// that), and a version code read is a decimal number. A load that keeps the
// root alone answers as the whole load and reads the same package and
// version code.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "android/BinaryXML.h"
#include "android/Manifest.h"

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XMLDocument doc;
  const Status loaded = doc.Load(data, size);
  XMLDocument root;
  const Status viewed = root.View(Span{data, size}, XMLDocument::Keep::kRoot);
  FUZZ_CHECK(viewed.code() == loaded.code() && viewed.message() == loaded.message());
  if (!loaded.ok()) {
    FUZZ_CHECK(!loaded.message().empty() && doc.Root() == nullptr && doc.Elements().empty());
    return 0;
  }
  FUZZ_CHECK(root.Elements().size() == 1);
  const std::vector<XMLElement>& elements = doc.Elements();
  FUZZ_CHECK(!elements.empty());
  size_t attributes = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const XMLElement& e = elements[i];
    if (e.parent < 0) {
      FUZZ_CHECK(e.depth == 0);
    } else {
      FUZZ_CHECK(static_cast<size_t>(e.parent) < i && elements[e.parent].depth + 1 == e.depth);
    }
    FUZZ_CHECK(e.firstAttribute == attributes);
    attributes += e.attributeCount;
    FUZZ_CHECK(e.offset < size);
    const XMLAttribute* a = doc.Attributes(e);
    for (size_t k = 0; k < e.attributeCount; ++k) {
      std::u16string text;
      if (doc.String(a[k].name, &text)) FUZZ_CHECK(text.size() <= size);
      if (doc.RawString(a[k], &text)) FUZZ_CHECK(text.size() <= size);
    }
    size_t named = 0;
    for (size_t j = i + 1; j < elements.size() && elements[j].depth > e.depth; ++j)
      named += elements[j].parent == static_cast<int32_t>(i);
    FUZZ_CHECK(doc.Children(i).size() == named);
  }
  std::u16string package, rootPackage;
  FUZZ_CHECK(ReadPackageName(doc, &package) == ReadPackageName(root, &rootPackage) &&
             package == rootPackage);
  std::string version, rootVersion;
  FUZZ_CHECK(ReadVersionCode(doc, &version) == ReadVersionCode(root, &rootVersion) &&
             version == rootVersion);
  if (ReadVersionCode(doc, &version)) {
    FUZZ_CHECK(!version.empty() && version.size() <= 11);
    for (size_t i = 0; i < version.size(); ++i)
      FUZZ_CHECK((version[i] >= '0' && version[i] <= '9') || (i == 0 && version[i] == '-'));
  }
  MinSDKVersion(doc);
  return 0;
}
