/*
 * Turns a package's binary manifest into one ordered JSON object. ReadManifestData opens the
 * archive, extracts and loads the manifest and checks its root, then hands the document to
 * ManifestData, where a ManifestView walks the elements by index, starting from the root at 0.
 * Attribute values pass through Value, which keeps their type and leaves references unresolved. An
 * absent attribute is null JSON, and each member decides whether to print that null or to leave
 * itself out.
 */
#include "api/ManifestData.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "android/Manifest.h"
#include "common/Failure.h"
#include "parser/ScanLimits.h"

namespace apkinfo {

namespace apkdata {

namespace {

// Pads to eight digits, so 0x1 gives "0x00000001"; those ten characters and the terminator fit the
// buffer.
std::string Hex8(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

// Chooses the JSON form by the attribute's type alone. A type that is not plain data becomes an
// object whose key names the kind, so a reader cannot mistake a reference for a string.
JSON Value(const XMLDocument& doc, const XMLAttribute& a) {
  switch (a.type) {
    case kValueNull: return nullptr;
    case kValueReference:
    case kValueDynamicReference: return JSON{{"reference", "@" + Hex8(a.data)}};
    case kValueAttribute: return JSON{{"attribute", "?" + Hex8(a.data)}};
    case kValueString: {
      std::u16string text;
      doc.RawString(a, &text);
      return ToUTF8(text);
    }
    case kValueFloat: {
      float f;
      static_assert(sizeof f == sizeof a.data, "a float is 32 bits");
      // The data word holds the float's bit pattern, so it is copied and not converted: 0x3f800000
      // becomes 1.0, where a cast would give 1065353216.
      memcpy(&f, &a.data, sizeof f);
      return static_cast<double>(f);
    }
    case kValueDimension: return JSON{{"dimension", Hex8(a.data)}};
    case kValueFraction: return JSON{{"fraction", Hex8(a.data)}};
    case kValueIntDec:
    // The word is read as signed, even for a value written in hex: 0xffffffff becomes -1.
    case kValueIntHex: return static_cast<int32_t>(a.data);
    // Any non-zero word counts as true, not just 1.
    case kValueBoolean: return a.data != 0;
    default: break;
  }
  // Colours take a range of types, tested here because the switch names single ones. The word is
  // printed in eight digits whichever colour type it came from.
  if (a.type >= kValueFirstColor && a.type <= kValueLastColor) {
    char text[16];
    snprintf(text, sizeof text, "#%08x", a.data);
    return JSON{{"color", text}};
  }
  // An unknown type keeps its number and raw word, so its value is still in the output.
  return JSON{{"type", a.type}, {"data", Hex8(a.data)}};
}

namespace {

// Holds a reference to the document, which must outlive the view. The package name is read at
// construction because ClassName needs it for each class resolved later.
class ManifestView {
 public:
  explicit ManifestView(const XMLDocument& doc) : doc_(doc) {
    std::u16string package;
    ReadPackageName(doc, &package);
    package_ = ToUTF8(package);
  }

  // An android attribute of e as JSON, or nothing (null JSON) when absent.
  JSON Android(const XMLElement& e, uint32_t id, const char16_t* name) const {
    const XMLAttribute* a = doc_.FindAndroidAttribute(e, id, name);
    return a == nullptr ? JSON() : Value(doc_, *a);
  }

  // A class name as Android resolves it against the package: ".A" and "A"
  // (no dot) are the package's.
  JSON ClassName(const XMLElement& e) const {
    JSON name = Android(e, kAttrName, u"name");
    // Only text can be resolved against the package: a reference stays its object and an absent
    // name stays null.
    if (!name.is_string()) return name;
    return apkdata::ClassName(package_, name.get<std::string>());
  }

  // Answers indices and not elements, because an index is what Names, IntentFilters and
  // doc_.Children need to go one level deeper.
  std::vector<size_t> Children(size_t parent, const char16_t* name) const {
    std::vector<size_t> out;
    for (size_t i : doc_.Children(parent))
      if (doc_.NameIs(doc_.Elements()[i], name)) out.push_back(i);
    return out;
  }

  // Does not check i, which must be 0 or come from a Children call on the same document.
  const XMLElement& At(size_t i) const { return doc_.Elements()[i]; }

  // An element without a name adds a null, so the list stays as long as the number of elements.
  JSON Names(size_t parent, const char16_t* element) const {
    JSON list = JSON::array();
    for (size_t i : Children(parent, element)) list.push_back(Android(At(i), kAttrName, u"name"));
    return list;
  }

  JSON IntentFilters(size_t component) const {
    JSON filters = JSON::array();
    for (size_t f : Children(component, u"intent-filter")) {
      JSON filter;
      filter["actions"] = Names(f, u"action");
      filter["categories"] = Names(f, u"category");
      JSON data = JSON::array();
      for (size_t d : Children(f, u"data")) {
        // Starts as an empty object, so a data element with none of the attributes below prints {}
        // and not null.
        JSON item = JSON::object();
        // The order of this table is the order of the printed members, as ordered_json keeps
        // insertion order.
        static const struct {
          const char* key;
          uint32_t id;
          const char16_t* name;
        } kData[] = {{"scheme", kAttrScheme, u"scheme"},
                     {"host", kAttrHost, u"host"},
                     {"port", kAttrPort, u"port"},
                     {"path", kAttrPath, u"path"},
                     {"pathPrefix", kAttrPathPrefix, u"pathPrefix"},
                     {"pathPattern", kAttrPathPattern, u"pathPattern"},
                     {"mimeType", kAttrMimeType, u"mimeType"}};
        for (const auto& k : kData) {
          JSON v = Android(At(d), k.id, k.name);
          if (!v.is_null()) item[k.key] = v;
        }
        data.push_back(item);
      }
      filter["data"] = data;
      JSON priority = Android(At(f), kAttrPriority, u"priority");
      if (!priority.is_null()) filter["priority"] = priority;
      filters.push_back(filter);
    }
    return filters;
  }

  JSON Components(size_t application) const {
    JSON list = JSON::array();
    for (size_t i : doc_.Children(application)) {
      const XMLElement& e = At(i);
      static const char16_t* const kKinds[] = {u"activity", u"activity-alias", u"service", u"receiver", u"provider"};
      const char16_t* kind = nullptr;
      for (const char16_t* k : kKinds)
        if (doc_.NameIs(e, k)) kind = k;
      // Other children of the application, such as meta-data, are not components and are passed
      // over.
      if (kind == nullptr) continue;
      JSON c;
      c["type"] = ToUTF8(kind);
      c["name"] = ClassName(e);
      const JSON exported = Android(e, kAttrExported, u"exported");
      // Printed even when null, so that a component that does not state exported can be told from
      // one that says false. The optional members below are left out instead.
      c["exported"] = exported;
      const JSON enabled = Android(e, kAttrEnabled, u"enabled");
      if (!enabled.is_null()) c["enabled"] = enabled;
      const JSON permission = Android(e, kAttrPermission, u"permission");
      if (!permission.is_null()) c["permission"] = permission;
      if (doc_.NameIs(e, u"activity-alias")) {
        const XMLAttribute* target = doc_.FindAndroidAttribute(e, kAttrTargetActivity, u"targetActivity");
        if (target != nullptr) c["targetActivity"] = Value(doc_, *target);
      }
      if (doc_.NameIs(e, u"provider")) {
        const JSON authorities = Android(e, kAttrAuthorities, u"authorities");
        if (!authorities.is_null()) c["authorities"] = authorities;
      }
      c["intentFilters"] = IntentFilters(i);
      list.push_back(c);
    }
    return list;
  }

  // Needs a document with at least a root element, which At(0) reads without a test.
  JSON Build() const {
    JSON j;
    j["package"] = package_;
    const XMLElement& root = At(0);
    std::string version;
    const XMLAttribute* code = doc_.FindAndroidAttribute(root, kAttrVersionCode, u"versionCode");
    // A version code that ReadVersionCode accepts is printed as a number. Otherwise the
    // attribute's own value is shown in its own type, and null means that the attribute is absent.
    if (ReadVersionCode(doc_, &version)) {
      j["versionCode"] = std::stoll(version);
    } else {
      j["versionCode"] = code == nullptr ? JSON() : Value(doc_, *code);
    }
    j["versionName"] = Android(root, kAttrVersionName, u"versionName");
    JSON minSDK, targetSDK, maxSDK;
    const std::vector<size_t> sdk = Children(0, u"uses-sdk");
    // Only the first uses-sdk is read. Levels it does not give stay null, and no default is filled
    // in here.
    if (!sdk.empty()) {
      minSDK = Android(At(sdk[0]), kAttrMinSDKVersion, u"minSdkVersion");
      targetSDK = Android(At(sdk[0]), kAttrTargetSDKVersion, u"targetSdkVersion");
      maxSDK = Android(At(sdk[0]), kAttrMaxSDKVersion, u"maxSdkVersion");
    }
    j["minSdkVersion"] = minSDK;
    j["targetSdkVersion"] = targetSDK;
    j["maxSdkVersion"] = maxSDK;

    JSON used = JSON::array();
    // Goes through the children once per element name, so permissions of the second kind follow
    // those of the first, whatever their order in the manifest.
    for (const char16_t* element : {u"uses-permission", u"uses-permission-sdk-23"}) {
      for (size_t i : Children(0, element)) {
        JSON p;
        p["name"] = Android(At(i), kAttrName, u"name");
        const JSON max = Android(At(i), kAttrMaxSDKVersion, u"maxSdkVersion");
        if (!max.is_null()) p["maxSdkVersion"] = max;
        used.push_back(p);
      }
    }
    j["usesPermissions"] = used;
    JSON declared = JSON::array();
    for (size_t i : Children(0, u"permission")) {
      JSON p;
      p["name"] = Android(At(i), kAttrName, u"name");
      const JSON level = Android(At(i), kAttrProtectionLevel, u"protectionLevel");
      if (!level.is_null()) p["protectionLevel"] = level;
      declared.push_back(p);
    }
    j["permissions"] = declared;

    const std::vector<size_t> apps = Children(0, u"application");
    // An absent flag reads as false, but a flag that is a reference is passed on as its object, so
    // a reader must not assume a boolean.
    JSON debuggable = false;
    if (apps.empty()) {
      j["debuggable"] = debuggable;
      j["application"] = nullptr;
      return j;
    }
    const XMLElement& app = At(apps[0]);
    const JSON flag = Android(app, kAttrDebuggable, u"debuggable");
    if (!flag.is_null()) debuggable = flag;
    j["debuggable"] = debuggable;
    JSON application;
    application["name"] = ClassName(app);
    application["label"] = Android(app, kAttrLabel, u"label");
    application["icon"] = Android(app, kAttrIcon, u"icon");
    application["components"] = Components(apps[0]);
    j["application"] = application;
    return j;
  }

 private:
  const XMLDocument& doc_;
  std::string package_;
};

}  // namespace

// With package "com.example", ".A" and "A" both give "com.example.A", while "org.other.A" is left
// alone. With an empty package "A" stays "A".
std::string ClassName(const std::string& package, const std::string& text) {
  if (!text.empty() && text[0] == '.') return package + text;
  if (text.find('.') == std::string::npos && !package.empty()) return package + "." + text;
  return text;
}

JSON ManifestData(const XMLDocument& doc) { return ManifestView(doc).Build(); }

// Each step returns at its first failure, and *out is written only after the last check has
// passed.
bool ReadManifestData(ByteSource& source, JSON* out, std::string* error, std::string* detail) {
  APKArchive archive;
  // Cleared first, so a failure without an explanation does not leave an earlier call's text
  // behind.
  detail->clear();
  if (const Status opened = archive.Open(&source); !opened.ok()) {
    *error = failure::kNotZip;
    *detail = opened.message();
    return false;
  }
  std::vector<uint8_t> manifest;
  if (const Status r = ExtractManifest(archive, scanlimits::kManifestBytes, &manifest); !r.ok()) {
    // The size limit has a failure word of its own and needs no detail; other extraction failures
    // pass on the reader's message.
    const bool tooLarge = r.code() == Status::Code::kTooLarge;
    *error = tooLarge ? failure::kManifestTooLarge : failure::kNoManifest;
    if (!tooLarge) *detail = r.message();
    return false;
  }
  XMLDocument doc;
  if (const Status loaded = doc.Load(manifest.data(), manifest.size()); !loaded.ok()) {
    *error = failure::kDamagedManifest;
    *detail = loaded.message();
    return false;
  }
  // Must precede ManifestData, which reads element 0 without asking whether there is one.
  if (ManifestRoot(doc) == nullptr) {
    *error = failure::kDamagedManifest;
    *detail = "its root element is not <manifest>";
    return false;
  }
  *out = ManifestData(doc);
  return true;
}

}  // namespace apkdata

}  // namespace apkinfo
