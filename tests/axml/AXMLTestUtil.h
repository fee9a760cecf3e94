// Helpers shared by the binary XML tests: rendering a document to its text,
// and UTF-8 spellings of UTF-16 texts for readable failures.
#ifndef APKINFO_TESTS_AXML_AXMLTESTUTIL_H
#define APKINFO_TESTS_AXML_AXMLTESTUTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "axml/BinaryXMLDecoder.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "support/AXMLWriter.h"
#include "support/Paths.h"

namespace apkinfo {

namespace axmltest {

const char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>";

struct Rendered {
  bool ok = false;
  std::u16string text;
};

inline std::u16string Units(const ByteBuffer& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(bytes::LoadLE16(b.data() + i));
  return s;
}

inline Rendered Render(const std::vector<uint8_t>& doc, Diagnostics* diag = nullptr) {
  ByteBuffer out;
  BinaryXMLDecoder decoder;
  Rendered r;
  r.ok = decoder.Decode(doc.data(), doc.size(), &out, diag);
  EXPECT_EQ(out.size() % 2, 0u) << "the text is whole UTF-16 units";
  r.text = Units(out);
  return r;
}

inline std::u16string U(const std::string& utf8) { return testpaths::Wide(utf8); }

}  // namespace axmltest

}  // namespace apkinfo

#endif
