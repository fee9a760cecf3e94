// The worst inputs we can build for each reader, and one run of the
// operation that meets them, for bench/worst-case.sh to time and to measure
// with /usr/bin/time -v (peak resident memory):
//   bench_worst CASE SCALE --write FILE   builds the input at SCALE (1 or 2:
//                                         half or full size; 0: 1/1000
//                                         of the entries, the size of the
//                                         fuzz regression inputs) into FILE
//   bench_worst CASE SCALE FILE           reads FILE, runs once, prints the time
//   bench_worst CASE SCALE FILE --read    reads FILE only (the memory baseline)
//   bench_worst CASE SCALE FILE --report  runs the scan with an anomaly sink,
//                                         as apkinfo scan does
// The inputs are made here byte by byte, so the program needs nothing but
// the core library.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "android/SplitPackage.h"
#include "apkinfo/IAPKParser.h"
#include "axml/BinaryXMLDecoder.h"
#include "cloud/ResultBlob.h"
#include "common/APKInfo.h"
#include "common/ByteBuffer.h"
#include "common/Diagnostics.h"
#include "parser/CloudCalls.h"
#include "parser/Scan.h"
#include "support/HostileInputs.h"
#include "support/V1Signer.h"

namespace apkinfo {

namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 0xFF);
}
void Put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A zip archive: items are (name, local header offset) pairs over a block of
// local headers and data that the caller lays out.
struct CentralEntry {
  std::string name;
  uint16_t method;
  uint32_t crc, compressed, uncompressed, localOffset;
};

Bytes LocalHeader(const std::string& name, uint16_t method, uint32_t crc, uint32_t compressed,
                  uint32_t uncompressed) {
  Bytes b;
  Le32(b, 0x04034B50);
  Le16(b, 20);
  Le16(b, 0);
  Le16(b, method);
  Le32(b, 0);
  Le32(b, crc);
  Le32(b, compressed);
  Le32(b, uncompressed);
  Le16(b, static_cast<uint32_t>(name.size()));
  Le16(b, 0);
  Put(b, name);
  return b;
}

void Finish(Bytes& zip, const std::vector<CentralEntry>& entries) {
  const uint32_t cdOffset = static_cast<uint32_t>(zip.size());
  for (const CentralEntry& e : entries) {
    Le32(zip, 0x02014B50);
    Le16(zip, 20);
    Le16(zip, 20);
    Le16(zip, 0);
    Le16(zip, e.method);
    Le32(zip, 0);
    Le32(zip, e.crc);
    Le32(zip, e.compressed);
    Le32(zip, e.uncompressed);
    Le16(zip, static_cast<uint32_t>(e.name.size()));
    Le16(zip, 0);
    Le16(zip, 0);
    Le16(zip, 0);
    Le16(zip, 0);
    Le32(zip, 0);
    Le32(zip, e.localOffset);
    Put(zip, e.name);
  }
  const uint32_t cdSize = static_cast<uint32_t>(zip.size()) - cdOffset;
  Le32(zip, 0x06054B50);
  Le16(zip, 0);
  Le16(zip, 0);
  Le16(zip, static_cast<uint32_t>(entries.size()));
  Le16(zip, static_cast<uint32_t>(entries.size()));
  Le32(zip, cdSize);
  Le32(zip, cdOffset);
  Le16(zip, 0);
}

// One item at the end of zip, stored (method 0) or deflated (method 8); its
// central entry is returned.
CentralEntry AddItem(Bytes& zip, const std::string& name, const Bytes& data, uint16_t method) {
  Bytes packed;
  if (method == 8) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    packed.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
  }
  const Bytes& stored = method == 8 ? packed : data;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  CentralEntry e{name, method, crc, static_cast<uint32_t>(stored.size()), static_cast<uint32_t>(data.size()),
                 static_cast<uint32_t>(zip.size())};
  Put(zip, LocalHeader(name, method, crc, e.compressed, e.uncompressed));
  Put(zip, stored);
  return e;
}

// DER: identifier, minimal length, contents.
Bytes DER(uint8_t id, const Bytes& contents) {
  Bytes b{id};
  const size_t n = contents.size();
  if (n < 0x80) {
    b.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    b.push_back(0x81);
    b.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x10000) {
    b.push_back(0x82);
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.push_back(static_cast<uint8_t>(n));
  } else {
    b.push_back(0x83);
    b.push_back(static_cast<uint8_t>(n >> 16));
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.push_back(static_cast<uint8_t>(n));
  }
  Put(b, contents);
  return b;
}

// The smallest ContentInfo that yields a digest, its certificate holding
// filler bytes (a run of NULLs: one node each) to reach about size bytes.
Bytes SignatureFile(size_t size) {
  const Bytes oid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  Bytes filler;
  while (filler.size() + 40 < size) {
    filler.push_back(0x05);
    filler.push_back(0x00);
  }
  Bytes sd;
  Put(sd, DER(0x02, {0x01}));
  Put(sd, DER(0x31, {}));
  Put(sd, DER(0x30, {}));
  Put(sd, DER(0xA0, DER(0x30, filler)));
  Bytes content = oid;
  Put(content, DER(0xA0, DER(0x30, sd)));
  return DER(0x30, content);
}

// Binary XML: a document of a pool and a body.
struct AXML {
  std::vector<std::u16string> strings;
  Bytes body;

  uint32_t Str(const std::u16string& s) {
    strings.push_back(s);
    return static_cast<uint32_t>(strings.size() - 1);
  }
  Bytes Build(size_t extraOffsets = 0) const {
    Bytes data;
    std::vector<uint32_t> offsets;
    for (const std::u16string& s : strings) {
      offsets.push_back(static_cast<uint32_t>(data.size()));
      Le16(data, static_cast<uint32_t>(s.size()));
      for (char16_t u : s) Le16(data, u);
      Le16(data, 0);
    }
    // Further offsets repeat the last string: many indices, one text.
    for (size_t i = 0; i < extraOffsets; ++i) offsets.push_back(offsets.back());
    while (data.size() % 4) data.push_back(0);
    Bytes pool;
    Le16(pool, 0x0001);
    Le16(pool, 28);
    Le32(pool, static_cast<uint32_t>(28 + 4 * offsets.size() + data.size()));
    Le32(pool, static_cast<uint32_t>(offsets.size()));
    Le32(pool, 0);
    Le32(pool, 0);
    Le32(pool, static_cast<uint32_t>(28 + 4 * offsets.size()));
    Le32(pool, 0);
    for (uint32_t o : offsets) Le32(pool, o);
    Put(pool, data);
    Bytes doc;
    Le16(doc, 0x0003);
    Le16(doc, 8);
    Le32(doc, static_cast<uint32_t>(8 + pool.size() + body.size()));
    Put(doc, pool);
    Put(doc, body);
    return doc;
  }
  void NodeHeader(uint16_t type, uint32_t size) {
    Le16(body, type);
    Le16(body, 16);
    Le32(body, size);
    Le32(body, 1);
    Le32(body, 0xFFFFFFFF);
  }
  void StartElement(uint32_t name, uint32_t count) {
    NodeHeader(0x0102, 36 + 20 * count);
    Le32(body, 0xFFFFFFFF);
    Le32(body, name);
    Le16(body, 20);
    Le16(body, 20);
    Le16(body, count);
    Le16(body, 0);
    Le16(body, 0);
    Le16(body, 0);
  }
  void Attribute(uint32_t ns, uint32_t name, uint8_t type, uint32_t data) {
    Le32(body, ns);
    Le32(body, name);
    Le32(body, 0xFFFFFFFF);
    Le16(body, 8);
    body.push_back(0);
    body.push_back(type);
    Le32(body, data);
  }
  void EndElement(uint32_t name) {
    NodeHeader(0x0103, 24);
    Le32(body, 0xFFFFFFFF);
    Le32(body, name);
  }
  void Namespace(uint32_t prefix, uint32_t uri) {
    NodeHeader(0x0100, 24);
    Le32(body, prefix);
    Le32(body, uri);
  }
};

const size_t kManifestBytes = 0x100000;

// The manifest of near-1023-unit attribute fragments: one element with as
// many attributes as 1 MiB holds (at most 65,535), each " name=\"value\" "
// with a 500-unit name and a 517-unit value; package comes last and there is
// no version code, so the search runs to the end.
Bytes FragmentManifest(int scale) {
  AXML x;
  const uint32_t root = x.Str(u"manifest");
  const uint32_t name = x.Str(std::u16string(500, u'n'));
  const uint32_t value = x.Str(std::u16string(517, u'v'));
  const uint32_t package = x.Str(u"package");
  const uint32_t pkg = x.Str(u"com.example.worst");
  const size_t budget = kManifestBytes * static_cast<size_t>(scale) / 2 - 4200 - 36;
  uint32_t count = static_cast<uint32_t>(budget / 20);
  if (count > 65535) count = 65535;
  x.StartElement(root, count);
  for (uint32_t i = 0; i + 1 < count; ++i) x.Attribute(0xFFFFFFFF, name, 0x03, value);
  x.Attribute(0xFFFFFFFF, package, 0x03, pkg);
  return x.Build();
}

// As many start-of-namespace nodes as 1 MiB holds, each with its own prefix
// and URI index (all naming one 1000-unit text), declared together on the one
// element at the end.
Bytes NamespaceManifest(int scale) {
  AXML x;
  const uint32_t root = x.Str(u"manifest");
  const uint32_t package = x.Str(u"package");
  const uint32_t pkg = x.Str(u"com.example.worst");
  x.Str(std::u16string(500, u'u'));
  const size_t budget = kManifestBytes * static_cast<size_t>(scale) / 2 - 2000;
  const uint32_t count = static_cast<uint32_t>(budget / 32);  // 24-byte node, two 4-byte offsets
  for (uint32_t i = 0; i < count; ++i) x.Namespace(3 + 2 * i, 4 + 2 * i);
  x.StartElement(root, 1);
  x.Attribute(0xFFFFFFFF, package, 0x03, pkg);
  return x.Build(2 * count + 2);
}

// A package name of 65,535 units, the longest the field search keeps: the
// key met inside an element name, its value running on through 64 end tags
// of 1,023 units up to the next attribute's quote.
Bytes LongPackageManifest() {
  AXML x;
  const uint32_t key = x.Str(u"package=\"");
  const uint32_t filler = x.Str(std::u16string(1020, u'x'));
  const uint32_t tail = x.Str(std::u16string(50, u'y'));
  const uint32_t end = x.Str(u"end");
  const uint32_t a = x.Str(u"a");
  x.StartElement(key, 0);
  for (int i = 0; i < 64; ++i) x.EndElement(filler);
  x.EndElement(tail);
  x.StartElement(end, 1);
  x.Attribute(0xFFFFFFFF, a, 0x03, a);
  return x.Build();
}

Bytes APK(const Bytes& manifest) {
  Bytes zip;
  std::vector<CentralEntry> entries;
  entries.push_back(AddItem(zip, "AndroidManifest.xml", manifest, 0));
  entries.push_back(AddItem(zip, "META-INF/CERT.RSA", SignatureFile(64), 0));
  Finish(zip, entries);
  return zip;
}

Bytes SmallManifest() {
  AXML m;
  const uint32_t root = m.Str(u"manifest");
  const uint32_t package = m.Str(u"package");
  const uint32_t pkg = m.Str(u"com.example.worst");
  m.StartElement(root, 1);
  m.Attribute(0xFFFFFFFF, package, 0x03, pkg);
  return m.Build();
}

// Many central entries that all name one local item: `name` declared at
// `declared` bytes (the data inflates to that), plus a manifest.
Bytes SharedItems(int scale, const std::string& name, const Bytes& data, uint32_t count,
                  const Bytes& manifest = SmallManifest()) {
  Bytes zip;
  std::vector<CentralEntry> entries;
  entries.push_back(AddItem(zip, "AndroidManifest.xml", manifest, 8));
  const CentralEntry shared = AddItem(zip, name, data, 8);
  const uint32_t n = scale == 0 ? count / 1000 : count * static_cast<uint32_t>(scale) / 2;
  for (uint32_t i = 0; i < n; ++i) entries.push_back(shared);
  Finish(zip, entries);
  return zip;
}

Bytes Reply(int scale, uint32_t entries) {
  Bytes list;
  const uint32_t n = entries * static_cast<uint32_t>(scale) / 2;
  for (uint32_t i = 0; i < n; ++i) {
    char key[33];
    snprintf(key, sizeof key, "%032x", i);
    Bytes e;
    e.push_back(0x04);
    Be32(e, 32);
    Put(e, std::string(key, 32));
    for (int k = 0; k < 2; ++k) {
      e.push_back(0x02);
      Be32(e, 1);
    }
    e.push_back(0x04);
    Be32(e, 0);
    e.push_back(0x02);
    Be32(e, 7);
    list.push_back(0x05);
    Be32(list, static_cast<uint32_t>(e.size()));
    Put(list, e);
  }
  Bytes r{0x02, 0, 0, 0, 0, 0x05};
  Be32(r, static_cast<uint32_t>(list.size()));
  Put(r, list);
  return r;
}

Bytes Compress(const Bytes& b) {
  uLongf n = compressBound(static_cast<uLong>(b.size()));
  Bytes out(n);
  compress2(out.data(), &n, b.data(), static_cast<uLong>(b.size()), 9);
  out.resize(n);
  return out;
}

IAPKParser* Parser() {
  IAPKParser* p = nullptr;
  if (CreateParser(&p) != 0) return nullptr;
  return p;
}

int ScanOnce(const Bytes& apk) {
  IAPKParser* p = Parser();
  APKInfoBlob* blob = nullptr;
  const bool ok = p->ParseBuffer(apk.data(), static_cast<uint32_t>(apk.size()), &blob);
  if (ok) p->FreeBlob(blob);
  p->Release();
  printf("scan: %s\n", ok ? "blob" : "no blob");
  return 0;
}

// The scan as apkinfo scan runs it: from memory here, with a sink, every
// record kept and equal ones counted.
int ReportOnce(const Bytes& apk) {
  std::vector<APKInfo> records;
  std::vector<uint32_t> repeats;
  Diagnostics diag;
  const bool ok = ScanBuffer(apk.data(), static_cast<uint32_t>(apk.size()), records, {&diag, SIZE_MAX, &repeats});
  printf("scan with a sink: %s, %zu distinct records, %zu reports\n", ok ? "ok" : "failed", records.size(),
         diag.Items().size());
  return 0;
}

Bytes ReadSourceFile(const std::string& relative) {
  Bytes b;
  FILE* f = fopen((std::string(APKINFO_SOURCE_DIR) + "/" + relative).c_str(), "rb");
  if (f == nullptr) return b;
  uint8_t chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) b.insert(b.end(), chunk, chunk + n);
  fclose(f);
  return b;
}

// count at full size (scale 2), half of it at scale 1, and small at scale 0.
uint32_t Sized(int scale, uint32_t full, uint32_t small) {
  return scale == 0 ? small : full * static_cast<uint32_t>(scale) / 2;
}

int ReplyOnce(const Bytes& reply, bool compressed, uint32_t blobCount) {
  std::vector<APKInfoBlob*> blobs;
  for (uint32_t i = 0; i < blobCount; ++i) {
    std::vector<APKInfo> r(1);
    char key[33];
    snprintf(key, sizeof key, "%032x", i * 2);  // every other blob matches
    r[0].key = key;
    r[0].packageName = "p";
    r[0].certDigest = key;
    APKInfoBlob* b = nullptr;
    buildBlob(r, &b);
    blobs.push_back(b);
  }
  std::vector<CloudResult> results(blobCount);
  results[0].size = sizeof(CloudResult);
  CloudPacket packet{const_cast<uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size())};
  const bool ok = parseCloudReply(blobs.data(), blobCount, &packet, compressed ? 1 : 0, results.data());
  for (APKInfoBlob* b : blobs) freeBlob(b);
  printf("reply: %s\n", ok ? "read" : "refused");
  return 0;
}

// A container of `count` copies of apk, each stored under a name made by
// name(i).
Bytes Container(const Bytes& apk, uint32_t count, const std::function<std::string(uint32_t)>& name,
                uint16_t method = 0) {
  Bytes zip;
  std::vector<CentralEntry> entries;
  for (uint32_t i = 0; i < count; ++i) entries.push_back(AddItem(zip, name(i), apk, method));
  Finish(zip, entries);
  return zip;
}

// The container's reading as info and signers take it (the scan's is
// ScanOnce): every inner APK read, the set checked.
int SplitOnce(const Bytes& input) {
  MemorySource source(input.data(), input.size());
  SplitContainer container;
  const bool ok = container.Open(&source, SplitLimits()).ok();
  const SplitPackage& p = container.Package();
  size_t refused = 0;
  for (const InnerAPK& a : p.apks) refused += a.read.ok() ? 0 : 1;
  printf("container: %s, %zu APKs (%zu not read), %zu problems, %zu not opened%s%s\n", ok ? "read" : "refused",
         p.apks.size(), refused, p.problems.size(), p.notOpened.size(),
         p.problems.empty() ? "" : "; first: ", p.problems.empty() ? "" : p.problems[0].detail.c_str());
  return 0;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_worst CASE [SCALE] [--build]\n");
    return 2;
  }
  const std::string c = argv[1];
  const int scale = argc > 2 ? atoi(argv[2]) : 2;
  if (scale < 0 || scale > 2 || argc < 4) return 2;
  const bool write = strcmp(argv[3], "--write") == 0;
  if (write && argc < 5) return 2;
  const bool readOnly = argc > 4 && strcmp(argv[4], "--read") == 0;
  const bool report = argc > 4 && strcmp(argv[4], "--report") == 0;

  Bytes input;
  uint32_t blobCount = 0;
  bool compressed = false;
  if (!write) {
    FILE* f = fopen(argv[3], "rb");
    if (f == nullptr) return 2;
    fseek(f, 0, SEEK_END);
    input.resize(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(input.data(), 1, input.size(), f) != input.size()) return 2;
    fclose(f);
  }
  if (c == "manifest-fragments" || c == "manifest-whole") {
    if (write) input = c == "manifest-fragments" ? APK(FragmentManifest(scale)) : FragmentManifest(scale);
  } else if (c == "namespaces") {
    if (write) input = APK(NamespaceManifest(scale));
  } else if (c == "many-items") {
    if (write) input = SharedItems(scale, "META-INF/CERT.RSA", SignatureFile(64), 65534);
  } else if (c == "many-records") {
    // 10,000 usable signature files and the longest package name.
    if (write) input = SharedItems(scale, "META-INF/CERT.RSA", SignatureFile(64), 9999, LongPackageManifest());
  } else if (c == "lying-manifests") {
    // Every entry names the manifest and declares 1 MiB; its data is 1 MiB
    // of zeros deflated to about 1 KiB.
    if (write) input = SharedItems(scale, "AndroidManifest.xml", Bytes(kManifestBytes, 0), 65534);
  } else if (c == "lying-signatures") {
    // 10,000 signature entries of 64 KiB each (the walk's bound), one shared
    // deflated file of 32,000 NULLs: the most tree nodes per byte.
    if (write) input = SharedItems(scale, "META-INF/CERT.RSA", SignatureFile(65536), 10000);
  } else if (c == "big-extra") {
    // Every entry names one item whose local extra field is 65,535 bytes of
    // 4-byte empty blocks: each description copies and walks all of it.
    if (write) {
      Bytes zip;
      std::vector<CentralEntry> entries;
      AXML m;
      const uint32_t root = m.Str(u"manifest");
      const uint32_t package = m.Str(u"package");
      const uint32_t pkg = m.Str(u"com.example.worst");
      m.StartElement(root, 1);
      m.Attribute(0xFFFFFFFF, package, 0x03, pkg);
      entries.push_back(AddItem(zip, "AndroidManifest.xml", m.Build(), 0));
      entries.push_back(AddItem(zip, "META-INF/CERT.RSA", SignatureFile(64), 0));
      CentralEntry shared{"assets/x", 0, 0, 0, 0, static_cast<uint32_t>(zip.size())};
      Bytes local = LocalHeader("assets/x", 0, 0, 0, 0);
      local[28] = 0xFF;
      local[29] = 0xFF;
      Put(zip, local);
      for (uint32_t i = 0; i < 65535; ++i) zip.push_back(i % 4 == 0 ? 'x' : 0);
      const uint32_t n = 10000 * static_cast<uint32_t>(scale) / 2;
      for (uint32_t i = 0; i < n; ++i) entries.push_back(shared);
      Finish(zip, entries);
      input = zip;
    }
  } else if (c == "deep-der") {
    // 32,768 levels of SEQUENCE with two-byte heads, in every signature file.
    Bytes sig;
    for (size_t i = 0; i < 32768; ++i) {
      sig.push_back(0x30);
      sig.push_back(0x7F);
    }
    if (write) input = SharedItems(scale, "META-INF/CERT.RSA", sig, 10000);
  } else if (c == "oids-past-end") {
    // 9,999 entries naming one 64 KiB signature file whose kept nodes end in
    // identifiers declaring 2 GiB.
    if (write) input = hostile::SharedSignatureAPK(hostile::SmallManifest(), hostile::OIDsPastEndFile(),
                                                   Sized(scale, 9999, 10));
  } else if (c == "oid-sequence") {
    // One signature file: a SEQUENCE of 10,921 such identifiers (64 KiB).
    if (write) input = hostile::SharedSignatureAPK(hostile::SmallManifest(),
                                                   hostile::OIDSequenceFile(Sized(scale, 10921, 200)), 1);
  } else if (c == "high-tag-flood") {
    // 1,000 entries naming one deflated 64 KiB file of 32,766 elements 1F 00.
    if (write) input = hostile::SharedSignatureAPK(
                   hostile::SmallManifest(), hostile::HighTagFloodFile(scale == 0 ? 300 : 32766),
                   Sized(scale, 1000, 5));
  } else if (c == "records-shared") {
    // 9,999 entries naming the real signature file, a package of 65,534 units.
    if (write) {
      const Bytes sig = ReadSourceFile("tests/fixtures/real/sig/sample-RSAKEY.RSA");
      if (sig.empty()) return 2;
      input = hostile::SharedSignatureAPK(hostile::LongPackageManifest(scale == 0 ? 3000 : 65534), sig,
                                          Sized(scale, 9999, 10));
    }
  } else if (c == "end-tags") {
    // A manifest of 43,515 end tags naming one 1,020-unit text (1 MiB).
    if (write) input = APK(hostile::EndTagManifest(Sized(scale, 43515, 40)));
  } else if (c == "many-signatures") {
    // One v2 signer with 7,000 copies of one signature under a key whose
    // public exponent has 3,067 bits (1.9 MB); the tool verifies it.
    if (write) {
      const Bytes certificate = ReadSourceFile("tests/fixtures/cert/leaf.der");
      if (certificate.empty()) return 2;
      input = hostile::ManySignaturesAPK(Sized(scale, 7000, 7), hostile::RSAKeyWithExponent(3067), certificate);
    }
  } else if (c == "crc-variants") {
    // 30,000 entries named the manifest over one deflated 1 MiB stream,
    // differing only in CRC-32 (1.95 MB), and the real signature file.
    if (write) {
      const Bytes sig = ReadSourceFile("tests/fixtures/real/sig/sample-RSAKEY.RSA");
      if (sig.empty()) return 2;
      input = hostile::CRCVariantsAPK(Sized(scale, 30000, 30), sig);
    }
  } else if (c == "shared-zeros-v1") {
    // 200 v1-signed entries sharing one local header over 1 GiB of zeros
    // deflated (1.06 MB); the tool verifies it.
    if (write) input = hostile::SharedZerosV1APK(Sized(scale, 200, 4), uint64_t{1} << 30, hostile::V1Signer());
  } else if (c == "many-pairs") {
    // A signing block of 100,000 empty pairs in front of a v2 signer (1.2 MB).
    if (write) {
      const Bytes certificate = ReadSourceFile("tests/fixtures/cert/leaf.der");
      if (certificate.empty()) return 2;
      input = hostile::ManyPairsAPK(Sized(scale, 100000, 100), hostile::RSAKeyWithExponent(17), certificate);
    }
  } else if (c == "mf-sections" || c == "sf-sections") {
    // A v1 signature whose MANIFEST.MF holds 32 MiB of sections (0.1 MB
    // deflated), or whose .SF holds 200,000 sections.
    if (write) {
      const bool mf = c == "mf-sections";
      input = hostile::ManySectionsV1APK(mf ? Sized(scale, 32u << 20, 32u << 10) : 0,
                                         mf ? 0 : Sized(scale, 200000, 200), hostile::V1Signer());
    }
  } else if (c == "many-blocks") {
    // 2,000 signature blocks on one stream of 1 MiB of zeros (0.2 MB).
    if (write) input = hostile::ManySignatureBlocksAPK(Sized(scale, 2000, 60));
  } else if (c == "decoy-pool") {
    // A manifest with a decoy string pool in front of its own.
    if (write) input = APK(hostile::DecoyPoolManifest(1));
  } else if (c == "sig-oids-past-end" || c == "sig-oid-sequence" || c == "sig-high-tag-flood") {
    // The signature files alone, for the cert fuzz target's regressions.
    if (!write) return 2;
    if (c == "sig-oids-past-end") input = hostile::OIDsPastEndFile(scale == 0 ? 8192 : 65536);
    if (c == "sig-oid-sequence") input = hostile::OIDSequenceFile(Sized(scale, 10921, 2000));
    if (c == "sig-high-tag-flood") input = hostile::HighTagFloodFile(Sized(scale, 32766, 4000));
  } else if (c == "split-many") {
    // Thousands of inner APKs, each a small signed package.
    if (write)
      input = Container(APK(SmallManifest()), Sized(scale, 20000, 100),
                        [](uint32_t i) { return "splits/s" + std::to_string(i) + ".apk"; });
  } else if (c == "split-bomb") {
    // A base beside a deflated inner APK of zeros declaring 256 MiB (128 at
    // half size), some hundreds of KiB in the container: past the budget.
    if (write) {
      Bytes zip;
      std::vector<CentralEntry> entries;
      entries.push_back(AddItem(zip, "base.apk", APK(SmallManifest()), 0));
      entries.push_back(AddItem(zip, "bomb.apk", Bytes((128u << 20) * static_cast<uint32_t>(scale), 0), 8));
      Finish(zip, entries);
      input = zip;
    }
  } else if (c == "split-nested") {
    // Containers three deep, each holding the one below many times.
    if (write) {
      Bytes inner = APK(SmallManifest());
      for (int depth = 0; depth < 3; ++depth)
        inner = Container(inner, depth == 2 ? Sized(scale, 2000, 10) : 4,
                          [](uint32_t i) { return "nested" + std::to_string(i) + ".apk"; });
      input = inner;
    }
  } else if (c == "split-dotdot") {
    // Inner APKs whose names climb out of any folder they are written to.
    if (write)
      input = Container(APK(SmallManifest()), Sized(scale, 2000, 10), [](uint32_t i) {
        std::string name;
        for (uint32_t k = 0; k <= i % 64; ++k) name += "../";
        return name + "evil" + std::to_string(i) + ".apk";
      });
  } else if (c == "reply-many") {
    if (write) input = Reply(scale, 30000);
    blobCount = 20000 * static_cast<uint32_t>(scale) / 2;
  } else if (c == "reply-lengths") {
    // Every length field claims nearly 4 GiB.
    if (write) {
      input = {0x02, 0, 0, 0, 0, 0x05, 0x7F, 0xFF, 0xFF, 0xFF, 0x05, 0xFF, 0xFF, 0xFF, 0xF0, 0x04, 0xFF, 0xFF, 0xFF, 0xF0};
      input.resize(0x100000 * static_cast<size_t>(scale) / 2, 'A');
    }
    blobCount = 3;
  } else if (c == "reply-inflate-far") {
    // 64 MiB of zeros compress to about 64 KiB: the first attempt has 256 KiB.
    if (write) input = Compress(Bytes((32u << 20) * static_cast<uint32_t>(scale), 0));
    blobCount = 3;
    compressed = true;
  } else if (c == "reply-compressed-big") {
    // A big compressed reply: the first attempt allocates 4x its size.
    if (write) {
      Bytes noise((8u << 20) * static_cast<uint32_t>(scale));
      uint32_t x = 1;
      for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
      input = Compress(noise);
    }
    blobCount = 3;
    compressed = true;
  } else {
    fprintf(stderr, "unknown case %s\n", c.c_str());
    return 2;
  }
  printf("%s scale %d: input %zu bytes\n", c.c_str(), scale, input.size());
  if (write) {
    FILE* f = fopen(argv[4], "wb");
    if (f == nullptr || fwrite(input.data(), 1, input.size(), f) != input.size()) return 2;
    fclose(f);
    return 0;
  }
  if (readOnly) return 0;

  const auto t0 = std::chrono::steady_clock::now();
  if (c == "manifest-whole") {
    ByteBuffer text;
    BinaryXMLDecoder d;
    d.Decode(input.data(), input.size(), &text);
    printf("whole rendering: %zu bytes\n", text.size());
  } else if (c.rfind("reply", 0) == 0) {
    ReplyOnce(input, compressed, blobCount);
  } else if (c.rfind("split", 0) == 0 && !report) {
    ScanOnce(input);
    SplitOnce(input);
  } else if (report) {
    ReportOnce(input);
  } else {
    ScanOnce(input);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  printf("time: %.1f ms\n", ms);
  return 0;
}
