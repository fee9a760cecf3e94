// The binary XML decoder and the manifest fields over one fuzzed document.
// Properties: the rendering and the fields are the same with and without an
// anomaly sink; the fields are what the first "android:versionCode=\"" and
// "package=\"" of the whole rendering give; a failure leaves the record as
// it was.
#include <string.h>

#include <string>

#include "FuzzSupport.h"
#include "axml/BinaryXMLDecoder.h"
#include "axml/ManifestFields.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "common/Text.h"
#include "common/APKInfo.h"

namespace apkinfo {

namespace {

std::u16string Units(const ByteBuffer& text) {
  std::u16string s;
  for (size_t i = 0; i + 1 < text.size(); i += 2) s.push_back(bytes::LoadLE16(text.data() + i));
  return s;
}

// The fields as a search of the whole rendered text finds them, within the
// bound on a value's length.
bool ReferenceFields(const std::u16string& text, std::string* versionCode, std::string* packageName) {
  std::u16string version = u"0";
  const size_t v = text.find(u"android:versionCode=\"");
  if (v != std::u16string::npos) {
    const size_t from = v + 21;
    const size_t quote = text.find(u'"', from);
    if (quote == std::u16string::npos) return false;
    version = text.substr(from, quote - from);
    if (version.size() > kMaxFieldUnits) return false;
  }
  const size_t p = text.find(u"package=\"");
  if (p == std::u16string::npos) return false;
  const size_t from = p + 9;
  const size_t quote = text.find(u'"', from);
  if (quote == std::u16string::npos) return false;
  const std::u16string package = text.substr(from, quote - from);
  if (package.size() > kMaxFieldUnits) return false;
  *versionCode = WideToNarrow(version.c_str());
  *packageName = WideToNarrow(package.c_str());
  return true;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteBuffer plain;
  BinaryXMLDecoder decoder;
  const bool decoded = decoder.Decode(data, size, &plain);
  FUZZ_CHECK(plain.size() % 2 == 0);

  ByteBuffer reported;
  Diagnostics decodeDiag;
  BinaryXMLDecoder reporting;
  FUZZ_CHECK(reporting.Decode(data, size, &reported, &decodeDiag) == decoded);
  FUZZ_CHECK(reported.size() == plain.size());
  FUZZ_CHECK(plain.size() == 0 || memcmp(reported.data(), plain.data(), plain.size()) == 0);

  APKInfo quiet;
  quiet.packageName = "before";
  quiet.versionCode = "before";
  const bool found = ReadManifestFields(data, size, &quiet);

  APKInfo loud = APKInfo();
  loud.packageName = "before";
  loud.versionCode = "before";
  Diagnostics fieldDiag;
  FUZZ_CHECK(ReadManifestFields(data, size, &loud, &fieldDiag) == found);
  FUZZ_CHECK(loud.packageName == quiet.packageName && loud.versionCode == quiet.versionCode);

  std::string version, package;
  const bool expected = decoded && ReferenceFields(Units(plain), &version, &package);
  FUZZ_CHECK(found == expected);
  if (found) {
    FUZZ_CHECK(quiet.versionCode == version);
    FUZZ_CHECK(quiet.packageName == package);
  } else {
    FUZZ_CHECK(quiet.packageName == "before" && quiet.versionCode == "before");
  }
  return 0;
}
