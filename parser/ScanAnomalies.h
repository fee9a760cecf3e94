// The scan's own anomaly reports, about the package as a whole, and the relay
// that places the decoders' reports at the item they came from. Every
// operation does nothing when the scan has no sink, so a scan without one
// builds and reads nothing for them.
//
// Codes: zip.duplicate-name (an item name seen before; for the manifest, any
// letter case), zip.items-past-limit (items from index 10,000 on, which the
// scan never looks at), apk.unread-signature-file (a META-INF/ signature
// block the scan does not read: .EC), apk.signing-block-without-v1 (an APK
// signing block in front of the central directory while no v1 signature file
// gave a record), zip.shared-local-header (a signature item whose data is
// that of an earlier one: it is read once).
#ifndef APKINFO_PARSER_SCANANOMALIES_H
#define APKINFO_PARSER_SCANANOMALIES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "parser/ItemNameIndex.h"
#include "platform/win32.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

struct ZipHandle;

class ScanAnomalies {
 public:
  // Reports go to sink, which lists Diagnostics::kPerCode per code: the
  // rest are counted in one closing entry by Finish. null: inactive. The
  // gathered reports are capped as they are made, so a scan holds at most
  // that many per code whatever the archive repeats.
  explicit ScanAnomalies(Diagnostics* sink) : sink_(sink) {}
  ScanAnomalies(const ScanAnomalies&) = delete;
  ScanAnomalies& operator=(const ScanAnomalies&) = delete;

  bool active() const { return sink_ != nullptr; }

  // Where the subsystems report: the zip reader directly, the decoders of
  // one item through ForItem and PlaceItem. null when inactive.
  Diagnostics* Gathered() { return active() ? &gathered_ : nullptr; }
  Diagnostics* ForItem() { return active() ? &item_ : nullptr; }
  // Moves what ForItem gathered into the report, each place prefixed with
  // "item I 'name'" (ItemWhere, made only when there is a report to place).
  void PlaceItem(int32_t index, const WCHAR* name);

  // "item I 'name'" for a scanned item (UTF-8); empty when inactive.
  std::string ItemWhere(int32_t index, const WCHAR* name) const;

  // One item the walk described: repeated names and unread signature files.
  void SeeItem(int32_t index, const WCHAR* name, bool isManifest);
  // SeeItem for an item that is neither the manifest nor under META-INF/,
  // from its stored name as GetItemName gives it with a sink, when that
  // converts to itself (a plain key: ASCII, as in every ANSI code page);
  // false, nothing seen, when the name needs the reader's conversion.
  // Inline: the scan asks it for most items.
  bool SeeStoredItem(int32_t index, const ZipItemName& stored) {
    if (!active()) return true;
    // The reader's conversion takes the bytes up to the first zero, at most
    // 259 of them; bytes below 0x80 become the same units, which the index
    // keys as these bytes (the reader has hashed them as it read them).
    if (!stored.key.plain) return false;
    const bool lasting = stored.lastingKey != nullptr;
    const int32_t first = firstByName_.FirstOrAddHashed(lasting ? stored.lastingKey : stored.name,
                                                        stored.key.length, stored.key.hash, lasting, index);
    if (first >= 0) ReportRepeatedStoredName(index, stored, first);
    return true;
  }
  // A signature item whose data is that of the earlier item first (one local
  // header named by several central entries): its outcome is reused.
  void SharedData(int32_t index, const WCHAR* name, int32_t first);
  // The walk stopped at limit: reports the items the archive holds beyond it.
  void ItemsPastLimit(ZipHandle* archive, int32_t limit);
  // No v1 signature file gave a record: reports an APK signing block in
  // front of the central directory, read through the archive.
  void SigningBlockWithoutV1(ZipHandle* archive);

  // Passes every report on to the sink and closes it with one entry per
  // code that had reports left out ("N more like this not listed").
  void Finish();

 private:
  // SeeItem of a name of n units.
  void SeeNamed(int32_t index, const WCHAR* name, size_t n, bool isManifest);
  // Item index repeats the name of item first.
  void ReportRepeatedName(int32_t index, const WCHAR* name, int32_t first);
  // The same for a name SeeStoredItem took as stored.
  void ReportRepeatedStoredName(int32_t index, const ZipItemName& stored, int32_t first);

  Diagnostics* sink_;
  Diagnostics gathered_;
  Diagnostics item_;
  // The first item of each name, for repeated names.
  ItemNameIndex firstByName_;
  int32_t firstManifest_ = -1;
};

}  // namespace apkinfo

#endif
