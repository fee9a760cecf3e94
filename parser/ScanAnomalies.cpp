#include "parser/ScanAnomalies.h"

#include <string.h>

#include <vector>

#include "common/Bytes.h"
#include "common/Text.h"
#include "parser/ItemNames.h"
#include "zip/ZipArchive.h"

namespace {

// The APK signing block ends with its size (8 bytes) and this magic, right
// in front of the central directory; it begins with the same size.
const char kSigningBlockMagic[16] = {'A', 'P', 'K', ' ', 'S', 'i', 'g', ' ',
                                     'B', 'l', 'o', 'c', 'k', ' ', '4', '2'};
constexpr uint32_t kSigningBlockFooter = 24;
// The pairs named in a report at most; a block holds a handful.
constexpr int kMaxPairs = 32;

const char* PairName(uint32_t id) {
  switch (id) {
    case 0x7109871a: return "v2";
    case 0xf05368c0: return "v3";
    case 0x1b93ad61: return "v3.1";
    case 0x42726577: return "padding";
    case 0x6dff800d: return "source stamp";
    default: return nullptr;
  }
}

// The ids of the block's pairs as text ("v2, v3"), read between begin and
// end; stops at the first pair whose length does not fit.
std::string PairList(ZipHandle* archive, uint64_t begin, uint64_t end) {
  std::string list;
  uint64_t at = begin;
  for (int n = 0; n < kMaxPairs && end - at >= 12; ++n) {
    uint8_t head[12];
    if (PeekArchiveForReport(archive, at, head, sizeof head) != sizeof head) break;
    const uint64_t length = bytes::LoadLE64(head);
    if (length < 4 || length > end - at - 8) {
      list += list.empty() ? "a malformed pair" : ", a malformed pair";
      break;
    }
    const uint32_t id = bytes::LoadLE32(head + 8);
    const char* name = PairName(id);
    if (!list.empty()) list += ", ";
    list += name != nullptr ? std::string(name) : "id " + HexText(id);
    at += 8 + length;
  }
  return list;
}

}  // namespace

void ScanAnomalies::PlaceItem(const std::string& where) {
  if (!active()) return;
  for (const Anomaly& a : item_.Items())
    if (!gathered_.Counted(a.code.c_str())) gathered_.Report(a.code, where + ", " + a.where, a.detail);
  item_.ForEachOmitted([this](const std::string& code, size_t n) { gathered_.CountOmitted(code, n); });
  item_ = Diagnostics();
}

std::string ScanAnomalies::ItemWhere(int32_t index, const WCHAR* name) const {
  if (!active()) return std::string();
  return "item " + std::to_string(index) + " '" + Utf8FromWide(WideString(name)) + "'";
}

int32_t ScanAnomalies::NameIndex::FirstOrAdd(const char16_t* name, size_t n, int32_t index) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the units
  for (size_t i = 0; i < n; ++i) hash = (hash ^ name[i]) * 1099511628211ull;
  if (2 * (firsts_.size() + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const int32_t at = slots_[slot];
    if (at < 0) {
      slots_[slot] = static_cast<int32_t>(firsts_.size());
      firsts_.push_back(First{hash, names_.size(), n, index});
      names_.append(name, n);
      return -1;
    }
    const First& f = firsts_[static_cast<size_t>(at)];
    if (f.hash == hash && f.length == n && names_.compare(f.offset, n, name, n) == 0) return f.index;
  }
}

void ScanAnomalies::NameIndex::Grow() {
  slots_.assign(slots_.empty() ? 1024 : 2 * slots_.size(), -1);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < firsts_.size(); ++i) {
    size_t slot = static_cast<size_t>(firsts_[i].hash) & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<int32_t>(i);
  }
}

void ScanAnomalies::SeeItem(int32_t index, const WCHAR* name, bool isManifest) {
  if (!active()) return;
  if (isManifest) {
    // Any letter case names the manifest, and the last such item is the one
    // read: an earlier one is what a reader that takes the first would see.
    if (firstManifest_ >= 0)
      gathered_.Report("zip.duplicate-name", ItemWhere(index, name),
                       "the manifest again (first at item " + std::to_string(firstManifest_) +
                           "); the last one is read");
    else
      firstManifest_ = index;
  } else {
    const char16_t* units = reinterpret_cast<const char16_t*>(name);
    size_t n = 0;
    while (units[n] != 0) ++n;
    const int32_t first = firstByName_.FirstOrAdd(units, n, index);
    if (first >= 0)
      gathered_.Report("zip.duplicate-name", ItemWhere(index, name),
                       "the name of item " + std::to_string(first) + " again");
  }
  if (IsMetaInfFileWithExtension(name, ".EC"))
    gathered_.Report("apk.unread-signature-file", ItemWhere(index, name),
                     "an EC signature block, which Android verifies; the scan reads only .RSA and .DSA");
}

void ScanAnomalies::SharedData(int32_t index, const WCHAR* name, int32_t first) {
  if (!active() || gathered_.Counted("zip.shared-local-header")) return;
  gathered_.Report("zip.shared-local-header", ItemWhere(index, name),
                   "the local header and data of item " + std::to_string(first) +
                       " again; read once, its outcome is reused");
}

void ScanAnomalies::ItemsPastLimit(ZipHandle* archive, int32_t limit) {
  if (!active()) return;
  ZipItemInfo count;
  if (GetItemInfo(archive, -1, &count) != 0 || count.index <= limit) return;
  gathered_.Report("zip.items-past-limit", "item " + std::to_string(limit),
                   std::to_string(count.index - limit) + " of " + std::to_string(count.index) +
                       " items lie past the " + std::to_string(limit) + "th and are never looked at");
}

void ScanAnomalies::SigningBlockWithoutV1(ZipHandle* archive) {
  if (!active()) return;
  uint64_t directory = 0;
  if (!GetDirectoryStartForReport(archive, &directory) || directory < kSigningBlockFooter + 8) return;
  uint8_t footer[kSigningBlockFooter];
  const uint64_t footerAt = directory - kSigningBlockFooter;
  if (PeekArchiveForReport(archive, footerAt, footer, sizeof footer) != sizeof footer ||
      memcmp(footer + 8, kSigningBlockMagic, sizeof kSigningBlockMagic) != 0)
    return;
  // The size counts the block's bytes after its leading size field: the
  // pairs, the second size and the magic.
  const uint64_t size = bytes::LoadLE64(footer);
  std::string where = "offset " + HexText(footerAt) + " (signing block footer)";
  std::string shape;
  if (size >= kSigningBlockFooter && size <= directory - 8) {
    const uint64_t start = directory - 8 - size;
    uint8_t lead[8];
    if (PeekArchiveForReport(archive, start, lead, sizeof lead) == sizeof lead && bytes::LoadLE64(lead) == size) {
      where = "offset " + HexText(start);
      const std::string pairs = PairList(archive, start + 8, footerAt);
      shape = "an APK signing block of " + std::to_string(size + 8) + " bytes (" +
              (pairs.empty() ? std::string("no pairs") : pairs) + ")";
    } else {
      shape = "an APK signing block whose leading size disagrees with its footer's " + std::to_string(size);
    }
  } else {
    shape = "an APK signing block footer whose size " + std::to_string(size) + " does not fit in front of it";
  }
  gathered_.Report("apk.signing-block-without-v1", where,
                   shape + " in front of the central directory, and no v1 signature file gave a record: "
                           "Android would see a signer where this scan sees none");
}

void ScanAnomalies::Finish() {
  if (!active()) return;
  for (const Anomaly& a : gathered_.Items()) sink_->Report(a.code, a.where, a.detail);
  gathered_.ForEachOmitted([this](const std::string& code, size_t n) { sink_->CountOmitted(code, n); });
  sink_->Conclude("archive");
  gathered_ = Diagnostics();
}
