/*
 * Gathers what is worth knowing about one package into a PackageSummary and prints it as JSON.
 * SummarizeFile opens a path for SummarizeSource, which takes the size and digests, opens the
 * archive or borrows the caller's, hands a container to SummarizeContainer, and otherwise loads
 * the manifest. ReadManifest, ReadEntries and ReadSigning then each fill their own part, in that
 * order, with Reader resolving attributes through a resource table loaded on first need. A failure
 * that leaves nothing to summarize sets error and ends the work, while a smaller one adds a line
 * to problems. IdentityJSON and SummaryJSON only read the finished summary.
 */
#include "api/PackageSummary.h"

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "android/APKArchive.h"
#include "android/BinaryXML.h"
#include "android/Manifest.h"
#include "android/ResourceTable.h"
#include "api/JSONFormat.h"
#include "api/ManifestData.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "android/SplitPackage.h"
#include "api/SplitSummary.h"
#include "signing/APKSigning.h"
#include "signing/FileDigests.h"

namespace apkinfo {

namespace {

using JSON = nlohmann::ordered_json;

// Locales and densities a summary resolves the label and the icon for; real
// packages have at most a few hundred locales and ten densities.
constexpr size_t kMaxLocales = 1024;
constexpr size_t kMaxDensities = 64;
// One MiB, the most ExtractManifest may produce; a larger manifest ends the summary with
// kManifestTooLarge.
constexpr uint32_t kMaxManifest = 0x100000;
constexpr uint32_t kAttrRequired = 0x0101028e;
constexpr uint32_t kAttrGlEsVersion = 0x01010281;
constexpr uint32_t kAttrVersionCodeMajor = 0x01010576;

std::string Hex8(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// MD5, SHA-1 and SHA-256 of every byte of source.
bool Digests(ByteSource& source, PackageSummary& s) {
  // Collected in locals first, so the summary gets all three digests or none. SummaryJSON relies
  // on this: it tests sha256 alone and then reads md5 and sha1 too.
  std::string md5, sha1, sha256;
  if (!FileDigests(source, &md5, &sha1, &sha256)) return false;
  s.md5 = std::move(md5);
  s.sha1 = std::move(sha1);
  s.sha256 = std::move(sha256);
  return true;
}

// Indexed by the low four bits of a protection level.
const char* const kProtectionBases[] = {"normal", "dangerous", "signature", "signatureOrSystem"};
// Flags that sit above the base's four bits; the order here is the order in the text.
const struct {
  uint32_t bit;
  const char* name;
} kProtectionFlags[] = {{0x10, "privileged"},   {0x20, "development"}, {0x40, "appop"},
                        {0x80, "pre23"},        {0x100, "installer"},  {0x200, "verifier"},
                        {0x400, "preinstalled"}, {0x800, "setup"},     {0x1000, "instant"},
                        {0x2000, "runtime"},    {0x4000, "oem"},       {0x8000, "vendorPrivileged"},
                        {0x10000, "textClassifier"}};

// Example: 0x12 has base 2 and bit 0x10, giving "signature|privileged". A base beyond the table is
// printed as its number, so 0x5 gives "5", and a bit the table does not list is left out.
std::string ProtectionText(uint32_t v) {
  std::string s = (v & 0xf) < 4 ? kProtectionBases[v & 0xf] : std::to_string(v & 0xf);
  for (const auto& f : kProtectionFlags)
    if (v & f.bit) s += std::string("|") + f.name;
  return s;
}

// The package's reading: the document, the lazily read resource table and
// what each attribute resolves to.
class Reader {
 public:
  // Keeps references only, so the archive, the document and the summary must outlive the reader.
  Reader(APKArchive& archive, const XMLDocument& doc, PackageSummary& s)
      : archive_(archive), doc_(doc), s_(s) {}

  // Loads the table at most once. The attempt is marked before the work starts, so a failure is
  // remembered with its reason and not repeated for each attribute. The pointer refers to a member
  // and lasts as long as the reader.
  const ResourceTable* Table() {
    if (tried_) return loaded_ ? &table_ : nullptr;
    tried_ = true;
    std::string why = "no resources.arsc";
    // Several entries may carry this name. The loop moves on to the next one only when extraction
    // fails for a reason other than size.
    for (size_t i : archive_.NamedLastFirst("resources.arsc")) {
      std::vector<uint8_t> bytes;
      const Status r = archive_.Extract(i, kMaxResourceTable, &bytes);
      if (r.code() == Status::Code::kTooLarge) {
        // Shifting by 20 turns bytes into MiB: 0x4000000 would read as 64.
        why = "larger than " + std::to_string(kMaxResourceTable >> 20) + " MiB";
        break;
      }
      if (!r.ok()) {
        why = r.message();
        continue;
      }
      const Status loaded = table_.Load(std::move(bytes));
      loaded_ = loaded.ok();
      if (!loaded_) why = loaded.message();
      // The first entry that can be extracted decides, even when its bytes do not load as a table.
      break;
    }
    if (!loaded_) tableWhy_ = "resources.arsc: " + why;
    return loaded_ ? &table_ : nullptr;
  }

  // An attribute's text: its string, or the string a reference resolves to
  // for a device of configuration want. Nothing (and a problem named by
  // field, when given) otherwise.
  std::optional<std::string> Text(const XMLAttribute* a, const char* field,
                                  const ResConfig& want = ResConfig(),
                                  ResolvedValue* resolved = nullptr) {
    // An absent attribute is not a problem, so nothing is recorded even when field is given.
    if (a == nullptr) return std::nullopt;
    std::u16string text;
    // A literal value never needs the table, so a manifest without references does not cause it to
    // be loaded here.
    if (a->type != kValueReference && a->type != kValueDynamicReference) {
      if (doc_.RawString(*a, &text)) return ToUTF8(text);
      if (field != nullptr) Problem(std::string(field) + ": a value of type " + std::to_string(a->type) + ", not a string");
      return std::nullopt;
    }
    const ResourceTable* table = Table();
    // Table() has set tableWhy_ whenever it answers null, so the problem can name the cause.
    if (table == nullptr) {
      if (field != nullptr) Problem(std::string(field) + ": @" + Hex8(a->data) + " unresolved (" + tableWhy_ + ")");
      return std::nullopt;
    }
    ResolvedValue v;
    const Status resolvedStatus = table->ResolveValue(ResValue{a->type, a->data}, want, &v);
    if (!resolvedStatus.ok()) {
      if (field != nullptr) Problem(std::string(field) + ": " + resolvedStatus.message());
      return std::nullopt;
    }
    // Filled before the string test, so the caller learns the final id and configuration even when
    // the value is no string. When resolution fails it is left untouched.
    if (resolved != nullptr) *resolved = v;
    if (!v.IsString()) {
      if (field != nullptr)
        Problem(std::string(field) + ": @" + Hex8(a->data) + " resolves to a value of type " +
                std::to_string(v.value.type) + ", not a string");
      return std::nullopt;
    }
    return ToUTF8(v.text);
  }

  // A text already recorded is not added again, so asking for the same attribute twice gives one
  // line.
  void Problem(const std::string& text) {
    if (std::find(s_.problems.begin(), s_.problems.end(), text) == s_.problems.end()) s_.problems.push_back(text);
  }

  const XMLAttribute* Attr(const XMLElement& e, uint32_t id, const char16_t* name) const {
    return doc_.FindAndroidAttribute(e, id, name);
  }

  // Absent and not an integer look the same to the caller. A caller that has to tell them apart,
  // as for versionCode, asks Attr as well.
  std::optional<int32_t> Int(const XMLElement& e, uint32_t id, const char16_t* name) const {
    const XMLAttribute* a = Attr(e, id, name);
    int32_t v = 0;
    if (a == nullptr || !IntegerValue(doc_, *a, &v)) return std::nullopt;
    return v;
  }

  // A boolean attribute: its typed value, or fallback when absent or not a
  // boolean.
  bool Bool(const XMLElement& e, uint32_t id, const char16_t* name, bool fallback) const {
    const XMLAttribute* a = Attr(e, id, name);
    // A reference is not followed, so a flag given as one counts as fallback.
    if (a == nullptr || a->type != kValueBoolean) return fallback;
    return a->data != 0;
  }

 private:
  APKArchive& archive_;
  const XMLDocument& doc_;
  PackageSummary& s_;
  ResourceTable table_;
  std::string tableWhy_;
  // With loaded_ this tells three states apart: not tried yet, tried without success, and loaded.
  bool tried_ = false;
  bool loaded_ = false;
};

// Copies the locale fields alone. Density and the other qualifiers stay at their defaults, so the
// labels found differ by language and not by screen.
ResConfig ForLocale(const ResConfig& c) {
  ResConfig want;
  want.language = c.language;
  want.region = c.region;
  want.script = c.script;
  want.variant = c.variant;
  return want;
}

// Reads element 0 without a test, so the caller must have checked the root. With identityOnly it
// stops after the package, split, version and SDK levels.
void ReadManifest(APKArchive& archive, const XMLDocument& doc, const SummaryOptions& options,
                  PackageSummary& s) {
  Reader reader(archive, doc, s);
  // The identity needs none of the manifest's data beyond its first fields.
  const JSON m = options.identityOnly ? JSON() : apkdata::ManifestData(doc);
  std::u16string package;
  ReadPackageName(doc, &package);
  s.package = ToUTF8(package);
  std::u16string split;
  // Looked up without a namespace, unlike the android attributes. When it is absent, s.split stays
  // unset.
  const XMLAttribute* splitName = doc.FindAttribute(doc.Elements()[0], nullptr, u"split");
  if (splitName != nullptr && doc.RawString(*splitName, &split)) s.split = ToUTF8(split);
  const XMLElement& root = doc.Elements()[0];
  std::string code;
  // Success alone is not enough: without the attribute itself the version code stays unset, and no
  // problem is recorded.
  if (ReadVersionCode(doc, &code) && reader.Attr(root, kAttrVersionCode, u"versionCode") != nullptr) {
    const int64_t low = std::stoll(code);
    const std::optional<int32_t> major = reader.Int(root, kAttrVersionCodeMajor, u"versionCodeMajor");
    // The major part fills the upper 32 bits: major 1 with code 5 gives 4294967301. The low part
    // goes through uint32_t, as the sign bits of a negative code would otherwise overwrite the
    // major part.
    s.versionCode = major && *major != 0 ? (int64_t{*major} << 32) | static_cast<uint32_t>(low) : low;
  } else if (reader.Attr(root, kAttrVersionCode, u"versionCode") != nullptr) {
    reader.Problem("versionCode: not an integer");
  }
  s.versionName = reader.Text(reader.Attr(root, kAttrVersionName, u"versionName"), "versionName");

  s.minSDK = MinSDKVersion(doc);
  // The target level equals the minimum unless a uses-sdk below gives its own.
  s.targetSDK = s.minSDK;
  std::vector<size_t> application;
  for (size_t i : doc.Children(0)) {
    const XMLElement& e = doc.Elements()[i];
    // The identity needs only the SDK levels from the children, so permissions and features are
    // not resolved for it.
    if (options.identityOnly && !doc.NameIs(e, u"uses-sdk")) continue;
    if (doc.NameIs(e, u"uses-sdk")) {
      const XMLAttribute* t = reader.Attr(e, kAttrTargetSDKVersion, u"targetSdkVersion");
      int32_t v = 0;
      std::u16string text;
      if (t != nullptr && IntegerValue(doc, *t, &v)) {
        s.targetSDK = v;
      } else if (t != nullptr && doc.RawString(*t, &text) && !text.empty()) {
        s.targetSDK = kCodenameSDK;
      }
      // The first uses-sdk to give a maximum decides, whereas the target above follows the last
      // one to give a target.
      if (!s.maxSDK) s.maxSDK = reader.Int(e, kAttrMaxSDKVersion, u"maxSdkVersion");
    } else if (doc.NameIs(e, u"uses-permission") || doc.NameIs(e, u"uses-permission-sdk-23") ||
               doc.NameIs(e, u"uses-permission-sdk-m")) {
      PackageSummary::Permission p;
      const std::optional<std::string> name = reader.Text(reader.Attr(e, kAttrName, u"name"), nullptr);
      // Without a usable name there is nothing to list, so the entry is dropped; the null field
      // keeps that out of problems.
      if (!name) continue;
      p.name = *name;
      p.maxSDK = reader.Int(e, kAttrMaxSDKVersion, u"maxSdkVersion");
      // True for both spellings, uses-permission-sdk-23 and uses-permission-sdk-m.
      p.sdk23 = !doc.NameIs(e, u"uses-permission");
      s.usesPermissions.push_back(std::move(p));
    } else if (doc.NameIs(e, u"permission")) {
      PackageSummary::Declared p;
      const std::optional<std::string> name = reader.Text(reader.Attr(e, kAttrName, u"name"), nullptr);
      if (!name) continue;
      p.name = *name;
      const XMLAttribute* level = reader.Attr(e, kAttrProtectionLevel, u"protectionLevel");
      int32_t v = 0;
      // A numeric level is spelled out by ProtectionText. Anything else is taken as text, directly
      // or through a reference.
      if (level != nullptr && IntegerValue(doc, *level, &v)) {
        p.protectionLevel = ProtectionText(static_cast<uint32_t>(v));
      } else if (level != nullptr) {
        p.protectionLevel = reader.Text(level, nullptr);
      }
      s.permissions.push_back(std::move(p));
    } else if (doc.NameIs(e, u"uses-feature")) {
      PackageSummary::Feature f;
      const std::optional<std::string> name = reader.Text(reader.Attr(e, kAttrName, u"name"), nullptr);
      const std::optional<int32_t> gl = reader.Int(e, kAttrGlEsVersion, u"glEsVersion");
      // A feature may be known by its name or by an OpenGL ES version, so it is dropped only when
      // it has neither.
      if (!name && !gl) continue;
      if (name) f.name = *name;
      if (gl) f.glEsVersion = static_cast<uint32_t>(*gl);
      // A feature counts as required unless it says otherwise.
      f.required = reader.Bool(e, kAttrRequired, u"required", true);
      s.usesFeatures.push_back(std::move(f));
    } else if (doc.NameIs(e, u"application") && application.empty()) {
      // Holds at most one index: the condition above lets only the first application in.
      application.push_back(i);
    }
  }
  // Must come before the reads of m, which is null JSON for an identity and has no members to look
  // up.
  if (options.identityOnly) return;
  if (m["debuggable"].is_boolean()) s.debuggable = m["debuggable"].get<bool>();
  // Without an application the locales and densities at the end stay empty too, not just the
  // label, icon and activity.
  if (application.empty()) return;
  const XMLElement& app = doc.Elements()[application[0]];
  if (m["application"].is_object()) s.components = m["application"]["components"];

  // The label, for the default locale and each locale that gives its own.
  const XMLAttribute* label = reader.Attr(app, kAttrLabel, u"label");
  ResolvedValue resolved;
  s.label = reader.Text(label, "label", ResConfig(), &resolved);
  const ResourceTable* table = nullptr;
  // Only a label that went through the table can differ by locale. A literal one leaves resolved
  // as it was constructed, and the loop is skipped.
  if (label != nullptr && resolved.finalId != 0 && (table = reader.Table()) != nullptr) {
    std::set<std::string> tried;
    for (const ResConfig& c : table->Configs()) {
      const std::string locale = c.Locale();
      // The empty locale is the default, already in s.label. A locale comes back once for each
      // configuration that uses it, say at several densities, and is resolved only the first time.
      if (locale.empty() || !tried.insert(locale).second) continue;
      // Each locale costs a resolution over the type's configurations: a
      // table of thousands of made-up locales is read for the first ones.
      if (tried.size() > kMaxLocales) {
        // tried already holds the locale at hand, so 1024 locales are resolved and the 1025th ends
        // the loop.
        reader.Problem("label: more than " + std::to_string(kMaxLocales) + " locales; the first ones read");
        break;
      }
      ResolvedValue v;
      const std::optional<std::string> text = reader.Text(label, nullptr, ForLocale(c), &v);
      // Kept only when the value found belongs to a locale. If the table has French for other
      // strings but not for this one, asking for French falls back to the default label, which is
      // no translation.
      if (text && !v.config.Locale().empty()) s.labels[locale] = *text;
    }
  }

  // The icon: what a device of no particular density takes (medium), and
  // the path at each density of the table.
  const XMLAttribute* icon = reader.Attr(app, kAttrIcon, u"icon");
  s.icon = reader.Text(icon, "icon");
  if (icon != nullptr && s.icon && (table = reader.Table()) != nullptr) {
    // Density 0 means unspecified and counts as medium, so a default and a medium configuration
    // share one entry. The set also puts the densities in rising order.
    std::set<uint16_t> densities;
    for (const ResConfig& c : table->Configs())
      densities.insert(c.density == 0 ? kDensityMedium : c.density);
    for (uint16_t d : densities) {
      // Counts the icons found and not the densities tried, so a density that gives no path does
      // not use up the limit.
      if (s.icons.size() >= kMaxDensities) {
        reader.Problem("icon: more than " + std::to_string(kMaxDensities) + " densities; the first ones read");
        break;
      }
      ResConfig want;
      want.density = d;
      const std::optional<std::string> path = reader.Text(icon, nullptr, want);
      // Unlike a label, a fallback is kept: the entry says what a device of that density would
      // take, even when the file was made for another.
      if (path) s.icons[d] = *path;
    }
  }

  // Libraries and the launchable activity.
  for (size_t i : doc.Children(application[0])) {
    const XMLElement& e = doc.Elements()[i];
    if (doc.NameIs(e, u"uses-library")) {
      PackageSummary::Library l;
      const std::optional<std::string> name = reader.Text(reader.Attr(e, kAttrName, u"name"), nullptr);
      if (!name) continue;
      l.name = *name;
      // Like a feature, a library is required unless it says otherwise.
      l.required = reader.Bool(e, kAttrRequired, u"required", true);
      s.usesLibraries.push_back(std::move(l));
      continue;
    }
    // The first launchable activity wins. The loop still goes on after it, because libraries may
    // follow.
    if (s.launchableActivity || !(doc.NameIs(e, u"activity") || doc.NameIs(e, u"activity-alias"))) continue;
    // Only a literal false excludes the activity, as Bool takes anything but a boolean for the
    // fallback.
    if (!reader.Bool(e, kAttrEnabled, u"enabled", true)) continue;
    bool launcher = false;
    for (size_t f : doc.Children(i)) {
      if (!doc.NameIs(doc.Elements()[f], u"intent-filter")) continue;
      // Reset for each filter, because both must stand in the same one: MAIN in one filter and
      // LAUNCHER in another do not make an activity launchable.
      bool main = false, category = false;
      for (size_t k : doc.Children(f)) {
        const XMLElement& item = doc.Elements()[k];
        const std::optional<std::string> name = reader.Text(reader.Attr(item, kAttrName, u"name"), nullptr);
        if (!name) continue;
        if (doc.NameIs(item, u"action") && *name == "android.intent.action.MAIN") main = true;
        if (doc.NameIs(item, u"category") && *name == "android.intent.category.LAUNCHER") category = true;
      }
      launcher = launcher || (main && category);
    }
    if (!launcher) continue;
    const std::optional<std::string> name = reader.Text(reader.Attr(e, kAttrName, u"name"), nullptr);
    // An activity whose name cannot be read is passed over, which leaves the place to a later one.
    if (!name) continue;
    PackageSummary::Launchable a;
    // Relies on s.package having been set at the start; for an alias this is the alias's own name,
    // not its target's.
    a.name = apkdata::ClassName(s.package, *name);
    const XMLAttribute* own = reader.Attr(e, kAttrLabel, u"label");
    // The activity's own label, as aapt reports it (a launcher shows the
    // application's when the activity has none).
    a.label = reader.Text(own, nullptr);
    s.launchableActivity = std::move(a);
  }

  if (options.identityOnly) return;
  if ((table = reader.Table()) != nullptr) {
    std::set<std::string> locales;
    std::set<uint16_t> densities;
    for (const ResConfig& c : table->Configs()) {
      // The default configuration adds an empty string, so the list can hold one beside the named
      // locales.
      locales.insert(c.Locale());
      densities.insert(c.density == 0 ? kDensityMedium : c.density);
    }
    s.locales.assign(locales.begin(), locales.end());
    s.densities.assign(densities.begin(), densities.end());
  }
}

// Native code and dex files, from the entries' names.
void ReadEntries(const APKArchive& archive, PackageSummary& s) {
  // Sets, because many entries share an ABI directory and each should be listed once, in sorted
  // order.
  std::set<std::string> abis, names;
  for (const APKEntry& e : archive.Entries()) {
    if (e.name.compare(0, 4, "lib/") == 0) {
      const size_t slash = e.name.find('/', 4);
      // For "lib/arm64-v8a/libx.so" the second slash is at 13, so nine characters from 4 give
      // "arm64-v8a". "lib//x" has an empty directory name and "lib/x86/" nothing after it, so
      // neither counts.
      if (slash != std::string::npos && slash > 4 && slash + 1 < e.name.size()) abis.emplace(e.name.substr(4, slash - 4));
    } else if (e.name.compare(0, 7, "classes") == 0) {
      names.emplace(e.name);
    }
  }
  for (const std::string& abi : abis) s.nativeABIs.push_back(UTF8FromANSI(abi));
  // Counts the unbroken run that starts at classes.dex: with classes.dex, classes2.dex and
  // classes4.dex the answer is 2. Without classes.dex it is 0, whatever else is there.
  s.dexCount = names.count("classes.dex") ? 1 : 0;
  while (s.dexCount > 0 && names.count("classes" + std::to_string(s.dexCount + 1) + ".dex")) ++s.dexCount;
}

void ReadSigning(ByteSource& source, const SummaryOptions& options, PackageSummary& s) {
  SigningOptions o;
  o.verify = options.verify;
  o.threads = options.verifyThreads;
  o.minSDK = options.signingMinSDK;
  const SigningReport report = ReadAPKSigning(source, o);
  if (!report.error.empty()) {
    // The problem line is what tells a report that ended in an error from a package that simply
    // carries no signature, as the verdict word is set the same way here.
    s.problems.push_back("signing: " + report.error);
    s.verdict = "unsigned";
    return;
  }
  // A scheme is listed when it is present, even if its check failed; the verdict carries the
  // outcome.
  if (report.v1Result.status != SchemeStatus::kAbsent) s.schemes.push_back("v1");
  if (report.v2Result.status != SchemeStatus::kAbsent) s.schemes.push_back("v2");
  if (report.v3Result.status != SchemeStatus::kAbsent) s.schemes.push_back("v3");
  if (report.v31Result.status != SchemeStatus::kAbsent) s.schemes.push_back("v3.1");
  for (const CertificateSummary* c : AndroidSigners(report))
    if (c != nullptr) s.signers.push_back(c->sha256);
  s.verdict = report.verdict;
  if (report.stamp.hasCertificate) {
    s.stampSigner = report.stamp.certificate.sha256;
    // Any status other than these two leaves the stamp's verdict empty, which SummaryJSON prints
    // as null.
    if (report.stamp.check.status == SchemeStatus::kVerified) s.stampVerdict = "verified";
    if (report.stamp.check.status == SchemeStatus::kFailed) s.stampVerdict = "failed";
  }
}

}  // namespace

// A caller that has already opened or walked the archive passes that in scanned, which saves doing
// it again. The result always comes back by value, with error set when the summary could not be
// made.
PackageSummary SummarizeSource(ByteSource& source, const SummaryOptions& options, const ScannedArchive& scanned) {
  PackageSummary s;
  // Size and digests come first, so a file that turns out not to be an archive still reports them.
  s.fileSize = source.Size();
  if (options.digests && !Digests(source, s)) s.problems.push_back("digests: the file could not be read whole");
  // Declared at function level because archive below may refer to it until the end.
  APKArchive own;
  if (scanned.opened == nullptr) {
    if (const Status opened = own.Open(&source, scanned.walked); !opened.ok()) {
      s.error = failure::kNotZip;
      s.errorDetail = opened.message();
      return s;
    }
  }
  APKArchive& archive = scanned.opened != nullptr ? *scanned.opened : own;
  // Decided before a manifest is looked for, since a container's summary is made in another way.
  if (IsContainer(archive)) {
    SummarizeContainer(source, options, s);
    return s;
  }
  std::vector<uint8_t> manifest;
  if (const Status r = ExtractManifest(archive, kMaxManifest, &manifest, nullptr, scanned.manifest); !r.ok()) {
    const bool tooLarge = r.code() == Status::Code::kTooLarge;
    s.error = tooLarge ? failure::kManifestTooLarge : failure::kNoManifest;
    // Too large and not found are fully told by the error word; only other failures add the
    // reader's message.
    if (!tooLarge && r.code() != Status::Code::kNotFound) s.errorDetail = r.message();
    return s;
  }
  XMLDocument doc;
  if (const Status loaded = doc.Load(manifest.data(), manifest.size()); !loaded.ok()) {
    s.error = failure::kDamagedManifest;
    s.errorDetail = loaded.message();
    return s;
  }
  // Lets ReadManifest use the first element without a test of its own.
  if (ManifestRoot(doc) == nullptr) {
    s.error = failure::kDamagedManifest;
    s.errorDetail = "its root element is not <manifest>";
    return s;
  }
  ReadManifest(archive, doc, options, s);
  if (options.identityOnly) return s;
  ReadEntries(archive, s);
  ReadSigning(source, options, s);
  return s;
}

PackageSummary SummarizeFile(const std::string& path, const SummaryOptions& options) {
  Wide wide = WideFromPath(path);
  FileSource source(wide.c_str());
  // An empty wide path means there is no usable name, and it is reported like a file that does not
  // open.
  if (wide.empty() || !source.IsOpen()) {
    PackageSummary s;
    s.error = failure::kCannotOpen;
    return s;
  }
  return SummarizeSource(source, options);
}

namespace {

// An unset text becomes null, so the member is still printed and readers find the same keys in
// each successful summary.
JSON Optional(const std::optional<std::string>& v) { return v ? JSON(*v) : JSON(); }

}  // namespace

// Answers null JSON for a failed summary, so callers can store the result without testing error
// first.
JSON IdentityJSON(const PackageSummary& s) {
  if (!s.error.empty()) return JSON();
  JSON j;
  j["package"] = UTF8FromANSI(s.package);
  j["versionCode"] = s.versionCode ? JSON(*s.versionCode) : JSON();
  j["versionName"] = Optional(s.versionName);
  j["minSdkVersion"] = s.minSDK;
  j["targetSdkVersion"] = s.targetSDK;
  return j;
}

// Members appear in the order they are assigned here. A failed summary ends early with ok false,
// the error, the size and any digests, so readers must test ok before they look for the rest.
JSON SummaryJSON(const PackageSummary& s, const std::string* path) {
  JSON j;
  j["format"] = kInfoJSONFormat;
  if (path != nullptr) {
    j["path"] = UTF8FromANSI(*path);
  } else {
    j["path"] = nullptr;
  }
  j["ok"] = s.error.empty();
  if (!s.error.empty()) {
    j["error"] = s.error;
    if (!s.errorDetail.empty()) j["errorDetail"] = s.errorDetail;
    j["fileSize"] = s.fileSize;
    if (s.sha256) j["digests"] = JSON{{"md5", *s.md5}, {"sha1", *s.sha1}, {"sha256", *s.sha256}};
    return j;
  }
  j.update(IdentityJSON(s));
  j["split"] = Optional(s.split);
  j["maxSdkVersion"] = s.maxSDK ? JSON(*s.maxSDK) : JSON();
  j["label"] = Optional(s.label);
  JSON labels = JSON::object();
  for (const auto& l : s.labels) labels[l.first] = l.second;
  j["labels"] = labels;
  j["icon"] = Optional(s.icon);
  JSON icons = JSON::object();
  // JSON keys are text, so density 320 becomes the key "320".
  for (const auto& i : s.icons) icons[std::to_string(i.first)] = i.second;
  j["icons"] = icons;
  JSON used = JSON::array();
  for (const auto& p : s.usesPermissions) {
    JSON one{{"name", p.name}};
    // The optional members appear only when they say something: a missing sdk23 means a plain
    // uses-permission.
    if (p.maxSDK) one["maxSdkVersion"] = *p.maxSDK;
    if (p.sdk23) one["sdk23"] = true;
    used.push_back(one);
  }
  j["usesPermissions"] = used;
  JSON declared = JSON::array();
  for (const auto& p : s.permissions) {
    JSON one{{"name", p.name}};
    if (p.protectionLevel) one["protectionLevel"] = *p.protectionLevel;
    declared.push_back(one);
  }
  j["permissions"] = declared;
  JSON features = JSON::array();
  for (const auto& f : s.usesFeatures) {
    JSON one;
    // A feature known only by its OpenGL ES version has no name and prints null.
    one["name"] = f.name.empty() ? JSON() : JSON(f.name);
    one["required"] = f.required;
    // Printed in hex because the major version sits in the upper 16 bits and the minor in the
    // lower: 196610 reads as "0x00030002", version 3.2.
    if (f.glEsVersion) one["glEsVersion"] = Hex8(*f.glEsVersion);
    features.push_back(one);
  }
  j["usesFeatures"] = features;
  JSON libraries = JSON::array();
  for (const auto& l : s.usesLibraries) libraries.push_back(JSON{{"name", l.name}, {"required", l.required}});
  j["usesLibraries"] = libraries;
  if (s.launchableActivity) {
    j["launchableActivity"] = JSON{{"name", s.launchableActivity->name}, {"label", Optional(s.launchableActivity->label)}};
  } else {
    j["launchableActivity"] = nullptr;
  }
  j["debuggable"] = s.debuggable;
  j["nativeAbis"] = s.nativeABIs;
  j["dexCount"] = s.dexCount;
  j["locales"] = s.locales;
  j["densities"] = s.densities;
  j["signing"] = JSON{{"schemes", s.schemes}, {"signers", s.signers}, {"verdict", s.verdict}};
  // A package without a source stamp certificate gets neither member, so a null stampVerdict means
  // a stamp that is present but neither verified nor failed.
  if (!s.stampSigner.empty()) {
    j["signing"]["stampSigner"] = s.stampSigner;
    j["signing"]["stampVerdict"] = s.stampVerdict.empty() ? JSON() : JSON(s.stampVerdict);
  }
  if (s.splitPackage) j["splitPackage"] = SplitPackageJSON(*s.splitPackage);
  j["fileSize"] = s.fileSize;
  if (s.sha256) j["digests"] = JSON{{"md5", *s.md5}, {"sha1", *s.sha1}, {"sha256", *s.sha256}};
  j["components"] = s.components;
  j["problems"] = s.problems;
  return j;
}

}  // namespace apkinfo
