/*
 * Decodes a binary manifest to UTF-16 text and searches that text for the two SDK attributes of
 * the first uses-sdk element. ReadSdkVersions cuts out the element's opening tag and hands it to
 * AttributeSdk once per attribute; ReadMinSdkVersion takes the same path and drops the target. A
 * manifest that does not decode is no error to the caller: the result is 1 and source tells why.
 */
#include "signing/MinSdk.h"

#include <string>

#include "axml/BinaryXMLDecoder.h"
#include "cloud/ByteBuffer.h"

namespace signing {

namespace {

// Also the ceiling of AttributeSdk: a value above it, or one that is not a number, comes back as
// this.
constexpr int kPreviewSdk = 10000;

}  // namespace

namespace {

// The value of attribute name (e.g. u":minSdkVersion=\"") in the uses-sdk
// element's text; -1 when it is absent.
int AttributeSdk(const std::u16string& element, const std::u16string& name) {
  const size_t at = element.find(name);
  if (at == std::u16string::npos) return -1;
  const size_t begin = at + name.size();
  const size_t end = element.find(u'"', begin);
  // A value with no closing quote becomes empty here and so reads as 10000 below, not as absent.
  const std::u16string value = element.substr(begin, end == std::u16string::npos ? 0 : end - begin);
  // Decimal, or the renderer's "0x%8.8x" for a hexadecimal integer.
  uint64_t n = 0;
  size_t i = 0;
  unsigned base = 10;
  // "0x00000015" is read from index 2 in base 16 and gives 21.
  if (value.size() > 2 && value[0] == u'0' && value[1] == u'x') {
    base = 16;
    i = 2;
  }
  if (i == value.size()) return kPreviewSdk;
  for (; i < value.size(); ++i) {
    const char16_t c = value[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (digit < 0) return kPreviewSdk;
    n = n * base + static_cast<unsigned>(digit);
    // Testing after each digit keeps n small, so a long run of digits cannot overflow it.
    if (n > kPreviewSdk) return kPreviewSdk;
  }
  return static_cast<int>(n);
}

}  // namespace

int ReadSdkVersions(const uint8_t* data, size_t size, int* targetSdk, std::string* source) {
  *targetSdk = 1;
  BinaryXMLDecoder decoder;
  ByteBuffer text;
  if (!decoder.Decode(data, size, &text)) {
    *source = "the manifest does not decode";
    return 1;
  }
  // The rendered text is UTF-16; the element and attribute names are ASCII.
  std::u16string units(reinterpret_cast<const char16_t*>(text.data()), text.size() / 2);
  const size_t element = units.find(u"<uses-sdk ");
  if (element == std::u16string::npos) {
    *source = "no uses-sdk element";
    return 1;
  }
  const size_t elementEnd = units.find(u'>', element);
  // Cutting at the tag's end keeps attributes of later elements out of the search.
  const std::u16string attributes =
      units.substr(element, elementEnd == std::u16string::npos ? std::u16string::npos : elementEnd - element);
  const int minSdk = AttributeSdk(attributes, u":minSdkVersion=\"");
  const int target = AttributeSdk(attributes, u":targetSdkVersion=\"");
  *source = minSdk < 0 ? "no minSdkVersion" : "manifest";
  const int result = minSdk < 0 ? 1 : minSdk;
  *targetSdk = target < 0 ? result : target;
  return result;
}

int ReadMinSdkVersion(const uint8_t* data, size_t size, std::string* source) {
  int target = 0;
  return ReadSdkVersions(data, size, &target, source);
}

}  // namespace signing
