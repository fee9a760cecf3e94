#include "axml/ManifestFields.h"

#include <vector>

#include "axml/AnomalyLog.h"
#include "axml/BinaryXMLDecoder.h"
#include "cloud/ByteBuffer.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "platform/win32.h"

namespace {

const size_t kNotFound = static_cast<size_t>(-1);
const size_t kTextReserve = 16384;

const char16_t kVersionCodeKey[] = u"android:versionCode=\"";
const char16_t kPackageKey[] = u"package=\"";

// The rendered text: little-endian UTF-16 units in a byte buffer.
class RenderedText {
 public:
  RenderedText(const uint8_t* bytes, size_t units) : bytes_(bytes), units_(units) {}

  char16_t At(size_t i) const { return bytes::LoadLE16(bytes_ + 2 * i); }
  size_t size() const { return units_; }

  // The first unit index at or after from where key (zero-terminated) starts.
  size_t Find(const char16_t* key, size_t from) const {
    size_t n = 0;
    while (key[n] != 0) ++n;
    if (n > units_) return kNotFound;
    // Keys are short and fixed, so this stays linear in the text.
    for (size_t i = from; i <= units_ - n; ++i) {
      size_t k = 0;
      while (k < n && At(i + k) == key[k]) ++k;
      if (k == n) return i;
    }
    return kNotFound;
  }

  std::u16string Slice(size_t from, size_t to) const {
    std::u16string s;
    s.reserve(to - from);
    for (size_t i = from; i < to; ++i) s.push_back(At(i));
    return s;
  }

 private:
  const uint8_t* bytes_;
  size_t units_;
};

bool IsDecimal(const std::u16string& s) {
  size_t i = (!s.empty() && s[0] == u'-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < u'0' || s[i] > u'9') return false;
  return true;
}

}  // namespace

bool ReadManifestFields(const uint8_t* manifest, size_t size, APKInfo* record, Diagnostics* diag) {
  ByteBuffer buffer;
  buffer.reserve(kTextReserve);
  BinaryXMLDecoder decoder;
  if (!decoder.Decode(manifest, size, &buffer, diag)) return false;
  const uint16_t terminator = 0;
  if (!buffer.append(&terminator, sizeof terminator)) return false;

  AnomalyLog log(diag);
  const RenderedText text(buffer.data(), buffer.size() / 2);

  std::u16string versionCode = u"0";
  const size_t versionKey = text.Find(kVersionCodeKey, 0);
  if (versionKey != kNotFound) {
    const size_t from = versionKey + (sizeof kVersionCodeKey / sizeof kVersionCodeKey[0] - 1);
    const size_t quote = text.Find(u"\"", from);
    if (quote == kNotFound) {
      if (log.active())
        log.Report("axml.version-code-unterminated", AnomalyText("text unit %zu", versionKey),
                   "no closing quote after android:versionCode");
      return false;
    }
    versionCode = text.Slice(from, quote);
    if (log.active() && !IsDecimal(versionCode))
      log.Report("axml.version-code-not-decimal", AnomalyText("text unit %zu", from),
                 "version code \"" + AnomalyText(versionCode.data(), versionCode.size()) + "\"");
  } else if (log.active()) {
    log.Report("axml.version-code-missing", "manifest", "no android:versionCode attribute; \"0\" used");
  }

  const size_t packageKey = text.Find(kPackageKey, 0);
  if (packageKey == kNotFound) {
    if (log.active()) log.Report("axml.package-missing", "manifest", "no package=\" in the text");
    return false;
  }
  const size_t packageFrom = packageKey + (sizeof kPackageKey / sizeof kPackageKey[0] - 1);
  const size_t packageQuote = text.Find(u"\"", packageFrom);
  if (packageQuote == kNotFound) {
    if (log.active())
      log.Report("axml.package-unterminated", AnomalyText("text unit %zu", packageKey),
                 "no closing quote after package=\"");
    return false;
  }
  const std::u16string packageName = text.Slice(packageFrom, packageQuote);
  if (log.active() && 2 * packageFrom != decoder.RootPackageValueOffset()) {
    std::string detail = "package \"" + AnomalyText(packageName.data(), packageName.size()) + "\" taken from ";
    detail += decoder.RootPackageValueOffset() == BinaryXMLDecoder::kNoOffset
                  ? "elsewhere: the root element wrote no package attribute"
                  : AnomalyText("text unit %zu, not the root's package attribute at unit %zu", packageFrom,
                                decoder.RootPackageValueOffset() / 2);
    log.Report("axml.package-not-from-root", AnomalyText("text unit %zu", packageKey), detail);
  }

  std::string narrowVersion = WideToNarrow(versionCode.c_str());
  std::string narrowPackage = WideToNarrow(packageName.c_str());
  record->versionCode.swap(narrowVersion);
  record->packageName.swap(narrowPackage);
  log.Flush();
  return true;
}

std::string WideToNarrow(const char16_t* text) {
  // Sized by asking the conversion first: a fixed two bytes per unit falls
  // short for characters that take three bytes in a UTF-8 code page.
  const LPCWSTR wide = reinterpret_cast<LPCWSTR>(text);
  const int need = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return std::string();
  std::vector<char> narrow(static_cast<size_t>(need));
  const int got = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, narrow.data(), need, nullptr, nullptr);
  if (got <= 0) return std::string();
  size_t n = 0;
  while (n < static_cast<size_t>(got) && narrow[n] != 0) ++n;
  return std::string(narrow.data(), n);
}
