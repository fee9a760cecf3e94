// The anomaly codes: the one table of them. The readings report with the
// constants below (anomaly::kZipBytesBeforeArchive is "zip.bytes-before-archive"),
// the tests check every code against it, and the code list of docs/anomalies.md
// is made from it (scripts/anomaly-codes writes it; a test fails when the page
// and the table part). A new code is a new row here, with its meaning.
#ifndef APKINFO_COMMON_ANOMALYCODES_H
#define APKINFO_COMMON_ANOMALYCODES_H

#include <stddef.h>

// APKINFO_ANOMALY_CODES(X): X(constant, code, meaning) for every code, in the
// order of the page.
#define APKINFO_ANOMALY_CODES(X) \
  X(kZipBytesBeforeArchive, "zip.bytes-before-archive", "bytes in front of the archive proper (the directory's offsets are off by that many): a stub or a file hidden in front") \
  X(kZipCommentLengthMismatch, "zip.comment-length-mismatch", "the end record's comment length disagrees with the bytes after the record") \
  X(kZipExtraEndSignature, "zip.extra-end-signature", "another end record signature in the searched tail besides the one used (the one nearest the end): a record hidden behind a comment, or one in item data") \
  X(kZipEndRecordMissing, "zip.end-record-missing", "no end record in the last 65,535 bytes: not an archive") \
  X(kZipEntryCountMismatch, "zip.entry-count-mismatch", "the end record's two entry counts differ (the archive does not open), or the directory's size holds more entries than counted (those are never described), or ends cleanly with fewer") \
  X(kZipDiskNumberNonzero, "zip.disk-number-nonzero", "a disk number of the end record is not 0 (the archive does not open)") \
  X(kZipDirectoryPastEndRecord, "zip.directory-past-end-record", "the directory's offset and size run past the end record (the archive does not open)") \
  X(kZipCentralEntryUnreadable, "zip.central-entry-unreadable", "a central entry without its signature or cut short: the walk stops there for good") \
  X(kZipLocalHeaderMismatch, "zip.local-header-mismatch", "a local header disagrees with its central entry; the detail names the field (signature, method, CRC-32, a size, the name length: the item is skipped as damaged; the name bytes: the item is read under its central name)") \
  X(kZipLocalHeaderUnreadable, "zip.local-header-unreadable", "a read of a local header failed") \
  X(kZipLocalExtraUnreadable, "zip.local-extra-unreadable", "the local extra field runs past the data: the walk stops") \
  X(kZipUnsupportedMethod, "zip.unsupported-method", "a compression method other than 0 (stored) and 8 (deflate)") \
  X(kZipEncrypted, "zip.encrypted", "general purpose flag bit 0 (encryption) is set; nothing is decrypted") \
  X(kZipBadExtendedTimestamp, "zip.bad-extended-timestamp", "the local extra field is malformed where the extended timestamp is parsed: the item is skipped as damaged") \
  X(kZipDataShort, "zip.data-short", "an extracted item (the manifest, a signature file) produces fewer bytes than its declared size: stored data or the deflate stream ends, or the compressed data runs out; the rest of its buffer is zero") \
  X(kZipDataLong, "zip.data-long", "an extracted item's data goes on past its declared size: stored data longer than declared, or a deflate stream that has not ended (what lies beyond is never used)") \
  X(kZipInflateError, "zip.inflate-error", "an extracted item's deflate data is damaged; the bytes before the damage are used") \
  X(kZipCrcMismatch, "zip.crc-mismatch", "an extracted item's CRC-32, computed for the report only, differs from the stored one; the bytes are used as they are") \
  X(kZipDuplicateName, "zip.duplicate-name", "an item name seen before; for the manifest, the name in any letter case (the last such item is the one read)") \
  X(kZipSharedLocalHeader, "zip.shared-local-header", "a signature file's central entry names the local header and data of an earlier one (entries that overlap): they are extracted and digested once, and the outcome serves every entry that names them") \
  X(kZipItemsPastLimit, "zip.items-past-limit", "the archive holds items from index 10,000 on, which the scan never looks at") \
  X(kAxmlBadDocumentHeader, "axml.bad-document-header", "the manifest is shorter than 8 bytes or its first chunk is not an XML document: the fields are not read") \
  X(kAxmlHeaderSize, "axml.header-size", "a header of unusual size: the document's not 8 (the fields are not read), the string pool's not 28, the resource map's not 8, a node's not 16") \
  X(kAxmlDocumentSize, "axml.document-size", "the document's size field is not the manifest's size") \
  X(kAxmlBadStringPool, "axml.bad-string-pool", "the string pool cannot be read (the fields are not read)") \
  X(kAxmlUtf8Pool, "axml.utf8-pool", "the pool carries the UTF-8 flag; its strings are read as UTF-16 all the same") \
  X(kAxmlPoolSizeOutside, "axml.pool-size-outside", "the pool's size points outside the document; the body is read from right after the offset table") \
  X(kAxmlNoBody, "axml.no-body", "nothing that could be a node after the string pool (the fields are not read)") \
  X(kAxmlBadResourceMap, "axml.bad-resource-map", "the resource-identifier map runs past the end (the fields are not read)") \
  X(kAxmlTrailingBytes, "axml.trailing-bytes", "1 to 7 bytes after the last node") \
  X(kAxmlUnknownChunk, "axml.unknown-chunk", "a chunk type outside the five node types in the body") \
  X(kAxmlWalkStopped, "axml.walk-stopped", "the walk had no way forward and ended with the text written so far") \
  X(kAxmlNodeTruncated, "axml.node-truncated", "a node's fixed part does not fit in the bytes left") \
  X(kAxmlNamespaceRebinding, "axml.namespace-rebinding", "a start of namespace rebinding a bound prefix or URI, which is ignored") \
  X(kAxmlAttributeLayout, "axml.attribute-layout", "an element's attributeStart or attributeSize is not 20; records are read as 20 bytes from 20") \
  X(kAxmlAttributeTruncated, "axml.attribute-truncated", "an element's attributes run past the end") \
  X(kAxmlUnboundNamespace, "axml.unbound-namespace", "an attribute's namespace has no prefix; it is written with an empty one") \
  X(kAxmlFragmentDropped, "axml.fragment-dropped", "a text fragment longer than 1023 units, left out of the rendered text") \
  X(kAxmlStringIndexOutOfRange, "axml.string-index-out-of-range", "a string index at or beyond the pool's count (read as empty text)") \
  X(kAxmlStringOffsetOutOfRange, "axml.string-offset-out-of-range", "a string that starts or runs outside the document (read as empty text)") \
  X(kAxmlVersionCodeUnterminated, "axml.version-code-unterminated", "`android:versionCode=\"` with no closing quote after it (the fields are not read)") \
  X(kAxmlVersionCodeNotDecimal, "axml.version-code-not-decimal", "the version code taken is not a decimal integer (a hexadecimal one, a string)") \
  X(kAxmlVersionCodeMissing, "axml.version-code-missing", "no version code attribute; \"0\" is used") \
  X(kAxmlPackageMissing, "axml.package-missing", "no `package=\"` in the rendered text (the fields are not read)") \
  X(kAxmlPackageUnterminated, "axml.package-unterminated", "`package=\"` with no closing quote after it (the fields are not read)") \
  X(kAxmlPackageNotFromRoot, "axml.package-not-from-root", "the package name came from somewhere other than the root element's own `package` attribute (another name or value that ends in `package=\"`)") \
  X(kAxmlFieldTooLong, "axml.field-too-long", "a version code or package value longer than 65,535 units (the fields are not read)") \
  X(kCertIndefiniteLength, "cert.indefinite-length", "an indefinite length (0x80): the file does not load") \
  X(kCertLengthTooLarge, "cert.length-too-large", "a length beyond 32 bits: the file does not load") \
  X(kCertTruncated, "cert.truncated", "the file ends inside an element: it does not load") \
  X(kCertTooDeep, "cert.too-deep", "nesting beyond 64 levels: the file does not load") \
  X(kCertNonMinimalLength, "cert.non-minimal-length", "a length in more octets than needed (DER forbids it)") \
  X(kCertContentPastEnd, "cert.content-past-end", "a primitive's contents run past the end; the bytes after its length are read as the next element") \
  X(kCertChildPastParentEnd, "cert.child-past-parent-end", "an element ending past its parent's contents") \
  X(kCertHighTagNumber, "cert.high-tag-number", "an identifier of the high-tag-number form, read as tag number 31") \
  X(kCertTrailingBytes, "cert.trailing-bytes", "bytes after the outermost element (the ContentInfo)") \
  X(kCertNoDigest, "cert.no-digest", "the signature file yields no digest; the detail says why (no tree, not signedData, a SignedData field that does not fit, no certificate)") \
  X(kCertMultipleCertificates, "cert.multiple-certificates", "more than one certificate; the first in encoding order is digested") \
  X(kCertUnexpectedCertificatesField, "cert.unexpected-certificates-field", "what is digested is not the first element of a `[0]` certificates field (a CRL set, an untagged SEQUENCE)") \
  X(kCertSignerNotFirstCertificate, "cert.signer-not-first-certificate", "the first SignerInfo's issuer and serial (or key identifier) name another certificate than the first, which is the one digested") \
  X(kCertSignerUnreadable, "cert.signer-unreadable", "no SignerInfo, or a signer identifier that cannot be compared with the certificate") \
  X(kApkUnreadSignatureFile, "apk.unread-signature-file", "a signature block under `META-INF/` that the scan does not read (`.EC`), while Android verifies it") \
  X(kApkSigningBlockWithoutV1, "apk.signing-block-without-v1", "an APK signing block (the 16 bytes \"APK Sig Block 42\" and its size fields, just in front of the central directory; the detail names its schemes: v2, v3, v3.1) while no v1 signature file gave a record and the block gave none either (no signer of v2, v3 or v3.1 reads, or v1 signature files were there but gave no digest): Android would see a signer where the scan sees none") \
  X(kApkAndroidReadingUsed, "apk.android-reading-used", "the scan's own reading failed (not a zip archive, damaged archive, no manifest, no signature file, manifest fields not found) and the records come from Android's reading of the package (see [Android's reading](android-reading.md)); the detail says why the scan's reading failed and names the package and version code read") \
  X(kApkAndroidReadingDiffers, "apk.android-reading-differs", "Android's reading gives another package name, version code or first certificate digest than the records, or nothing at all; the detail names both values (the records stay the scan's own)") \
  X(kApkSigningBlockUsed, "apk.signing-block-used", "neither the scan's reading nor Android's found a signature file, and the record comes from a signer of the APK Signing Block (no signature is verified): the place names the scheme and the signer (`v2 signer 1`), the detail the certificate taken, the signer's first or, for a v3 signer with a proof-of-rotation lineage, the lineage's first (the key before rotation). The signers are those of v2, else v3, else v3.1 beside v3") \
  X(kApkSplitPackageUsed, "apk.split-package-used", "the archive holds no manifest of its own but APKs (a split-package container: `.apks`, `.xapk`, `.apkm` or a zip of APKs), and the records come from Android's reading of its inner APKs: the base's first, then those of the other inner APKs not already made (each inner APK's signature files, else its signing block's signers). One report per inner APK that gave records: the place names it (`inner APK 'splits/base-master.apk'`), the detail the container's format, how its records were read, its package and version code. Inner APKs are read in place when stored and inflated within twice the container's size when deflated; containers inside the container are not opened") \
  X(kSignBlockUnreadable, "sign.block-unreadable", "(with `--signers`, and `apkinfo signers`) an APK Signing Block whose magic is there but which does not read (size fields that disagree or reach outside the file, a pair that runs past the block), or a v2/v3/v3.1 value or signer record that does not parse; the detail names the field and the value. Android then reads the package as if the block were absent") \
  X(kSignBlockIdRepeated, "sign.block-id-repeated", "an ID stored twice in the signing block; the first pair is the one read") \
  X(kSignCertificateNotDer, "sign.certificate-not-der", "a certificate of any scheme that is not minimal DER (a long-form length below 128, a leading zero length octet, an indefinite length, bytes after it)") \
  X(kSignV1SignerNotFirstCertificate, "sign.v1-signer-not-first-certificate", "a v1 block (`.RSA`, `.DSA` or `.EC`) whose SignerInfo names another certificate than the first") \
  X(kSignStrippingProtection, "sign.stripping-protection", "a `.SF`'s `X-Android-APK-Signed` names v2 or v3, or the v2 signer's stripping-protection attribute names v3, and that scheme's signature is absent: a newer signature was stripped") \
  X(kSignSignersDiffer, "sign.signers-differ", "the v1 signers and the v2 signers are not the same certificates, or the v3 signer (the oldest certificate of its lineage) is not the v2 signer")

namespace apkinfo {

namespace anomaly {

// Turns a row into a named character array and drops the meaning: the kZipEncrypted row becomes
// constexpr char kZipEncrypted[] = "zip.encrypted"; with a sizeof of 14, the NUL included. The
// semicolon belongs to the macro because the table puts nothing between its rows. A constexpr
// variable at namespace scope has internal linkage, so each source file that includes this header
// has its own copy of the array. Codes must therefore be compared by their text, not by address.
#define APKINFO_ANOMALY_CONSTANT(name, code, meaning) constexpr char name[] = code;
// The table receives the macro's name and applies it to every row, so the macro has to be defined
// before this line and can be dropped right after it. A constant used twice in the table fails to
// compile here as a redefinition, but a code string used twice compiles, as does a constant whose
// name does not correspond to its code. In the table, every row except the last needs its trailing
// backslash; when a row is added at the end, the row before it must gain one. Commas inside a
// quoted meaning do not split the macro's arguments, but a double quote there must be escaped.
APKINFO_ANOMALY_CODES(APKINFO_ANOMALY_CONSTANT)
#undef APKINFO_ANOMALY_CONSTANT

struct CodeRow {
  // The text a report carries, with the area in front of the dot: zip, axml, cert, apk or sign.
  // Here it comes from the same literal in the table as the named constant, so the two cannot
  // differ in spelling, though they need not share an address.
  const char* code;
  // The meaning also tells what follows from the anomaly, and the row has no separate severity
  // field. Some codes stop a reading, as axml.bad-string-pool does; others only remark on it, as
  // zip.crc-mismatch does, where the bytes are used as they are. Code that needs that distinction
  // cannot get it from the row's structure. The text is written for a Markdown page: it holds
  // backticks and a link relative to that page, which a plain-text display would show literally.
  const char* meaning;
};

// Keeps the two strings and drops the constant's name, so a row cannot be traced back to its C++
// identifier at run time. The comma at the end separates the rows; the one left after the last row
// is allowed in an initializer list.
#define APKINFO_ANOMALY_ROW(name, code, meaning) {code, meaning},
// Second expansion of the same table, so a new row gets its constant and its entry here together.
// The array's length comes from the initializer and needs no upkeep. Entries keep the table's
// order: zip codes start at index 0, axml at 21, cert at 47, apk at 61 and sign at 67. A row
// inserted in the middle shifts every later index, so an index is no lasting identifier for a
// code; the code string is. The order is by area, not alphabetical, so a lookup by code has to
// scan and cannot use a binary search. Both pointers in a row lead to string literals, which live
// as long as the program and are not to be freed.
constexpr CodeRow kCodes[] = {APKINFO_ANOMALY_CODES(APKINFO_ANOMALY_ROW)};
#undef APKINFO_ANOMALY_ROW

// Computed at compile time from the array itself, so it follows the table without a number to
// maintain and can size other arrays or serve in a static_assert. With 8-byte pointers a row takes
// 16 bytes and the present table 1168, which gives 73. The valid indices of kCodes run from 0 to
// one less than this count.
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

}  // namespace anomaly

}  // namespace apkinfo

#endif
