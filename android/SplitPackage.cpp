/*
 * Reads a set of APKs that install together, either the entries of a container archive or
 * separately given sources, and reports where they do not fit. SplitContainer::Open and
 * ReadInstallSet both pass APKs to ReadInnerAPK, which takes names, versions, split attributes and
 * certificates from the archive and classifies it by its split name. CheckSplitSet then picks the
 * base and compares the others with it, so it has to run after the APKs are read. For a container
 * CompareMetadata follows, because it needs that base. The failure of one APK is kept in its read
 * status and does not stop the rest.
 */
#include "android/SplitPackage.h"

#include <algorithm>
#include <map>
#include <set>

#include "android/BinaryXML.h"
#include "android/Manifest.h"
#include "android/SigningBlock.h"
#include "cert/CertDigest.h"
#include "common/ByteReader.h"

namespace apkinfo {

namespace {

// Resource IDs of the two flags; AttributeTrue hands them to FindAndroidAttribute together with
// the plain name.
constexpr uint32_t kAttrIsFeatureSplit = 0x0101055b;
constexpr uint32_t kAttrIsSplitRequired = 0x01010591;
// JSONReader::Value and ProtoAPKPaths call themselves for nested data, so these two bounds cap the
// stack that a deeply nested file can use.
constexpr int kMaxJSONDepth = 32;
constexpr int kMaxProtoDepth = 8;

// Changes only A to Z and does not depend on the locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsWith(std::string_view s, const char* suffix) {
  const std::string t(suffix);
  // Only the tail of s is lowered, so suffix has to be given in lower case: "Base.APK" matches
  // ".apk", but nothing would match ".APK".
  return s.size() >= t.size() && Lower(std::string(s.substr(s.size() - t.size()))) == t;
}

// A name that would leave the folder it is written to.
bool UnsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return true;
  size_t at = 0;
  // Goes through the parts between slashes and looks for one that is exactly "..": "a/../b" is
  // caught, "a..b/c" is not. min turns a missing slash into the end of the name, so the last part
  // is tested too; at then becomes size + 1 and ends the loop.
  while (at <= name.size()) {
    const size_t slash = std::min(name.find('/', at), name.size());
    if (name.compare(at, slash - at, "..") == 0 && slash - at == 2) return true;
    at = slash + 1;
  }
  return false;
}

bool IsDensity(const std::string& q) {
  static const std::set<std::string> kNames = {"ldpi",   "mdpi",    "tvdpi",    "hdpi",  "xhdpi",
                                               "xxhdpi", "xxxhdpi", "nodpi",    "anydpi"};
  if (kNames.count(q)) return true;
  // Beside the named densities, any digits in front of "dpi" count, such as "420dpi". A bare "dpi"
  // does not, as the size must exceed 3.
  return q.size() > 3 && q.compare(q.size() - 3, 3, "dpi") == 0 &&
         std::all_of(q.begin(), q.end() - 3, [](char c) { return c >= '0' && c <= '9'; });
}

bool IsABI(const std::string& q) {
  // Split names write an ABI with underscores, "arm64_v8a" for the ABI "arm64-v8a", so the list
  // has that form. The comparison is exact, letter case included.
  static const std::set<std::string> kNames = {"armeabi", "armeabi_v7a", "arm64_v8a", "x86",
                                               "x86_64",  "mips",        "mips64",    "riscv64"};
  return kNames.count(q) != 0;
}

// A language qualifier: "fr", "fil", "pt_BR", "pt-rBR", "es_419", or "b+sr+Latn".
bool IsLanguage(const std::string& q) {
  // The "b+" form is accepted by its prefix as long as something follows; its parts are not
  // examined.
  if (q.compare(0, 2, "b+") == 0) return q.size() > 2;
  // Cuts at the first underscore or hyphen, or at the end when there is none. No list of real
  // languages is consulted: two or three lower-case letters pass.
  const size_t cut = std::min(q.find_first_of("_-"), q.size());
  const std::string lang = q.substr(0, cut);
  if ((lang.size() != 2 && lang.size() != 3) ||
      !std::all_of(lang.begin(), lang.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return false;
  if (cut == q.size()) return true;
  std::string region = q.substr(cut + 1);
  // Resource folders write the region with an r in front. "pt-rBR" is cut into "pt" and "rBR",
  // loses the r, and "BR" passes as two capitals. "es_419" keeps "419", which passes as three
  // digits.
  if (region.size() == 3 && region[0] == 'r') region.erase(0, 1);
  const bool letters = region.size() == 2 && std::all_of(region.begin(), region.end(), [](char c) {
    return c >= 'A' && c <= 'Z';
  });
  const bool digits = region.size() == 3 && std::all_of(region.begin(), region.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return letters || digits;
}

// What a split serves, from its name: "config.fr" a language, "config.xxhdpi"
// a density, "config.arm64_v8a" an ABI, "<feature>.config.<q>" the same for a
// feature; any other name is a feature of its own.
void Classify(InnerAPK* apk) {
  // An empty split name is what marks a base; CheckSplitSet goes by the same test.
  if (apk->split.empty()) {
    apk->kind = SplitKind::kBase;
    return;
  }
  const std::string& s = apk->split;
  // config is 0 for a name that begins with "config.", otherwise the place of ".config.". In
  // "camera.config.xxhdpi" that is 6, and skipping the 8 characters of ".config." gives "xxhdpi"
  // from 14 on. In "config.fr" 7 characters are skipped, which leaves "fr".
  const size_t config = s.compare(0, 7, "config.") == 0 ? 0 : s.find(".config.");
  if (config == std::string::npos) {
    apk->kind = SplitKind::kFeature;
    apk->serves = s;
    return;
  }
  const std::string q = s.substr(config == 0 ? 7 : config + 8);
  apk->serves = q;
  // A qualifier that passes none of the three tests, such as "v26", is still a configuration
  // split, only of no particular kind.
  apk->kind = IsDensity(q) ? SplitKind::kDensity
              : IsABI(q)   ? SplitKind::kABI
              : IsLanguage(q) ? SplitKind::kLanguage
                              : SplitKind::kConfig;
}

std::string AttributeText(const XMLDocument& doc, const XMLElement& e, const char16_t* uri, const char16_t* name) {
  // An absent attribute and an empty one give the same empty text. For the split attribute both
  // therefore mean a base.
  const XMLAttribute* a = doc.FindAttribute(e, uri, name);
  std::u16string text;
  return a != nullptr && doc.RawString(*a, &text) ? ToUTF8(text) : std::string();
}

bool AttributeTrue(const XMLDocument& doc, const XMLElement& e, uint32_t id, const char16_t* name) {
  const XMLAttribute* a = doc.FindAndroidAttribute(e, id, name);
  int32_t v = 0;
  // An integer value decides when there is one, and any value but 0 is true. Otherwise only the
  // exact text "true" counts, and an absent attribute is false.
  if (a != nullptr && IntegerValue(doc, *a, &v)) return v != 0;
  std::u16string text;
  return a != nullptr && doc.RawString(*a, &text) && text == u"true";
}

std::vector<std::string> CommaList(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, comma - at);
    // For an item of blanks both searches give npos: the first erase empties the item, then npos +
    // 1 wraps to 0 and the second erase has nothing to remove. So "a, ,b" gives a and b.
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(item);
    at = comma + 1;
  }
  return out;
}

// The first certificates of the block's v3 signers, else its v2 signers'.
void ReadBlockCertificates(ByteSource& source, const APKArchive& archive, InnerAPK* apk) {
  // Without a block that reads, apk->certificates stays empty, and ReadInnerAPK turns to the v1
  // files. The views in signers point into this local block, so they must not be used after the
  // return.
  SigningBlock block;
  if (!ReadSigningBlock(source, archive.DirectoryOffset(), &block, kMaxScannedSigningBlock).ok()) return;
  // v2 is looked at only when v3 gave no certificate, so the list never mixes certificates of both
  // schemes.
  for (uint32_t id : {kV3SchemeId, kV2SchemeId}) {
    BlockBytes value;
    std::vector<StoredBlockSigner> signers;
    if (!block.Find(id, &value) || !ReadBlockSigners(value, id != kV2SchemeId, &signers).ok()) continue;
    for (const StoredBlockSigner& s : signers)
      if (!s.certificates.empty())
        apk->certificates.emplace_back(reinterpret_cast<const char*>(s.certificates[0].data),
                                       s.certificates[0].size);
    if (!apk->certificates.empty()) return;
  }
}

// The entry is a v1 signature file: directly in META-INF/, ending in .RSA,
// .DSA or .EC, in any ASCII letter case.
bool IsV1SignatureFile(std::string_view name) {
  auto lower = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  const std::string n = lower(std::string(name));
  // 9 is the length of "meta-inf/", and a slash from there on means a subfolder: META-INF/CERT.RSA
  // counts, META-INF/old/CERT.RSA does not.
  if (n.compare(0, 9, "meta-inf/") != 0 || n.find('/', 9) != std::string::npos) return false;
  return EndsWith(n, ".rsa") || EndsWith(n, ".dsa") || EndsWith(n, ".ec");
}

// The first certificate of each v1 signature file, in the order of their
// names (the order in the archive does not matter to Android), at most
// limits.maxV1SignatureFiles of them; a file that does not read gives none.
void ReadV1Certificates(APKArchive& archive, const SplitLimits& limits, InnerAPK* apk) {
  std::vector<std::pair<std::string, size_t>> files;
  const std::vector<APKEntry>& entries = archive.Entries();
  for (size_t i = 0; i < entries.size(); ++i)
    if (IsV1SignatureFile(entries[i].name)) files.emplace_back(entries[i].name, i);
  // unique drops only equal neighbours, so the sort has to come first. The cut to
  // maxV1SignatureFiles comes after both, so repeated names do not use up places.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              files.end());
  if (files.size() > limits.maxV1SignatureFiles) files.resize(limits.maxV1SignatureFiles);
  for (const auto& f : files) {
    std::vector<uint8_t> bytes, cert;
    if (!archive.Extract(f.second, limits.maxSignatureFile, &bytes).ok() ||
        !FirstCertificateBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), &cert))
      continue;
    apk->v1Certificates.emplace_back(cert.begin(), cert.end());
  }
}

// A small JSON reader for the containers' metadata: objects, arrays,
// strings (escapes kept as written but \" and \\), numbers and literals as
// their text; nesting bounded.
struct JSON {
  // Numbers, true and false share kText with strings, so Text gives 42 whether the file has the
  // number or the quoted string. A null is treated by Text like a missing key.
  enum Type { kNull, kText, kObject, kArray } type = kNull;
  std::string text;
  std::vector<std::pair<std::string, JSON>> members;
  std::vector<JSON> items;
  const JSON* Get(const char* key) const {
    // When a key is repeated, the first one counts. A value that is no object has no members, so
    // the result is null for it as well.
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  std::string Text(const char* key) const {
    const JSON* v = Get(key);
    return v != nullptr && v->type == kText ? v->text : std::string();
  }
};

class JSONReader {
 public:
  // Only a reference is kept, so the string must outlive the reader; a temporary passed here would
  // leave s_ dangling.
  JSONReader(const std::string& s) : s_(s) {}
  bool Read(JSON* out) {
    if (!Value(out, 0)) return false;
    Space();
    // Anything but white space after the value makes the whole document unreadable.
    return at_ == s_.size();
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  bool String(std::string* out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // An escaped slash loses its backslash too, so a\/b.apk reads as a/b.apk and can be compared
      // with an entry name. Other escapes stay as two characters or more: \n remains a backslash
      // and an n. A backslash at the very end of the text is kept, and the string then fails for
      // want of a closing quote.
      if (c == '\\' && at_ + 1 < s_.size()) {
        const char e = s_[++at_];
        if (e == '"' || e == '\\' || e == '/') out->push_back(e);
        else out->append({'\\', e});
        continue;
      }
      out->push_back(c);
    }
    return false;
  }
  bool Value(JSON* out, int depth) {
    // The outermost value has depth 0, so a value at depth 33 is refused, and the whole document
    // with it.
    if (depth > kMaxJSONDepth) return false;
    Space();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') {
      out->type = JSON::kText;
      return String(&out->text);
    }
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      out->type = object ? JSON::kObject : JSON::kArray;
      ++at_;
      Space();
      // Empty objects and arrays are finished here, since the loop below demands a member or an
      // item before it accepts the closing bracket.
      if (at_ < s_.size() && s_[at_] == (object ? '}' : ']')) {
        ++at_;
        return true;
      }
      for (;;) {
        JSON v;
        if (object) {
          std::string key;
          Space();
          if (!String(&key)) return false;
          Space();
          if (at_ >= s_.size() || s_[at_++] != ':') return false;
          if (!Value(&v, depth + 1)) return false;
          out->members.emplace_back(std::move(key), std::move(v));
        } else {
          if (!Value(&v, depth + 1)) return false;
          out->items.push_back(std::move(v));
        }
        Space();
        if (at_ >= s_.size()) return false;
        const char next = s_[at_++];
        // After a comma the loop wants another element, so "[1,]" fails: Value finds the bracket
        // where a value should start and takes no character.
        if (next == ',') continue;
        return next == (object ? '}' : ']');
      }
    }
    // A number or a literal: its text.
    const size_t start = at_;
    while (at_ < s_.size() && std::string(",]} \n\r\t").find(s_[at_]) == std::string::npos) ++at_;
    if (at_ == start) return false;
    out->text = s_.substr(start, at_ - start);
    // A quoted "null" has already left through the string branch, so only the bare word becomes
    // kNull. Other words are not checked against the JSON literals and stay as text.
    out->type = out->text == "null" ? JSON::kNull : JSON::kText;
    return true;
  }
  const std::string& s_;
  size_t at_ = 0;
};

// Every length-delimited field of a protobuf message that reads as a path
// ending in ".apk", depth first; false when the bytes are no message.
bool ProtoAPKPaths(ByteReader r, int depth, std::vector<std::string>* out) {
  while (!r.AtEnd()) {
    uint64_t key = 0;
    // A varint holds seven bits in each byte, lowest first, with the top bit set while more
    // follow. The bytes 0x96 0x01 give 0x16 + (1 << 7) = 150. Shifts run from 0 to 63, which
    // allows ten bytes; an eleventh is refused.
    for (int shift = 0;; shift += 7) {
      uint8_t b = 0;
      if (shift > 63 || !r.ReadU8(&b)) return false;
      key |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    uint64_t n = 0;
    // The low three bits of the key are the wire type; the field number above them is not used.
    // Varints, 8-byte and 4-byte values are passed over just to reach the next field, and only
    // type 2, which carries a length, is looked into.
    switch (key & 7) {
      case 0:
        for (int shift = 0;; shift += 7) {
          uint8_t b = 0;
          if (shift > 63 || !r.ReadU8(&b)) return false;
          if (!(b & 0x80)) break;
        }
        break;
      case 1:
        if (!r.Skip(8)) return false;
        break;
      case 5:
        if (!r.Skip(4)) return false;
        break;
      case 2: {
        for (int shift = 0;; shift += 7) {
          uint8_t b = 0;
          if (shift > 63 || !r.ReadU8(&b)) return false;
          n |= static_cast<uint64_t>(b & 0x7f) << shift;
          if (!(b & 0x80)) break;
        }
        ByteReader field;
        // n is compared in 64 bits before the cast to size_t, so a huge length cannot be cut down
        // to one that fits.
        if (n > r.Remaining() || !r.ReadSubReader(static_cast<size_t>(n), &field)) return false;
        const std::string text(reinterpret_cast<const char*>(field.UnsafeData()), field.Size());
        if (EndsWith(text, ".apk") && text.find('\0') == std::string::npos) {
          out->push_back(text);
        } else if (depth < kMaxProtoDepth) {
          // The wire format does not tell a string from a nested message, so a field that does not
          // parse is simply taken for something else and is no error. inner holds the paths of the
          // attempt and is added to out only when the field reads to its end.
          std::vector<std::string> inner;
          if (ProtoAPKPaths(field, depth + 1, &inner)) out->insert(out->end(), inner.begin(), inner.end());
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

void ReadMetadata(APKArchive& archive, const SplitLimits& limits, SplitPackage* p) {
  static const char* const kFiles[][2] = {{"toc.pb", "apks"}, {"manifest.json", "xapk"}, {"info.json", "apkm"}};
  // The table is in order of precedence: the first file present decides, and the others are not
  // looked at. format is set before the extraction, so it is known even when the file does not
  // read. "zip" remains when none of the three is there.
  p->format = "zip";
  for (const auto& f : kFiles) {
    const std::vector<size_t> named = archive.NamedLastFirst(f[0]);
    if (named.empty()) continue;
    p->format = f[1];
    ContainerMetadata& m = p->metadata;
    m.file = f[0];
    std::vector<uint8_t> bytes;
    if (const Status extracted = archive.Extract(named.front(), limits.maxMetadata, &bytes); !extracted.ok()) {
      m.read = extracted.Context("it cannot be extracted");
      return;
    }
    if (m.file == "toc.pb") {
      // toc.pb yields APK names only; package and versionCode stay empty, which CompareMetadata
      // takes as not given.
      if (!ProtoAPKPaths(ByteReader(bytes.data(), bytes.size()), 0, &m.apks))
        m.read = Status::Malformed("it is no protobuf message");
      return;
    }
    JSON doc;
    const std::string text(bytes.begin(), bytes.end());
    if (!JSONReader(text).Read(&doc) || doc.type != JSON::kObject) {
      m.read = Status::Malformed("it is no JSON object");
      return;
    }
    if (m.file == "manifest.json") {
      m.package = doc.Text("package_name");
      m.versionCode = doc.Text("version_code");
      // If split_apks is not an array, its items are empty and no APK is named. An item without a
      // file text is passed over.
      if (const JSON* splits = doc.Get("split_apks"))
        for (const JSON& s : splits->items) {
          const std::string file = s.Text("file");
          if (!file.empty()) m.apks.push_back(file);
        }
    } else {
      // No APK list is taken from info.json, so m.apks stays empty and CompareMetadata leaves out
      // the comparison of names.
      m.package = doc.Text("pname");
      m.versionCode = doc.Text("versioncode");
    }
    return;
  }
}

// The metadata against the APKs, which win.
void CompareMetadata(SplitPackage* p) {
  const ContainerMetadata& m = p->metadata;
  auto note = [&](const std::string& detail) { p->notes.push_back({"split.metadata-differs", "", detail}); };
  // An unreadable file gives one note and ends the comparison, because m may be half filled:
  // ProtoAPKPaths can have added paths before it failed.
  if (!m.read.ok()) {
    p->notes.push_back({"split.metadata-unreadable", m.file, m.read.message()});
    return;
  }
  const InnerAPK* base = p->Base();
  // An empty value means that the metadata did not give it, which is no difference.
  if (base != nullptr && !m.package.empty() && m.package != base->package)
    note(m.file + " names package \"" + m.package + "\", the base APK is \"" + base->package + "\"");
  if (base != nullptr && !m.versionCode.empty() && m.versionCode != base->versionCode)
    note(m.file + " names versionCode " + m.versionCode + ", the base APK has " + base->versionCode);
  if (m.apks.empty()) return;
  // The names are compared in both directions. held is filled from p->apks whatever their read
  // status, so an APK that failed to read still counts as held.
  std::set<std::string> held, named(m.apks.begin(), m.apks.end());
  for (const InnerAPK& a : p->apks) held.insert(a.name);
  for (const std::string& n : m.apks)
    if (!held.count(n)) note(m.file + " names " + n + ", which the container does not hold");
  for (const InnerAPK& a : p->apks)
    if (!named.count(a.name)) note(m.file + " does not name " + a.name);
}

}  // namespace

const char* SplitKindText(SplitKind kind) {
  switch (kind) {
    case SplitKind::kBase: return "base";
    case SplitKind::kLanguage: return "language";
    case SplitKind::kDensity: return "density";
    case SplitKind::kABI: return "abi";
    case SplitKind::kConfig: return "config";
    case SplitKind::kFeature: return "feature";
  }
  // Reached only by a value outside the enumeration, as the switch covers the named kinds.
  return "base";
}

bool IsContainer(const APKArchive& archive) {
  bool apk = false;
  for (const APKEntry& e : archive.Entries()) {
    // A manifest at the top makes the archive an APK itself, even when it carries other APKs as
    // data. It can come after an .apk entry, so the scan goes on to the end before it answers
    // true.
    if (e.name == "AndroidManifest.xml") return false;
    if (EndsWith(e.name, ".apk")) apk = true;
  }
  return apk;
}

namespace {

// Whether p may hold one more inner APK (limits.maxAPKs); when not, the
// problem naming the first one left out (holder: "container", "set").
bool RoomForAPK(SplitPackage* p, const std::string& name, const char* holder, const SplitLimits& limits) {
  // Callers ask before they add and stop at the first refusal, so a single problem stands for all
  // the APKs left out.
  if (p->apks.size() < limits.maxAPKs) return true;
  p->problems.push_back({"split.too-many-apks", name,
                         std::string("the ") + holder + " holds more than " + std::to_string(limits.maxAPKs) +
                             " APKs; this one and those after it are not read"});
  return false;
}

}  // namespace

void ReadInnerAPK(ByteSource& source, const SplitLimits& limits, InnerAPK* apk) {
  // Set before anything can fail, so an unreadable APK has it too. Each early return below leaves
  // its reason in apk->read and the later fields as they came in; users of package, split or
  // certificates must test read first.
  apk->unsafeName = UnsafeName(apk->name);
  APKArchive archive;
  if (const Status opened = archive.Open(&source); !opened.ok()) {
    apk->read = opened.Context("not a zip archive");
    return;
  }
  // Keeps the reading one level deep. SplitContainer::Open uses isContainer to add the name to its
  // notOpened list.
  if (IsContainer(archive)) {
    apk->isContainer = true;
    apk->read = Status::Unsupported("a container inside the container: not opened");
    return;
  }
  std::vector<uint8_t> xml;
  if (const Status r = ExtractManifest(archive, limits.maxManifest, &xml); !r.ok()) {
    apk->read = r.code() == Status::Code::kNotFound ? Status::NotFound("no AndroidManifest.xml")
                                                    : r.Context("AndroidManifest.xml cannot be read");
    return;
  }
  XMLDocument doc;
  const Status loaded = doc.Load(xml.data(), xml.size());
  if (!loaded.ok() || ManifestRoot(doc) == nullptr) {
    const Status why = loaded.ok() ? Status::Malformed("no <manifest>") : loaded;
    apk->read = why.Context("AndroidManifest.xml does not read");
    return;
  }
  const XMLElement& root = *ManifestRoot(doc);
  std::u16string package;
  // Both values are required because CheckSplitSet compares them with the base's. The attributes
  // read after this may be absent without failing the APK.
  if (!ReadPackageName(doc, &package) || !ReadVersionCode(doc, &apk->versionCode)) {
    apk->read = Status::Malformed("the manifest has no package name or version code Android reads");
    return;
  }
  apk->package = ToUTF8(package);
  const XMLAttribute* name = doc.FindAndroidAttribute(root, kAttrVersionName, u"versionName");
  std::u16string text;
  if (name != nullptr && doc.RawString(*name, &text)) apk->versionName = ToUTF8(text);
  // split and configForSplit carry no namespace, hence the null; the two type lists further down
  // are looked up in the android namespace.
  apk->split = AttributeText(doc, root, nullptr, u"split");
  apk->configForSplit = AttributeText(doc, root, nullptr, u"configForSplit");
  apk->isFeatureSplit = AttributeTrue(doc, root, kAttrIsFeatureSplit, u"isFeatureSplit");
  apk->isSplitRequired = AttributeTrue(doc, root, kAttrIsSplitRequired, u"isSplitRequired");
  apk->requiredSplitTypes = CommaList(AttributeText(doc, root, kAndroidNamespace, u"requiredSplitTypes"));
  apk->splitTypes = CommaList(AttributeText(doc, root, kAndroidNamespace, u"splitTypes"));
  for (size_t i : doc.Children(0))
    if (doc.NameIs(doc.Elements()[i], u"uses-sdk")) apk->hasMinSDK = true;
  apk->minSDK = MinSDKVersion(doc);
  // Classify reads apk->split, so it follows the attributes. The v1 files are read only when the
  // block gave no certificate, an order that CheckSplitSet builds on when it compares signers.
  Classify(apk);
  ReadBlockCertificates(source, archive, apk);
  if (apk->certificates.empty()) ReadV1Certificates(archive, limits, apk);
}

Status SplitContainer::Open(ByteSource* source, const SplitLimits& limits) {
  source_ = source;
  package_ = SplitPackage();
  if (Status opened = archive_.Open(source); !opened.ok()) return opened;
  if (!IsContainer(archive_)) return Status::Unsupported("not a container: it has a manifest of its own or no APK entry");
  ReadMetadata(archive_, limits, &package_);
  // The compressed entries share one budget. With 100 bytes left, an entry of 60 leaves 40, one of
  // 50 is then refused, and a later one of 30 still fits, as a refusal takes nothing off.
  uint64_t budget = limits.inflateFactor * source->Size() + limits.inflateAllowance;
  const std::vector<APKEntry>& entries = archive_.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const APKEntry& e = entries[i];
    // A name such as "x.apks" does not end in ".apk", so without this branch the test below would
    // pass over it silently.
    if (EndsWith(e.name, ".apks") || EndsWith(e.name, ".xapk") || EndsWith(e.name, ".apkm")) {
      package_.notOpened.emplace_back(e.name);
      package_.notes.push_back({"split.container-not-opened", std::string(e.name), "a container inside the container: not opened"});
      continue;
    }
    if (!EndsWith(e.name, ".apk")) continue;
    if (!RoomForAPK(&package_, std::string(e.name), "container", limits)) break;
    package_.apks.emplace_back();
    InnerAPK& apk = package_.apks.back();
    apk.name = e.name;
    apk.entry = i;
    apk.size = e.uncompressedSize;
    // Both vectors get their slot in the same pass as package_.apks, even if the entry then fails,
    // because APKSource uses one index for the APK and its source.
    inflated_.emplace_back();
    sources_.emplace_back();
    // Method 0 means stored without compression: the APK is read in place through a slice of the
    // container and takes nothing from the budget. The slice refers to source, which has to stay
    // alive as long as the slices are used.
    if (e.method == 0) {
      uint64_t data = 0;
      if (const Status located = archive_.Locate(i, UINT32_MAX, &data); !located.ok()) {
        apk.read = located.Context("the entry cannot be read");
        continue;
      }
      apk.stored = true;
      sources_.back().reset(new SliceSource(source, data, e.uncompressedSize));
    } else {
      if (e.uncompressedSize > budget) {
        apk.read = Status::TooLarge("it inflates to " + std::to_string(e.uncompressedSize) +
                                    " bytes, past what is left (" + std::to_string(budget) +
                                    " bytes) of the budget of " + std::to_string(limits.inflateFactor) +
                                    " times the container");
        continue;
      }
      // The vector lives on the heap so that its buffer stays where it is when the pointer moves
      // into inflated_ and when inflated_ itself grows. MemorySource is given the address of that
      // buffer.
      std::unique_ptr<std::vector<uint8_t>> bytes(new std::vector<uint8_t>());
      if (const Status extracted = archive_.Extract(i, e.uncompressedSize, bytes.get()); !extracted.ok()) {
        apk.read = extracted.Context("the entry cannot be extracted");
        continue;
      }
      budget -= e.uncompressedSize;
      sources_.back().reset(new MemorySource(bytes->data(), bytes->size()));
      inflated_.back() = std::move(bytes);
    }
    ReadInnerAPK(*sources_.back(), limits, &apk);
    // A container whose name ends in .apk is noticed only after it has been opened. It stays in
    // apks with a failed read, so CheckSplitSet also lists it as unreadable.
    if (apk.isContainer) package_.notOpened.push_back(apk.name);
  }
  // CheckSplitSet determines the base that CompareMetadata asks for, so the two cannot change
  // places. Their findings do not affect the result, which is Ok once the container itself has
  // been read.
  CheckSplitSet(&package_);
  CompareMetadata(&package_);
  return Status::Ok();
}

ByteSource* SplitContainer::APKSource(size_t i) {
  // An APK that did not read gives null even if its source exists, as when the entry was extracted
  // but its manifest is damaged.
  if (i >= sources_.size() || !package_.apks[i].read.ok()) return nullptr;
  return sources_[i].get();
}

SplitPackage ReadInstallSet(const std::vector<std::pair<std::string, ByteSource*>>& apks, const SplitLimits& limits) {
  SplitPackage p;
  p.format = "set";
  for (const auto& given : apks) {
    if (!RoomForAPK(&p, given.first, "set", limits)) break;
    p.apks.emplace_back();
    InnerAPK& apk = p.apks.back();
    apk.name = given.first;
    apk.size = given.second->Size();
    apk.stored = true;
    ReadInnerAPK(*given.second, limits, &apk);
    // ReadInnerAPK judges the name as an archive entry's, where a path such as "/data/base.apk"
    // counts as unsafe. The flag is cleared here, before CheckSplitSet would turn it into a note.
    apk.unsafeName = false;  // a file given by its path
  }
  CheckSplitSet(&p);
  return p;
}

void CheckSplitSet(SplitPackage* p) {
  std::vector<SplitFinding>& problems = p->problems;
  // Works in passes that each need the one before complete: find the base, collect features and
  // split types, compare the splits, then check the required types. The APKs may come in any
  // order, so a configuration split can stand before its feature.
  p->base = -1;
  for (size_t i = 0; i < p->apks.size(); ++i) {
    const InnerAPK& a = p->apks[i];
    if (a.unsafeName)
      p->notes.push_back({"split.unsafe-name", a.name, "a name that leaves the folder it would be written to"});
    if (!a.read.ok()) {
      problems.push_back({"split.unreadable", a.name, a.read.message()});
      continue;
    }
    if (!a.split.empty()) continue;
    // The first readable APK without a split name becomes the base; a further one is reported and
    // does not replace it.
    if (p->base < 0) {
      p->base = static_cast<int>(i);
    } else {
      problems.push_back({"split.two-bases", a.name, "a second base APK beside " + p->Base()->name});
    }
  }
  const InnerAPK* base = p->Base();
  // The checks below measure against the base, so without one they are left out and this problem
  // stands in their place.
  if (base == nullptr) {
    problems.push_back({"split.no-base", "", "no APK is a base: every one that reads names a split"});
    return;
  }
  std::map<std::string, std::string> seen;  // split name -> first APK
  // types starts with what the base itself provides, so a required type can be met by the base as
  // well as by a split.
  std::set<std::string> features, types(base->splitTypes.begin(), base->splitTypes.end());
  size_t splits = 0;
  for (const InnerAPK& a : p->apks) {
    if (!a.read.ok() || a.split.empty()) continue;
    ++splits;
    // Either sign is enough: the manifest's flag, or a split name that Classify took for a
    // feature.
    if (a.isFeatureSplit || a.kind == SplitKind::kFeature) features.insert(a.split);
    types.insert(a.splitTypes.begin(), a.splitTypes.end());
  }
  for (size_t i = 0; i < p->apks.size(); ++i) {
    const InnerAPK& a = p->apks[i];
    // An unreadable APK was already reported in the first pass, and its unset fields would only
    // show up here as false differences.
    if (!a.read.ok() || static_cast<int>(i) == p->base) continue;
    const std::string which = "split " + a.split;
    if (a.package != base->package)
      problems.push_back({"split.package-differs", a.name,
                          which + " is of package \"" + a.package + "\", the base of \"" + base->package + "\""});
    if (a.versionCode != base->versionCode)
      problems.push_back({"split.version-differs", a.name,
                          which + " has versionCode " + a.versionCode + ", the base " + base->versionCode});
    // The v1 certificates count only when neither APK has block certificates: the else branch is
    // reached with equal lists, and if one is empty, both are. An APK with a block signer beside
    // one with v1 files only ends in the first message.
    if (a.certificates != base->certificates)
      problems.push_back({"split.signers-differ", a.name,
                          which + (a.certificates.empty() ? " has no v2/v3 signer" : " is signed by another key") +
                              " than the base" + (base->certificates.empty() ? " (which has no v2/v3 signer)" : "")});
    else if (a.certificates.empty() && a.v1Certificates != base->v1Certificates)
      problems.push_back({"split.signers-differ", a.name,
                          which + (a.v1Certificates.empty() ? " has no v1 signer, unlike the base"
                                   : base->v1Certificates.empty()
                                       ? " has a v1 signer, the base none"
                                       : " is signed by another key than the base (v1 signature files)")});
    // emplace does not overwrite, so seen keeps the first APK of a split name. For a repeat,
    // first.second is false and first.first points at the earlier entry, whose APK the message
    // names.
    const auto first = seen.emplace(a.split, a.name);
    if (!first.second)
      problems.push_back({"split.duplicate-split", a.name, which + " again: " + first.first->second + " is one"});
    if (!a.configForSplit.empty() && !features.count(a.configForSplit))
      problems.push_back({"split.feature-missing", a.name,
                          which + " configures feature split " + a.configForSplit + ", which the set does not hold"});
  }
  // splits counts only those that read, so a set whose splits all failed is reported here as well.
  if (base->isSplitRequired && splits == 0)
    problems.push_back({"split.required-missing", base->name,
                        "the base requires its splits (android:isSplitRequired) and the set holds none"});
  for (const InnerAPK& a : p->apks) {
    if (!a.read.ok()) continue;
    // Gives one problem for each missing type: an APK that requires two types of which the set
    // provides one is reported once.
    for (const std::string& t : a.requiredSplitTypes)
      if (!types.count(t))
        problems.push_back({"split.required-missing", a.name,
                            (a.split.empty() ? std::string("the base") : "split " + a.split) +
                                " requires a split of type " + t + ", which no APK of the set provides"});
  }
}

}  // namespace apkinfo

