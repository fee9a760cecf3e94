#include "android/Manifest.h"

namespace apkinfo {

const XMLElement* ManifestRoot(const XMLDocument& doc) {
  const XMLElement* root = doc.Root();
  return root != nullptr && doc.NameIs(*root, u"manifest") ? root : nullptr;
}

bool ReadPackageName(const XMLDocument& doc, std::u16string* out) {
  out->clear();
  const XMLElement* root = ManifestRoot(doc);
  if (root == nullptr) return false;
  const XMLAttribute* a = doc.FindAttribute(*root, nullptr, u"package");
  return a != nullptr && doc.RawString(*a, out);
}

namespace {

bool ParseInteger(const std::u16string& text, int32_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == u'#') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0') {
    base = 8;
    ++i;
  }
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') {
      d = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      d = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      d = c - u'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xffffffffull) return false;
  }
  uint32_t bits = static_cast<uint32_t>(v);
  if (negative) bits = 0u - bits;
  *out = static_cast<int32_t>(bits);
  return true;
}

}  // namespace

bool IntegerValue(const XMLDocument& doc, const XMLAttribute& a, int32_t* out) {
  if (a.type >= kValueIntDec && a.type <= kValueLastColor) {
    *out = static_cast<int32_t>(a.data);
    return true;
  }
  if (a.type == kValueString) {
    std::u16string text;
    return doc.String(a.data, &text) && ParseInteger(text, out);
  }
  return false;
}

bool ReadVersionCode(const XMLDocument& doc, std::string* out) {
  const XMLElement* root = ManifestRoot(doc);
  if (root == nullptr) return false;
  const XMLAttribute* a = doc.FindAndroidAttribute(*root, kAttrVersionCode, u"versionCode");
  if (a == nullptr) {
    *out = "0";
    return true;
  }
  int32_t v = 0;
  if (!IntegerValue(doc, *a, &v)) return false;
  *out = std::to_string(v);
  return true;
}

int32_t MinSDKVersion(const XMLDocument& doc) {
  const XMLElement* root = ManifestRoot(doc);
  if (root == nullptr) return 1;
  for (size_t i : doc.Children(0)) {
    const XMLElement& e = doc.Elements()[i];
    if (!doc.NameIs(e, u"uses-sdk")) continue;
    const XMLAttribute* a = doc.FindAndroidAttribute(e, kAttrMinSDKVersion, u"minSdkVersion");
    if (a == nullptr) return 1;
    int32_t v = 0;
    if (IntegerValue(doc, *a, &v)) return v;
    std::u16string text;
    return doc.RawString(*a, &text) && !text.empty() ? kCodenameSDK : 1;
  }
  return 1;
}

}  // namespace apkinfo

