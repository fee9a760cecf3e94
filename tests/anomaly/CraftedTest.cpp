// One crafted APK per anomaly code: each reports exactly the codes of its row
// and no others, at the place named, and its results are the same with and
// without a sink. Some malformations bring others with them by nature (an
// indefinite length leaves a file without a digest; an unknown chunk stops
// the walk): those rows list both.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "AnomalyKit.h"
#include "common/AnomalyCodes.h"
#include "common/Bytes.h"
#include "support/HostileBlocks.h"
#include "support/Paths.h"

namespace apkinfo {

namespace {

using namespace anomalykit;
using axmltest::AXMLWriter;
using ziptest::ByteVec;
using ziptest::ZipWriter;

// One malformation and what it must report. build is a function, not finished bytes, so a table
// can be made and read for its codes alone, as EveryCodeIsDocumentedAndHasItsRow does, without
// building an archive. codes must not be empty, because CheckRows reads codes[0]; the order of the
// codes after the first does not matter.
struct Row {
  const char* what;
  std::function<ByteVec()> build;
  std::vector<std::string> codes;  // every code reported, the row's own first
  std::string where;               // the place of the row's own code contains this
};

// Edits the sound APK before its bytes are written. The rows rely on the order of its items: 0 is
// AndroidManifest.xml, 1 META-INF/MANIFEST.MF, 2 META-INF/CERT.SF and 3 META-INF/CERT.RSA, so the
// first item a row adds is item 4. A change to that order breaks both the indices used in the
// edits and the places expected.
ByteVec Built(const std::function<void(ZipWriter&)>& edit) {
  ZipWriter w = APK();
  edit(w);
  return w.Build();
}

// There are two points to interfere at: edit works on the writer and the manifest's parts, patch
// on the finished document, where the writer's node offsets are known. Rows that need only the
// patch pass nullptr as the edit.
ByteVec WithManifest(const ManifestEdit& edit, const ManifestPatch& patch = nullptr) {
  return APK(Manifest(edit, patch)).Build();
}

ByteVec WithSignature(const der::Bytes& signature) { return APK(Manifest(), signature).Build(); }

// Only the signature file differs from the sound APK. The shape is edited before it is encoded, so
// a row states the one field that deviates and the others keep their defaults.
ByteVec WithPKCS7(const std::function<void(PKCS7Shape&)>& edit) {
  PKCS7Shape shape;
  edit(shape);
  return WithSignature(PKCS7(shape));
}

// zip., axml., cert. or apk. and then lower-case letters, digits and dashes.
bool IsCode(const std::string& text) {
  // The split is at the first dot, and at least one character has to follow it: "cert.no-digest"
  // passes and "zip." does not.
  const size_t dot = text.find('.');
  if (dot == std::string::npos || dot + 1 == text.size()) return false;
  const std::string family = text.substr(0, dot);
  // sign. is accepted as a fifth family besides the four named above. A family missing here would
  // have its codes skipped both in the documentation page and in the search for string literals.
  if (family != "zip" && family != "axml" && family != "cert" && family != "apk" &&
      family != "sign")
    return false;
  // A second dot is outside the accepted characters, so dotted text such as "zip.a.b" is refused
  // here.
  for (size_t i = dot + 1; i < text.size(); ++i)
    if (!((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9') || text[i] == '-')) return false;
  return true;
}

// Built from a range of bytes and not from a C string, so a zero byte in the file does not end the
// text early.
std::string ReadText(const std::string& path) {
  std::vector<unsigned char> bytes = testpaths::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Replaces the first occurrence of from (the local header's copy of a name,
// which precedes the central one) with to, of the same length.
void PatchFirst(ByteVec& bytes, const std::string& from, const std::string& to) {
  // ASSERT_NE needs a function returning void and leaves only this helper: the caller goes on with
  // unpatched bytes, with the test already marked as failed.
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end()) << from;
  // Overwrites in place and never resizes, which keeps the lengths and offsets recorded elsewhere
  // in the archive valid.
  std::copy(to.begin(), to.end(), at);
}

// A stored deflate block that is not the last, and nothing after it.
ByteVec UnfinishedDeflate(const ByteVec& data) {
  // The first byte has the final bit clear and block type 0; then come the length and its
  // complement, both little-endian. For 300 bytes (0x012C) the header is 00 2C 01 D3 FE. The
  // length field has 16 bits, so data must not exceed 65,535 bytes.
  ByteVec v{0x00, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
            static_cast<uint8_t>(~data.size()), static_cast<uint8_t>(~data.size() >> 8)};
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// Takes a by value, so the caller's bytes stay as they were. The rows that hide a tail depend on
// this: they lengthen storedData while the entry's data keeps its size.
ByteVec Joined(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The id under which the rows and the quiet apksigner case put a v2 signer into the signing block.
const uint32_t kV2 = 0x7109871a;

// Many of these rows change only one of two copies of a value, such as the local and central CRC
// or the two entry counts, because the disagreement is what gets reported. Where both copies are
// changed alike, it is to keep that report out and bring about a different one.
std::vector<Row> ZipRows() {
  return {
      {"bytes in front of the archive", [] { return Built([](ZipWriter& w) { w.prefix = ByteVec(100, 'x'); }); },
       {"zip.bytes-before-archive", "apk.android-reading-differs"}, "offset 0"},
      {"comment length shorter than the comment", [] {
         // The comment written has 9 bytes and the end record admits to 3, so 6 bytes lie beyond
         // the end it declares.
         return Built([](ZipWriter& w) {
           w.comment = ziptest::Bytes("a comment");
           w.end.commentLength = 3;
         });
       }, {"zip.comment-length-mismatch"}, "end record at offset"},
      {"end record signature inside item data", [] {
         // Stored with method 0, so that the four signature bytes PK 05 06 appear in the archive
         // as they are; compressed, they might not.
         return Built([](ZipWriter& w) { w.Add("assets/pk.bin", ByteVec{'P', 'K', 5, 6, 1, 2}, 0); });
       }, {"zip.extra-end-signature"}, "offset 0x"},
      {"no end record", [] { return Built([](ZipWriter& w) { w.end.signature = 0x01020304; }); },
       {"zip.end-record-missing"}, "last "},
      {"entry counts of the end record disagree", [] { return Built([](ZipWriter& w) { w.end.totalEntries = 3; }); },
       {"zip.entry-count-mismatch"}, "end record"},
      {"the directory holds more entries than counted: the signature file is hidden", [] {
         // Both counts say 3, so they agree with each other and only the directory, which holds 4
         // entries, contradicts them. The entry left uncounted is the last, META-INF/CERT.RSA. In
         // the row before, only the total is 3.
         return Built([](ZipWriter& w) { w.end.entriesOnDisk = w.end.totalEntries = 3; });
       }, {"zip.entry-count-mismatch"}, "central directory at offset"},
      {"the end record counts more entries than the directory holds", [] {
         // With 5 counted and 4 present, the attempt to read a fifth entry finds none, which adds
         // the second code.
         return Built([](ZipWriter& w) { w.end.entriesOnDisk = w.end.totalEntries = 5; });
       }, {"zip.entry-count-mismatch", "zip.central-entry-unreadable"}, "central directory at offset"},
      {"disk number", [] { return Built([](ZipWriter& w) { w.end.thisDisk = 1; }); }, {"zip.disk-number-nonzero", "apk.android-reading-used"},
       "end record"},
      {"directory past the end record", [] { return Built([](ZipWriter& w) { w.end.directoryOffset = 0x100000; }); },
       {"zip.directory-past-end-record"}, "end record"},
      {"unreadable central entry", [] { return Built([](ZipWriter& w) { w.entries[2].central.signature = 0; }); },
       {"zip.central-entry-unreadable"}, "entry 2 at offset"},
      {"local header CRC differs", [] { return Built([](ZipWriter& w) { w.entries[1].local.crc32 = 1; }); },
       {"zip.local-header-mismatch"}, "item 1 'META-INF/MANIFEST.MF', local header at offset"},
      {"local header stores other name bytes", [] {
         // Patched after Build, so that the central directory keeps the true name and the two
         // copies differ in one letter. The place is still given by the central name.
         ByteVec b = APK().Build();
         PatchFirst(b, "META-INF/MANIFEST.MF", "META-INF/MANIFEST.MX");
         return b;
       }, {"zip.local-header-mismatch"}, "item 1 'META-INF/MANIFEST.MF'"},
      {"local extra field past the end", [] {
         // The item is the last one and 4 bytes long. Its local header claims 65,535 bytes of
         // extra field, more than the rest of the archive holds.
         return Built([](ZipWriter& w) { w.Add("assets/last.txt", "last", 0).local.extraLength = 0xFFFF; });
       }, {"zip.local-extra-unreadable"}, "item 4 'assets/last.txt'"},
      {"method 12", [] { return Built([](ZipWriter& w) { w.entries[2].method = 12; }); },
       {"zip.unsupported-method"}, "item 2 'META-INF/CERT.SF'"},
      {"encryption flag", [] { return Built([](ZipWriter& w) { w.entries[1].flags = 0x0001; }); },
       {"zip.encrypted"}, "item 1 'META-INF/MANIFEST.MF'"},
      {"extended timestamp that ends at the end of the extra field", [] {
         // The timestamp block is the whole extra field, so nothing comes after its one time. In
         // the Info-ZIP case of ProducerTraitsAreNotReported the local timestamp has another block
         // behind it and is not reported.
         return Built([](ZipWriter& w) { w.entries[1].extra = ziptest::ExtendedTimestamp(1, {5}); });
       }, {"zip.bad-extended-timestamp"}, "item 1"},
      // The signature file's buffer keeps a zero tail where the data stops.
      {"stored signature file shorter than its declared size", [] {
         // Two zeros are added to the data and then withheld from the stored bytes, so the file is
         // declared two bytes longer than what is there. The zero tail left in the buffer lies
         // behind the ContentInfo, hence cert.trailing-bytes beside the ZIP code.
         return Built([](ZipWriter& w) {
           ziptest::ZipEntry& e = w.entries[3];
           e.method = 0;
           e.data.push_back(0);
           e.data.push_back(0);
           e.storedData = ByteVec(e.data.begin(), e.data.end() - 2);
         });
       }, {"zip.data-short", "cert.trailing-bytes", "apk.android-reading-differs"}, "item 3 'META-INF/CERT.RSA', data at offset"},
      // What inflated before the damage stands; the rest of the buffer is
      // zero, which the last node's extension reads as indices 0.
      {"damaged deflate data in the manifest", [] {
         return Built([](ZipWriter& w) {
           ziptest::ZipEntry& e = w.entries[0];
           // The 8 bytes held back are the last node's two 32-bit indices. The stored block before
           // the damage ends on a byte boundary, so the next byte pushed is read as the header of
           // a new block.
           ByteVec d = UnfinishedDeflate(ByteVec(e.data.begin(), e.data.end() - 8));
           d.push_back(0x07);  // block type 3: invalid
           e.storedData = d;
         });
       }, {"zip.inflate-error", "apk.android-reading-differs"}, "item 0 'AndroidManifest.xml', data at offset"},
      {"stored data longer than the declared size", [] {
         return Built([](ZipWriter& w) {
           // Stored, so the 11 bytes of "hidden tail" follow the real signature file directly,
           // beyond the size declared for it.
           ziptest::ZipEntry& e = w.entries[3];
           e.method = 0;
           e.storedData = Joined(e.data, ziptest::Bytes("hidden tail"));
         });
       }, {"zip.data-long", "apk.android-reading-differs"}, "item 3 'META-INF/CERT.RSA'"},
      {"deflate stream longer than the declared size", [] {
         return Built([](ZipWriter& w) {
           ziptest::ZipEntry& e = w.entries[3];
           // The same excess in compressed form: the stream inflates to the signature file and
           // then 5,000 bytes more, while the declared size remains that of the data alone.
           e.storedData = ziptest::DeflateRaw(Joined(e.data, ByteVec(5000, 'h')));
         });
       }, {"zip.data-long", "apk.android-reading-differs"}, "item 3 'META-INF/CERT.RSA'"},
      {"CRC-32 of the signature file", [] {
         return Built([](ZipWriter& w) {
           ziptest::ZipEntry& e = w.entries[3];
           // Both headers get the same wrong value, so they agree and zip.local-header-mismatch
           // stays out; the row that changes only local.crc32 gets that code instead. The XOR with
           // a nonzero number guarantees a value other than the true CRC.
           e.local.crc32 = e.central.crc32 = ziptest::CRC32(e.data) ^ 0x10;
         });
       }, {"zip.crc-mismatch", "apk.android-reading-differs"}, "item 3 'META-INF/CERT.RSA'"},
      {"a name repeated", [] {
         return Built([](ZipWriter& w) {
           // These become items 4 and 5. The report is placed at the repeat, not at the first item
           // of the name.
           w.Add("assets/a.txt", "one");
           w.Add("assets/a.txt", "two");
         });
       }, {"zip.duplicate-name"}, "item 5 'assets/a.txt'"},
      {"the manifest repeated in another letter case", [] {
         return Built([](ZipWriter& w) { w.Add("androidmanifest.XML", w.entries[0].data); });
       }, {"zip.duplicate-name"}, "item 4 'androidmanifest.XML'"},
      {"items past the 10,000th", [] {
         return Built([](ZipWriter& w) {
           // The 4 items of the sound APK and 9,997 more make 10,001, numbered 0 to 10000. Item
           // 10000 is therefore the only one past the limit; one fewer and nothing would be
           // reported.
           for (int i = 0; i < 9997; ++i) w.Add("res/" + std::to_string(i), ByteVec(), 0);
         });
       }, {"zip.items-past-limit"}, "item 10000"},
  };
}

// Rows that set fields through document() or pool() leave the rest of the layout to the writer.
// Rows that patch finished bytes find their field by an offset from a node's start, so they depend
// on the order of the nodes: 1 is <manifest> and 2 is <application>.
std::vector<Row> AXMLRows() {
  using namespace axmltest;
  return {
      {"document type", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts&) { w.document().type = 0x0005; });
       }, {"axml.bad-document-header"}, "offset 0x0"},
      {"node header of 24 bytes", [] {
         return WithManifest(nullptr, [](const AXMLWriter& w, std::vector<uint8_t>& doc) {
           // The header size is the 16-bit field after a node's 16-bit type, hence the 2. A
           // regular node has 16 there, as the raw node of "node cut short at the end" shows.
           SetLE16(doc, w.nodes()[2].offset + 2, 24);  // <application>
         });
       }, {"axml.header-size", "apk.android-reading-differs"}, "element application"},
      {"document size field", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts&) { w.document().size = 4; });
       }, {"axml.document-size", "apk.android-reading-differs"}, "offset 0x0"},
      {"string pool type", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts&) { w.pool().type = 0x0002; });
       }, {"axml.bad-string-pool"}, "string pool"},
      {"UTF-8 flag on a UTF-16 pool", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts&) { w.pool().flags = 0x100; });
       }, {"axml.utf8-pool", "apk.android-reading-differs"}, "string pool"},
      // The body is then read from the string data, where nothing is a node.
      {"pool size pointing outside the document", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts&) { w.pool().size = 0x7FFFFFF0; });
       }, {"axml.pool-size-outside", "axml.unknown-chunk", "axml.walk-stopped", "axml.package-missing",
           "axml.version-code-missing"}, "string pool"},
      {"no body after the pool", [] {
         // Only a string is interned and no node is written, so the document ends where the pool
         // does.
         AXMLWriter w;
         w.Intern("manifest");
         return APK(w.Build()).Build();
       }, {"axml.no-body"}, "offset 0x"},
      {"resource map smaller than its header", [] {
         return WithManifest(nullptr, [](const AXMLWriter& w, std::vector<uint8_t>& doc) {
           (void)w;
           // The map follows the pool; its size field is 4 after its type and headerSize.
           const size_t pool = 8;
           // The pool starts right after the document's 8-byte header, and its size is 4 bytes
           // into it. With a pool of 200 bytes the map is at 208 and its size field at 212.
           const size_t map = pool + bytes::LoadLE32(doc.data() + pool + 4);
           // A chunk's own type, header size and size take 8 bytes, so a size of 4 cannot even
           // cover them.
           SetLE32(doc, map + 4, 4);
         });
       }, {"axml.bad-resource-map"}, "resource map"},
      {"bytes after the last node", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           // Three bytes are too few for the 8-byte start of a chunk, so they count as trailing
           // bytes. The next row writes a complete 8-byte chunk of type 0x0200, which does stop
           // the walk.
           p.atEnd = [](AXMLWriter& w) { w.Raw({1, 2, 3}); };
         });
       }, {"axml.trailing-bytes"}, "offset 0x"},
      {"unknown chunk type", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           p.atEnd = [](AXMLWriter& w) { w.Raw({0x00, 0x02, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00}); };
         });
       }, {"axml.unknown-chunk", "axml.walk-stopped", "apk.android-reading-differs"}, "offset 0x"},
      {"node cut short at the end", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           // A node of type 0x0102 with a header of 16 bytes and a size of 0x24, which is 36, of
           // which only these 10 bytes exist.
           p.atEnd = [](AXMLWriter& w) { w.Raw({0x02, 0x01, 0x10, 0x00, 0x24, 0x00, 0x00, 0x00, 0x01, 0x00}); };
         });
       }, {"axml.node-truncated", "axml.walk-stopped", "apk.android-reading-differs"}, "offset 0x"},
      {"namespace prefix bound again", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           p.insideApplication = [](AXMLWriter& w) {
             w.StartNamespace("android", "http://example.com/other");
             w.StartElement("activity");
             w.EndElement("activity");
           };
         });
       }, {"axml.namespace-rebinding"}, "offset 0x"},
      {"attribute layout of 24 bytes", [] {
         return WithManifest(nullptr, [](const AXMLWriter& w, std::vector<uint8_t>& doc) {
           // The field is at 24 because the node header takes 16 bytes and the element's namespace
           // and name indices 4 each. The value written is 24 too, where the regular layout has
           // 20.
           SetLE16(doc, w.nodes()[1].offset + 24, 24);  // <manifest>: attributeStart
         });
       }, {"axml.attribute-layout", "apk.android-reading-differs"}, "element manifest"},
      {"attributes running past the end", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           // The count is raised on an element written without attributes. As it is the last thing
           // in the document, no bytes follow that could be read as the three attributes claimed.
           p.atEnd = [](AXMLWriter& w) { w.StartElement("tail").attributeCount = 3; };
         });
       }, {"axml.attribute-truncated", "axml.walk-stopped", "apk.android-reading-differs"}, "element tail"},
      {"attribute namespace never bound", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts& p) {
           p.application = {w.StringAttr("http://example.com/unbound", "label", "x")};
         });
       }, {"axml.unbound-namespace"}, "element application"},
      {"attribute fragment longer than 1023 units", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts& p) {
           p.application = {w.StringAttr("", "label", std::string(1100, 'l'))};
         });
       }, {"axml.fragment-dropped"}, "element application"},
      {"string index out of range", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts& p) {
           Attr a = w.StringAttr("", "label", "x");
           // The attribute is first made with a valid name, then its name index is replaced by one
           // past the end of the pool.
           a.name = 999;
           p.application = {a};
         });
       }, {"axml.string-index-out-of-range"}, "element application"},
      {"string offset out of range", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts& p) {
           p.application = {w.StringAttr("", "label", "unreachable")};
           // The string has to be in the pool before its offset can be moved, so the attribute
           // comes first. Interning the same text again is how the row gets the index the
           // attribute uses; the other strings stay reachable.
           w.pool().offsets[w.Intern("unreachable")] = 0x00FFFFF0;
         });
       }, {"axml.string-offset-out-of-range"}, "element application"},
      {"version code text with no closing quote", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           // The root's attributes begin with versionCode and versionName and end with package.
           // With the real version code removed, the only match left in the decoded text is the
           // one made from an element name at the very end, whose quote nothing closes.
           p.root.erase(p.root.begin());
           p.atEnd = [](AXMLWriter& w) { w.EndElement("android:versionCode=\""); };
         });
       }, {"axml.version-code-unterminated", "apk.android-reading-used"}, "text unit"},
      {"version code as a string", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts& p) {
           p.root[0] = w.StringAttr(kAndroidURI, "versionCode", "12a");
         });
       }, {"axml.version-code-not-decimal", "apk.android-reading-differs"}, "text unit"},
      {"no version code", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) { p.root.erase(p.root.begin()); });
       }, {"axml.version-code-missing"}, "manifest"},
      {"no package", [] { return WithManifest([](AXMLWriter&, ManifestParts& p) { p.root.pop_back(); }); },
       {"axml.package-missing"}, "manifest"},
      {"package text with no closing quote", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           p.root.pop_back();
           // The same device as for the version code: the real attribute is gone, and the name of
           // a closing element supplies the key and its opening quote.
           p.atEnd = [](AXMLWriter& w) { w.EndElement("package=\""); };
         });
       }, {"axml.package-unterminated"}, "text unit"},
      // A package="" key in an element name, and 70,000 units without a
      // quote after it.
      {"package text longer than 65535 units", [] {
         return WithManifest([](AXMLWriter&, ManifestParts& p) {
           p.root.pop_back();
           p.insideApplication = [](AXMLWriter& w) {
             w.StartElement("package=\"");
             // The length comes from 70 names of 1,000 units each because a single longer name
             // could meet the 1,023-unit limit shown above. Together they pass 65,535 units with
             // no quote between them.
             for (int i = 0; i < 70; ++i) w.StartElement(std::string(1000, 'n'));
           };
         });
       }, {"axml.field-too-long"}, "text unit"},
      {"package taken from a version name", [] {
         return WithManifest([](AXMLWriter& w, ManifestParts& p) {
           // versionName is written before package, so a search of the text for package=" meets
           // this value first. The quote that closes the version name also ends the false package,
           // giving evil.pkg.
           p.root[1] = w.StringAttr(kAndroidURI, "versionName", "1 package=\"evil.pkg");
         });
       }, {"axml.package-not-from-root", "apk.android-reading-differs"}, "text unit"},
  };
}

// Faults put into signerExtra lie deep inside an otherwise regular signature file, so some of them
// still leave a digest. Those that stop the parse list cert.no-digest as well.
std::vector<Row> CertRows() {
  using namespace der;
  return {
      {"indefinite length", [] { return WithSignature(Element(0x30, ContentInfoContents(), Indefinite())); },
       {"cert.indefinite-length", "cert.no-digest"}, "item 3 'META-INF/CERT.RSA', offset 0x1"},
      {"length beyond 32 bits", [] {
         // 0x85 announces five length bytes, and 01 00 00 00 00 is 2 to the power of 32, the
         // smallest value that no longer fits 32 bits.
         return WithSignature(Cat({Hex("30 85 01 00 00 00 00"), ContentInfoContents()}));
       }, {"cert.length-too-large", "cert.no-digest"}, "item 3 'META-INF/CERT.RSA', offset 0x1"},
      // The ContentInfo's header and type, and nothing after them.
      {"file cut inside its outermost element", [] {
         Bytes p = PKCS7();
         // The 4 stands for the outer tag, the byte 0x82 and two length bytes. That is the
         // header's size only while the contents have 256 to 65,535 bytes, so a default signature
         // file outside that range would move the cut.
         p.resize(4 + OID("1.2.840.113549.1.7.2").size());
         return WithSignature(p);
       }, {"cert.truncated", "cert.no-digest"}, "item 3 'META-INF/CERT.RSA', offset 0x0"},
      {"nesting deeper than the bound", [] {
         // 80 SEQUENCEs around a NULL. The number has to stay above the reader's nesting bound, or
         // the row reports nothing.
         return WithPKCS7([](PKCS7Shape& s) { s.signerExtra = Nest(0x30, 80, Null()); });
       }, {"cert.too-deep", "cert.no-digest"}, "item 3 'META-INF/CERT.RSA'"},
      {"non-minimal length", [] {
         // Two bytes of contents need just the one length byte 02; the long form spends more than
         // that on the same length.
         return WithPKCS7([](PKCS7Shape& s) { s.signerExtra = Element(0x04, Hex("01 02"), LongForm(2)); });
       }, {"cert.non-minimal-length"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      // Root {type, [0] SignedData, OCTET STRING claiming 100 bytes of 2}:
      // the two bytes are read as a NULL that follows.
      {"primitive contents past the end", [] {
         Bytes contents = Cat({ContentInfoContents(), Hex("04 64 05 00")});
         return WithSignature(Element(0x30, contents));
       }, {"cert.content-past-end"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"child ending past its parent", [] {
         // The SEQUENCE claims 2 bytes of contents, but the INTEGER in it is 02 03 01 00 01, five
         // bytes, and so ends three bytes past its parent.
         return WithPKCS7([](PKCS7Shape& s) { s.signerExtra = Cat({Hex("30 02"), Integer(65537)}); });
       }, {"cert.child-past-parent-end"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"high tag number form", [] {
         // In 9f the low five bits are all ones, which means that the tag number follows in the
         // next byte, here 01; the 00 is an empty length.
         return WithPKCS7([](PKCS7Shape& s) { s.signerExtra = Hex("9f 01 00"); });
       }, {"cert.high-tag-number"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"bytes after the ContentInfo", [] { return WithSignature(Cat({PKCS7(), Hex("00 00 00")})); },
       {"cert.trailing-bytes"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"envelopedData: no digest", [] {
         return WithPKCS7([](PKCS7Shape& s) { s.contentType = "1.2.840.113549.1.7.3"; });
       }, {"cert.no-digest"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"two certificates, the signer's first", [] {
         // The second certificate is appended, so the signer's remains first and
         // cert.signer-not-first-certificate does not appear.
         return WithPKCS7([](PKCS7Shape& s) { s.certificates.push_back(Certificate("Other", 9)); });
       }, {"cert.multiple-certificates"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"one certificate that is not the signer's", [] {
         // The certificate is left alone and the signer's identifier is changed to serial 8, so
         // the one certificate present is no match for it.
         return WithPKCS7([](PKCS7Shape& s) { s.signerId = IssuerAndSerial(8); });
       }, {"cert.signer-not-first-certificate"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"certificates in the CRL field", [] { return WithPKCS7([](PKCS7Shape& s) { s.certificatesTag = 0xA1; }); },
       {"cert.unexpected-certificates-field"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
      {"no SignerInfo", [] { return WithPKCS7([](PKCS7Shape& s) { s.signerInfos = false; }); },
       {"cert.signer-unreadable"}, "item 3 'META-INF/CERT.RSA', offset 0x"},
  };
}

std::vector<Row> PackageRows() {
  return {
      {"an EC signature block", [] { return Built([](ZipWriter& w) { w.Add("META-INF/CERT.EC", PKCS7()); }); },
       {"apk.unread-signature-file"}, "item 4 'META-INF/CERT.EC'"},
      {"a v2 signing block and no v1 signature file", [] {
         return Built([](ZipWriter& w) {
           // Removes the last entry, META-INF/CERT.RSA. The block's value is only the word
           // "signer", which does not parse as a signer, so the block is noted but not used; the
           // next row supplies one that parses and gets apk.signing-block-used.
           w.entries.pop_back();
           w.beforeDirectory = SigningBlockBytes({{kV2, ziptest::Bytes("signer")}});
         });
       }, {"apk.signing-block-without-v1"}, "offset 0x"},
      {"a v2 signing block whose signer reads, and no v1 signature file", [] {
         return Built([](ZipWriter& w) {
           w.entries.pop_back();
           w.beforeDirectory = SigningBlockBytes({{kV2, signtest::OneV2Signer(Certificate("Block signer", 5))}});
         });
       }, {"apk.signing-block-used"}, "v2 signer 1"},
      {"a v2 signing block, and a v1 signature file that is no ContentInfo", [] {
         // SEQUENCE { INTEGER 1 } is well-formed DER, so no encoding code is reported; what it
         // lacks is a content type, hence only cert.no-digest.
         ZipWriter w = APK(Manifest(), der::Seq({der::Integer(1)}));
         w.beforeDirectory = SigningBlockBytes({{kV2, ziptest::Bytes("signer")}});
         return w.Build();
       }, {"apk.signing-block-without-v1", "cert.no-digest"}, "offset 0x"},
      {"an archive of APKs without a manifest of its own: a split package", [] {
         ZipWriter w;
         // The inner APK is stored uncompressed, so its own end record stands in the outer archive
         // as plain bytes. That is where zip.extra-end-signature comes from.
         w.Add("base.apk", APK().Build(), 0);
         return w.Build();
       }, {"apk.split-package-used", "zip.extra-end-signature"}, "inner APK 'base.apk'"},
      {"a second central entry naming the signature file's local header", [] {
         // The added entry points at the local header of item 3 and also has its name, which
         // accounts for the two codes.
         return Built([](ZipWriter& w) { w.Add("META-INF/CERT.RSA", PKCS7()).sharesLocalOf = 3; });
       }, {"zip.shared-local-header", "zip.duplicate-name"}, "item 4 'META-INF/CERT.RSA'"},
  };
}

// Compares sets for equality, so a missing code fails a row just as an extra one does, while the
// number of times a code is reported plays no part. The checks are EXPECTs: a failing row does not
// keep the later ones from running.
void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Scanned s = ScanEveryWay(row.build(), row.what);
    EXPECT_EQ(Codes(s.anomalies), std::set<std::string>(row.codes.begin(), row.codes.end()))
        << row.what << " reported:\n" << Listing(s.anomalies);
    // One report of the row's first code at the expected place is enough. The places of the
    // accompanying codes are not compared, but every report must have some place and some detail.
    bool placed = false;
    for (const Anomaly& a : s.anomalies) {
      EXPECT_FALSE(a.where.empty()) << row.what << ": " << a.code;
      EXPECT_FALSE(a.detail.empty()) << row.what << ": " << a.code;
      if (a.code == row.codes[0] && a.where.find(row.where) != std::string::npos) placed = true;
    }
    EXPECT_TRUE(placed) << row.what << ": no " << row.codes[0] << " at '" << row.where << "'\n"
                        << Listing(s.anomalies);
  }
}

// The baseline for the tables: a code can be put down to a row's edit only because the unedited
// APK reports none.
TEST(Crafted, SoundAPKReportsNothing) {
  const Scanned s = ScanEveryWay(APK().Build(), "the sound APK");
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_EQ(s.records[0].packageName, "a.b");
  EXPECT_EQ(s.records[0].versionCode, "1");
  EXPECT_TRUE(s.anomalies.empty()) << Listing(s.anomalies);
}

// What common producers write, which is sound and not reported.
TEST(Crafted, ProducerTraitsAreNotReported) {
  // Unlike a Row, a case here names no codes: whatever its edit does, the list of anomalies has to
  // stay empty.
  struct Quiet {
    const char* what;
    std::function<void(ZipWriter&)> edit;
  };
  const std::vector<Quiet> rows = {
      {"jarsigner: data descriptors on every item", [](ZipWriter& w) {
         // Flag bit 3 says that the CRC and sizes follow the data, so a local header without them
         // is no mismatch.
         for (ziptest::ZipEntry& e : w.entries) e.flags = 0x0008;
       }},
      {"zipalign: zero padding in a stored item's local extra field", [](ZipWriter& w) {
         // Three zero bytes are fewer than the 4-byte header of an extra block, so they cannot be
         // parsed as one and still must not be reported.
         w.Add("assets/aligned.txt", "aligned", 0).extra = ByteVec(3, 0);
       }},
      {"apksigner: an alignment extra block", [](ZipWriter& w) {
         w.Add("assets/aligned.txt", "aligned", 0).extra = ziptest::ExtraBlock(0xD935, {4, 0, 0, 0, 0, 0});
       }},
      {"Info-ZIP: extended timestamp and Unix ids, a shorter central copy", [](ZipWriter& w) {
         ziptest::ZipEntry& e = w.entries[1];
         // The local block has flags 3 and two times, the central one flags 1 and a single time;
         // this difference between the copies is normal. The ids block is version 1, then twice a
         // size of 4 and the id 1000 (e8 03 00 00).
         e.extra = Joined(ziptest::ExtendedTimestamp(3, {1700000000, 1700000000}),
                          ziptest::ExtraBlock(0x7875, {1, 4, 0xe8, 3, 0, 0, 4, 0xe8, 3, 0, 0}));
         e.centralExtra = ziptest::ExtendedTimestamp(1, {1700000000});
       }},
      {"apksigner: a v2 signing block beside a v1 record", [](ZipWriter& w) {
         // The signer's value is as unreadable as in the signing-block-without-v1 row. The
         // difference is that META-INF/CERT.RSA is still present, and with it the block is not
         // reported.
         w.beforeDirectory = SigningBlockBytes({{kV2, ziptest::Bytes("signer")}, {0x42726577, ByteVec(20)}});
       }},
      {"an archive comment and item comments", [](ZipWriter& w) {
         w.comment = ziptest::Bytes("made by a tool");
         w.entries[2].comment = "signature";
       }},
      {"directory entries", [](ZipWriter& w) {
         w.Add("META-INF/", ByteVec(), 0).externalAttributes = 0x41ED0010;
         w.Add("res/", ByteVec(), 0).externalAttributes = 0x41ED0010;
       }},
  };
  // Each case starts from a fresh sound APK, so the edits do not add up. One record is expected as
  // well, so that an archive which silently fails to read cannot pass for a quiet one.
  for (const Quiet& q : rows) {
    ZipWriter w = APK();
    q.edit(w);
    const Scanned s = ScanEveryWay(w.Build(), q.what);
    EXPECT_TRUE(s.ok) << q.what;
    EXPECT_EQ(s.records.size(), 1u) << q.what;
    EXPECT_TRUE(s.anomalies.empty()) << q.what << " reported:\n" << Listing(s.anomalies);
  }
}

// A hostile archive cannot flood the report: a code is listed at most 32
// times and the rest are counted once.
TEST(Crafted, RepeatedReportsAreCountedPastTheCap) {
  ZipWriter w = APK();
  // The first of the 41 is no repeat, which leaves 40: 32 are listed and the other 8 go into one
  // closing line, 33 reports in all. The added items start at 4, so repeat n is item 4 + n and the
  // 32nd is item 36.
  for (int i = 0; i < 41; ++i) w.Add("assets/same.txt", "x", 0);
  const Scanned s = ScanEveryWay(w.Build(), "41 items of one name");
  ASSERT_TRUE(s.ok);
  // Has to be an ASSERT, as indices 31 and 32 are read below.
  ASSERT_EQ(s.anomalies.size(), 33u) << Listing(s.anomalies);
  EXPECT_EQ(Codes(s.anomalies), std::set<std::string>{"zip.duplicate-name"});
  EXPECT_EQ(s.anomalies[31].where, "item 36 'assets/same.txt'");  // the 32nd repeat
  EXPECT_EQ(s.anomalies[32].where, "archive");
  EXPECT_EQ(s.anomalies[32].detail, "8 more like this not listed");
}

// The table of codes in docs/anomalies.md, every code the readers can report, and the
// crafted rows agree: each reported code is documented and each documented
// code has its row. zip.local-header-unreadable needs a failing read, so its
// case is in tests/zip, where reads can be made to fail.
// The table of common/AnomalyCodes.h is the one catalogue: the page's code
// list is made from it (scripts/anomaly-codes), every code in it is reported
// by some reading through its constant and has a crafted row, and no reading
// reports a code of its own as a string.
TEST(Crafted, EveryCodeIsDocumentedAndHasItsRow) {
  std::vector<std::pair<std::string, std::string>> documented;
  std::istringstream page(ReadText(testpaths::SourceDir() + "/docs/anomalies.md"));
  for (std::string line; std::getline(page, line);) {
    // A table row "| `code` | meaning |".
    const size_t close = line.find("` | ");
    // For "| `zip.encrypted` | Text |" the code starts at 3 and close is 16. The meaning starts 4
    // further on, at 20, and its length is 26 - 16 - 6 = 4, leaving off the final " |". The check
    // against close + 6 keeps that subtraction from wrapping below zero on a short line.
    if (line.rfind("| `", 0) == 0 && close != std::string::npos && IsCode(line.substr(3, close - 3)) &&
        line.size() >= close + 6)
      documented.emplace_back(line.substr(3, close - 3), line.substr(close + 4, line.size() - close - 6));
  }
  std::vector<std::pair<std::string, std::string>> table;
  for (const anomaly::CodeRow& row : anomaly::kCodes) table.emplace_back(row.code, row.meaning);
  // Vectors are compared, not sets, so the page must have the same codes and meanings in the same
  // order, without repeats.
  EXPECT_EQ(documented, table) << "docs/anomalies.md's code list is not the table's: run scripts/anomaly-codes";

  std::string sources;
  std::set<std::string> literals;
  // Just these folders are searched, and not their subfolders. A folder that begins to report
  // codes has to be added here, or its constants count as unused and its string literals go
  // unnoticed.
  for (const char* folder : {"zip", "axml", "cert", "parser", "common", "signing", "android", "api"}) {
    for (const auto& e : std::filesystem::directory_iterator(testpaths::SourceDir() + "/" + folder)) {
      // The table's own header is left out because it contains every code as a string and defines
      // every constant: with it, each code would be found as a literal and each constant as used.
      if (!e.is_regular_file() || e.path().filename() == "AnomalyCodes.h") continue;
      const std::string text = ReadText(e.path().string());
      sources += text;
      for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
        const size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        if (IsCode(text.substr(open + 1, close - open - 1))) literals.insert(text.substr(open + 1, close - open - 1));
        // Moves past the closing quote, so that it is not taken for the opening quote of the next
        // literal.
        open = close;
      }
    }
  }
  // The streamed text is evaluated only when the check fails, and then the set has an element;
  // begin() is not dereferenced on an empty set.
  EXPECT_TRUE(literals.empty()) << *literals.begin() << " is reported as a string, not from the table";
  std::set<std::string> crafted{"zip.local-header-unreadable"};
  // All codes of a row count, not only its first. The build functions are not called here, so this
  // costs no archives.
  for (const auto& rows : {ZipRows(), AXMLRows(), CertRows(), PackageRows()})
    for (const Row& row : rows) crafted.insert(row.codes.begin(), row.codes.end());
  for (const std::string& code : SigningRowCodes()) crafted.insert(code);
  // Guards the loop below, which would pass without checking anything if the table were empty.
  EXPECT_GT(table.size(), 50u);
  // The constant's name: "zip.bytes-before-archive" is kZipBytesBeforeArchive.
  auto constant = [](const std::string& code) {
    // The first letter and each one after a dot or dash is raised and the separators are dropped;
    // digits pass unchanged, so "axml.utf8-pool" gives anomaly::kAxmlUtf8Pool.
    std::string name = "anomaly::k";
    bool upper = true;
    for (char c : code) {
      if (c == '.' || c == '-') {
        upper = true;
        continue;
      }
      name += upper ? static_cast<char>(toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
    return name;
  };
  for (const auto& row : table) {
    const std::string name = constant(row.first);
    bool used = false;
    for (size_t at = sources.find(name); at != std::string::npos && !used; at = sources.find(name, at + 1)) {
      // A match counts only if the name ends there, so a longer constant that begins with the same
      // letters does not make the shorter one look used. At the end of the text a space stands in
      // for the next character.
      const char next = at + name.size() < sources.size() ? sources[at + name.size()] : ' ';
      used = !isalnum(static_cast<unsigned char>(next));
    }
    EXPECT_TRUE(used) << row.first << " is in the table but nothing reports it";
    EXPECT_EQ(crafted.count(row.first), 1u) << row.first << " has no crafted row";
  }
}

TEST(Crafted, ZipCodes) { CheckRows(ZipRows()); }
TEST(Crafted, BinaryXMLCodes) { CheckRows(AXMLRows()); }
TEST(Crafted, CertificateCodes) { CheckRows(CertRows()); }
TEST(Crafted, PackageCodes) { CheckRows(PackageRows()); }

}  // namespace

}  // namespace apkinfo
