#include "axml/ManifestFields.h"

#include <vector>

#include "axml/AnomalyLog.h"
#include "axml/BinaryXMLDecoder.h"
#include "common/AnomalyCodes.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "common/Text.h"
#include "platform/win32.h"

namespace apkinfo {

namespace {

const char16_t kVersionCodeKey[] = u"android:versionCode=\"";
const char16_t kPackageKey[] = u"package=\"";

// One key searched for in the text as it is rendered: the first place where
// the key occurs, then the units up to the next double quote. A
// Knuth-Morris-Pratt matcher, so each unit is looked at a bounded number of
// times whatever the text, and nothing of the text is kept but the value.
class KeyScan {
 public:
  enum State { kSearching, kInValue, kDone, kTooLong };

  explicit KeyScan(const char16_t* key) : key_(key) {
    while (key_[n_] != 0) ++n_;
    // fail_[i]: the longest proper border of the first i + 1 key units.
    fail_[0] = 0;
    for (size_t i = 1, k = 0; i < n_; ++i) {
      while (k > 0 && key_[i] != key_[k]) k = fail_[k - 1];
      if (key_[i] == key_[k]) ++k;
      fail_[i] = k;
    }
  }

  // Unit number at of the text.
  void Take(char16_t u, size_t at) {
    switch (state_) {
      case kSearching:
        while (matched_ > 0 && u != key_[matched_]) matched_ = fail_[matched_ - 1];
        if (u == key_[matched_]) ++matched_;
        if (matched_ == n_) {
          state_ = kInValue;
          keyAt_ = at + 1 - n_;
        }
        return;
      case kInValue:
        if (u == u'"') {
          state_ = kDone;
        } else if (value_.size() >= kMaxFieldUnits) {
          state_ = kTooLong;
          value_.clear();
        } else {
          value_.push_back(u);
        }
        return;
      case kDone:
      case kTooLong:
        return;
    }
  }

  State state() const { return state_; }
  bool Settled() const { return state_ == kDone || state_ == kTooLong; }
  size_t KeyAt() const { return keyAt_; }
  size_t ValueAt() const { return keyAt_ + n_; }
  const std::u16string& Value() const { return value_; }

 private:
  static constexpr size_t kMaxKey = 32;
  const char16_t* key_;
  size_t n_ = 0;
  size_t fail_[kMaxKey] = {};
  State state_ = kSearching;
  size_t matched_ = 0;
  size_t keyAt_ = 0;
  std::u16string value_;
};

// Both searches over one rendering; satisfied once both values have ended.
class FieldSearch : public TextConsumer {
 public:
  bool Append(const char16_t* units, size_t n) override {
    // Once both values have ended nothing further can change them; the text
    // still arrives when a report wants the whole walk.
    if (Satisfied()) return true;
    for (size_t i = 0; i < n; ++i, ++units_) {
      version.Take(units[i], units_);
      package.Take(units[i], units_);
    }
    return true;
  }
  bool Satisfied() const override { return version.Settled() && package.Settled(); }

  KeyScan version{kVersionCodeKey};
  KeyScan package{kPackageKey};

 private:
  size_t units_ = 0;
};

bool IsDecimal(const std::u16string& s) {
  size_t i = (!s.empty() && s[0] == u'-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < u'0' || s[i] > u'9') return false;
  return true;
}

// The version code the search found into versionCode, which is left as it
// is (the caller's "0") when the attribute is absent. False when the value
// has no closing quote or is too long.
bool TakeVersionCode(const KeyScan& scan, AnomalyLog& log, std::u16string* versionCode) {
  switch (scan.state()) {
    case KeyScan::kSearching:
      if (log.active()) log.Report(anomaly::kAxmlVersionCodeMissing, "manifest", "no android:versionCode attribute; \"0\" used");
      return true;
    case KeyScan::kInValue:
      if (log.active())
        log.Report(anomaly::kAxmlVersionCodeUnterminated, AnomalyText("text unit %zu", scan.KeyAt()),
                   "no closing quote after android:versionCode");
      return false;
    case KeyScan::kTooLong:
      if (log.active())
        log.Report(anomaly::kAxmlFieldTooLong, AnomalyText("text unit %zu", scan.ValueAt()),
                   AnomalyText("version code longer than %zu units", kMaxFieldUnits));
      return false;
    case KeyScan::kDone:
      *versionCode = scan.Value();
      if (log.active() && !IsDecimal(*versionCode))
        log.Report(anomaly::kAxmlVersionCodeNotDecimal, AnomalyText("text unit %zu", scan.ValueAt()),
                   "version code \"" + AnomalyText(versionCode->data(), versionCode->size()) + "\"");
      return true;
  }
  return false;
}

// Whether the search found a whole package value; every other state fails.
bool FoundPackageName(const KeyScan& scan, AnomalyLog& log) {
  switch (scan.state()) {
    case KeyScan::kSearching:
      if (log.active()) log.Report(anomaly::kAxmlPackageMissing, "manifest", "no package=\" in the text");
      return false;
    case KeyScan::kInValue:
      if (log.active())
        log.Report(anomaly::kAxmlPackageUnterminated, AnomalyText("text unit %zu", scan.KeyAt()),
                   "no closing quote after package=\"");
      return false;
    case KeyScan::kTooLong:
      if (log.active())
        log.Report(anomaly::kAxmlFieldTooLong, AnomalyText("text unit %zu", scan.ValueAt()),
                   AnomalyText("package name longer than %zu units", kMaxFieldUnits));
      return false;
    case KeyScan::kDone:
      return true;
  }
  return false;
}

// The first package=" of the text is taken, wherever it stands; a report
// says so when it is not the root element's package attribute.
void ReportPackagePlace(const KeyScan& scan, const BinaryXMLDecoder& decoder, AnomalyLog& log) {
  const size_t packageFrom = scan.ValueAt();
  if (2 * packageFrom == decoder.RootPackageValueOffset()) return;
  const std::u16string& packageName = scan.Value();
  std::string detail = "package \"" + AnomalyText(packageName.data(), packageName.size()) + "\" taken from ";
  detail += decoder.RootPackageValueOffset() == BinaryXMLDecoder::kNoOffset
                ? "elsewhere: the root element wrote no package attribute"
                : AnomalyText("text unit %zu, not the root's package attribute at unit %zu", packageFrom,
                              decoder.RootPackageValueOffset() / 2);
  log.Report(anomaly::kAxmlPackageNotFromRoot, AnomalyText("text unit %zu", scan.KeyAt()), detail);
}

}  // namespace

bool ReadManifestFields(const uint8_t* manifest, size_t size, APKInfo* record, Diagnostics* diag) {
  FieldSearch search;
  BinaryXMLDecoder decoder;
  if (!decoder.Decode(manifest, size, &search, diag)) return false;

  AnomalyLog log(diag);
  std::u16string versionCode = u"0";
  if (!TakeVersionCode(search.version, log, &versionCode) || !FoundPackageName(search.package, log)) return false;
  if (log.active()) ReportPackagePlace(search.package, decoder, log);

  std::string narrowVersion = WideToNarrow(versionCode.c_str());
  std::string narrowPackage = WideToNarrow(search.package.Value().c_str());
  record->versionCode.swap(narrowVersion);
  record->packageName.swap(narrowPackage);
  log.Flush();
  return true;
}

}  // namespace apkinfo
