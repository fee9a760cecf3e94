#include "support/HostileInputs.h"

#include <zlib.h>

#include <algorithm>

#include "support/SigningBlockWriter.h"
#include "support/V1Signer.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace hostile {

namespace {

void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Binary XML as aapt lays it out: a UTF-16 string pool, then the body.
class AXML {
 public:
  uint32_t Str(const std::u16string& s) {
    strings_.push_back(s);
    return static_cast<uint32_t>(strings_.size() - 1);
  }
  void StartElement(uint32_t name, const std::vector<std::pair<uint32_t, uint32_t>>& stringAttrs) {
    Node(0x0102, static_cast<uint32_t>(36 + 20 * stringAttrs.size()));
    Le32(body_, 0xFFFFFFFF);
    Le32(body_, name);
    Le16(body_, 20);
    Le16(body_, 20);
    Le16(body_, static_cast<uint32_t>(stringAttrs.size()));
    Le16(body_, 0);
    Le16(body_, 0);
    Le16(body_, 0);
    for (const auto& a : stringAttrs) {
      Le32(body_, 0xFFFFFFFF);  // no namespace
      Le32(body_, a.first);
      Le32(body_, a.second);    // raw value
      Le16(body_, 8);
      body_.push_back(0);
      body_.push_back(0x03);    // a string
      Le32(body_, a.second);
    }
  }
  void EndElement(uint32_t name) {
    Node(0x0103, 24);
    Le32(body_, 0xFFFFFFFF);
    Le32(body_, name);
  }
  Bytes Build() const {
    Bytes data;
    std::vector<uint32_t> offsets;
    for (const std::u16string& s : strings_) {
      offsets.push_back(static_cast<uint32_t>(data.size()));
      Le16(data, static_cast<uint32_t>(s.size()));
      for (char16_t u : s) Le16(data, u);
      Le16(data, 0);
    }
    while (data.size() % 4 != 0) data.push_back(0);
    const uint32_t stringsStart = static_cast<uint32_t>(28 + 4 * offsets.size());
    Bytes pool;
    Le16(pool, 0x0001);
    Le16(pool, 28);
    Le32(pool, static_cast<uint32_t>(stringsStart + data.size()));
    Le32(pool, static_cast<uint32_t>(offsets.size()));
    Le32(pool, 0);
    Le32(pool, 0);
    Le32(pool, stringsStart);
    Le32(pool, 0);
    for (uint32_t o : offsets) Le32(pool, o);
    Put(pool, data);
    Bytes doc;
    Le16(doc, 0x0003);
    Le16(doc, 8);
    Le32(doc, static_cast<uint32_t>(8 + pool.size() + body_.size()));
    Put(doc, pool);
    Put(doc, body_);
    return doc;
  }

 private:
  void Node(uint16_t type, uint32_t size) {
    Le16(body_, type);
    Le16(body_, 16);
    Le32(body_, size);
    Le32(body_, 1);  // line
    Le32(body_, 0xFFFFFFFF);
  }
  std::vector<std::u16string> strings_;
  Bytes body_;
};

std::u16string ASCII(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// DER: identifier and a minimal length (contents below 16 MiB).
Bytes Header(uint8_t id, size_t n) {
  Bytes b{id};
  if (n < 0x80) {
    b.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    b.insert(b.end(), {0x81, static_cast<uint8_t>(n)});
  } else if (n < 0x10000) {
    b.insert(b.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    b.insert(b.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  return b;
}
Bytes DER(uint8_t id, const Bytes& contents) {
  Bytes b = Header(id, contents.size());
  Put(b, contents);
  return b;
}

// An OBJECT IDENTIFIER declaring 0x7FFFFFFF content bytes: its contents run
// past the end of any signature file, so the walk reads on after its length.
const Bytes kOIDPastEnd{0x06, 0x84, 0x7F, 0xFF, 0xFF, 0xFF};

Bytes Repeated(const Bytes& one, size_t count) {
  Bytes b;
  b.reserve(one.size() * count);
  for (size_t i = 0; i < count; ++i) Put(b, one);
  return b;
}

}  // namespace

Bytes SmallManifest(const std::string& package) {
  AXML x;
  const uint32_t root = x.Str(u"manifest");
  const uint32_t key = x.Str(u"package");
  const uint32_t value = x.Str(ASCII(package));
  x.StartElement(root, {{key, value}});
  return x.Build();
}

Bytes LongPackageManifest(size_t units) {
  // The value: " >" after the key, end tags of 1,023 units, one tag of at
  // most 1,020 units of name, then "<end " and " a=" up to the attribute's
  // quote: 13 units besides the names of the tags.
  if (units < 14) units = 14;
  if (units > 65535) units = 65535;
  size_t full = units > 1033 ? (units - 1033 + 1022) / 1023 : 0;
  if (full > 64) full = 64;
  const size_t tail = units - 13 - full * 1023;
  AXML x;
  const uint32_t key = x.Str(u"package=\"");
  const uint32_t filler = x.Str(std::u16string(1020, u'x'));
  const uint32_t last = x.Str(std::u16string(tail, u'y'));
  const uint32_t end = x.Str(u"end");
  const uint32_t a = x.Str(u"a");
  x.StartElement(key, {});
  for (size_t i = 0; i < full; ++i) x.EndElement(filler);
  x.EndElement(last);
  x.StartElement(end, {{a, a}});
  return x.Build();
}

Bytes EndTagManifest(size_t count, size_t units) {
  AXML x;
  const uint32_t root = x.Str(u"manifest");
  const uint32_t key = x.Str(u"package");
  const uint32_t value = x.Str(u"com.example.hostile");
  const uint32_t name = x.Str(std::u16string(units, u'\u5E94'));
  x.StartElement(root, {{key, value}});
  for (size_t i = 0; i < count; ++i) x.EndElement(name);
  return x.Build();
}

Bytes OIDsPastEndFile(size_t size) {
  // Four levels of four SEQUENCEs, four such identifiers in each of the 64
  // innermost: the 256 of them are what a pruned load keeps.
  const Bytes c = DER(0x30, Repeated(kOIDPastEnd, 4));
  const Bytes b = DER(0x30, Repeated(c, 4));
  const Bytes a = DER(0x30, Repeated(b, 4));
  const Bytes kept = Repeated(a, 4);
  // The rest of the file is one OCTET STRING: the bytes each identifier read.
  const size_t rootHead = 4, fillerHead = 4;
  Bytes content = kept;
  if (size > rootHead + kept.size() + fillerHead) {
    const size_t data = size - rootHead - kept.size() - fillerHead;
    Bytes filler = Header(0x04, data);
    filler.resize(filler.size() + data, 0x81);
    Put(content, filler);
  }
  return DER(0x30, content);
}

Bytes OIDSequenceFile(size_t count) { return DER(0x30, Repeated(kOIDPastEnd, count)); }

Bytes HighTagFloodFile(size_t count) { return DER(0x30, Repeated(Bytes{0x1F, 0x00}, count)); }

Bytes SharedSignatureAPK(const Bytes& manifest, const Bytes& signature, size_t entries) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", manifest);
  w.Add("META-INF/CERT.RSA", signature);
  for (size_t i = 1; i < entries; ++i) w.Add("META-INF/CERT.RSA", Bytes()).sharesLocalOf = 1;
  return w.Build();
}

Bytes DecoyPoolManifest(size_t decoys) {
  Bytes real = SmallManifest("real.pkg");
  const Bytes decoy = SmallManifest("decoy.pkg");
  // Both pools right after the 8-byte document header, of one length.
  const size_t poolSize = decoy[12] | decoy[13] << 8 | decoy[14] << 16 | static_cast<size_t>(decoy[15]) << 24;
  const Bytes pool(decoy.begin() + 8, decoy.begin() + 8 + static_cast<std::ptrdiff_t>(poolSize));
  Bytes out(real.begin(), real.begin() + 8);
  for (size_t i = 0; i < decoys; ++i) Put(out, pool);
  out.insert(out.end(), real.begin() + 8, real.end());
  const uint32_t size = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return out;
}

Bytes RSAKeyWithExponent(size_t exponentBits) {
  Bytes modulus(257, 0xc3);
  modulus[0] = 0x00;  // positive
  modulus.back() |= 1;
  // 2^(exponentBits - 1) + 1, big-endian, a zero in front when its top bit
  // would make it negative.
  Bytes exponent((exponentBits + 7) / 8, 0);
  exponent[0] = static_cast<uint8_t>(1u << ((exponentBits - 1) % 8));
  exponent.back() |= 1;
  if (exponent[0] & 0x80) exponent.insert(exponent.begin(), 0);
  Bytes key = DER(0x02, modulus);
  Put(key, DER(0x02, exponent));
  Bytes bits{0x00};
  Put(bits, DER(0x30, key));
  Bytes algorithm = DER(0x06, Bytes{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01});
  Put(algorithm, Bytes{0x05, 0x00});
  Bytes info = DER(0x30, algorithm);
  Put(info, DER(0x03, bits));
  return DER(0x30, info);
}

Bytes ManySignaturesAPK(size_t count, const Bytes& publicKey, const Bytes& certificate) {
  using namespace signtest;
  const ByteVec signedData = SignedData({Digest(0x0103, ByteVec(32, 0))}, {certificate}, {});
  std::vector<ByteVec> signatures(count, Signature(0x0103, ByteVec(256, 0x5a)));
  return APKWithBlock(Block({Pair(0x7109871a, V2Value({V2Signer(signedData, signatures, publicKey)}))}));
}

Bytes CRCVariantsAPK(size_t entries, const Bytes& signature, size_t manifestBytes) {
  Bytes manifest = SmallManifest();
  if (manifest.size() < manifestBytes) manifest.resize(manifestBytes, 0);
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", manifest).flags = 8;
  for (size_t i = 1; i < entries; ++i) {
    ziptest::ZipEntry& e = w.Add("AndroidManifest.xml", Bytes());
    e.sharesLocalOf = 0;
    if (i + 1 < entries) e.central.crc32 = static_cast<uint32_t>(i);
  }
  if (!signature.empty()) w.Add("META-INF/CERT.RSA", signature);
  return w.Build();
}

Bytes SharedZerosV1APK(size_t entries, uint64_t zeros, const V1Signer& signer) {
  // zeros deflated as they stream, their CRC-32 beside.
  const Bytes chunk(1 << 20, 0);
  Bytes packed;
  uLong crc = crc32(0, nullptr, 0);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(1 << 16);
  for (uint64_t done = 0;;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), zeros - done));
    crc = crc32(crc, chunk.data(), static_cast<uInt>(n));
    done += n;
    z.next_in = const_cast<uint8_t*>(chunk.data());
    z.avail_in = static_cast<uInt>(n);
    const int flush = done == zeros ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END || flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  const std::string zerosDigest = V1Signer::SHA1OfZerosBase64(zeros);

  const Bytes androidManifest = SmallManifest();
  std::string mf = "Manifest-Version: 1.0\r\nCreated-By: hostile\r\n\r\n";
  std::string sfSections;
  auto section = [&](const std::string& name, const std::string& digest) {
    const std::string s = "Name: " + name + "\r\nSHA1-Digest: " + digest + "\r\n\r\n";
    mf += s;
    sfSections += "Name: " + name + "\r\nSHA1-Digest: " +
                  V1Signer::SHA1Base64(reinterpret_cast<const uint8_t*>(s.data()), s.size()) + "\r\n\r\n";
  };
  section("AndroidManifest.xml", V1Signer::SHA1Base64(androidManifest.data(), androidManifest.size()));
  for (size_t i = 0; i < entries; ++i) section("assets/z" + std::to_string(i), zerosDigest);
  const std::string sf = "Signature-Version: 1.0\r\nCreated-By: hostile\r\nSHA1-Digest-Manifest: " +
                         V1Signer::SHA1Base64(reinterpret_cast<const uint8_t*>(mf.data()), mf.size()) +
                         "\r\n\r\n" + sfSections;
  const Bytes sfBytes(sf.begin(), sf.end());

  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", androidManifest);
  w.Add("META-INF/MANIFEST.MF", Bytes(mf.begin(), mf.end()));
  w.Add("META-INF/CERT.SF", sfBytes);
  w.Add("META-INF/CERT.RSA", signer.Sign(sfBytes));
  const size_t first = 4;
  for (size_t i = 0; i < entries; ++i) {
    ziptest::ZipEntry& e = w.Add("assets/z" + std::to_string(i), Bytes());
    if (i == 0) {
      e.storedData = packed;
      e.local.crc32 = static_cast<uint32_t>(crc);
      e.local.uncompressedSize = static_cast<uint32_t>(zeros);
    } else {
      e.sharesLocalOf = first;
    }
    e.central.crc32 = static_cast<uint32_t>(crc);
    e.central.compressedSize = static_cast<uint32_t>(packed.size());
    e.central.uncompressedSize = static_cast<uint32_t>(zeros);
  }
  return w.Build();
}

Bytes ManyPairsAPK(size_t count, const Bytes& publicKey, const Bytes& certificate) {
  using namespace signtest;
  std::vector<ByteVec> pairs;
  pairs.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) pairs.push_back(Pair(i % 2 == 0 ? 0x42 : static_cast<uint32_t>(0x10000 + i), {}));
  const ByteVec signedData = SignedData({Digest(0x0103, ByteVec(32, 0))}, {certificate}, {});
  pairs.push_back(Pair(0x7109871a, V2Value({V2Signer(signedData, {Signature(0x0103, ByteVec(256, 0x5a))}, publicKey)})));
  return APKWithBlock(Block(pairs));
}

Bytes ManySectionsV1APK(size_t manifestBytes, size_t sfSections, const V1Signer& signer) {
  const Bytes androidManifest = SmallManifest();
  const std::string first = "Name: AndroidManifest.xml\r\nSHA1-Digest: " +
                            V1Signer::SHA1Base64(androidManifest.data(), androidManifest.size()) + "\r\n\r\n";
  const std::string filler = "Name: assets/filler\r\nSHA1-Digest: 2jmj7l5rSw0yVb/vlWAYkK/YBwk=\r\n\r\n";
  std::string mf = "Manifest-Version: 1.0\r\nCreated-By: hostile\r\n\r\n" + first;
  mf.reserve(manifestBytes + filler.size());
  do {
    mf += filler;
  } while (mf.size() + filler.size() <= manifestBytes);
  const std::string sfFiller =
      "Name: assets/filler\r\nSHA1-Digest: " +
      V1Signer::SHA1Base64(reinterpret_cast<const uint8_t*>(filler.data()), filler.size()) + "\r\n\r\n";
  std::string sf = "Signature-Version: 1.0\r\nCreated-By: hostile\r\nSHA1-Digest-Manifest: " +
                   V1Signer::SHA1Base64(reinterpret_cast<const uint8_t*>(mf.data()), mf.size()) + "\r\n\r\n" +
                   "Name: AndroidManifest.xml\r\nSHA1-Digest: " +
                   V1Signer::SHA1Base64(reinterpret_cast<const uint8_t*>(first.data()), first.size()) + "\r\n\r\n";
  sf.reserve(sf.size() + sfSections * sfFiller.size());
  for (size_t i = 0; i < sfSections; ++i) sf += sfFiller;
  const Bytes sfBytes(sf.begin(), sf.end());
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", androidManifest);
  w.Add("META-INF/MANIFEST.MF", mf);
  w.Add("META-INF/CERT.SF", sf);
  w.Add("META-INF/CERT.RSA", signer.Sign(sfBytes));
  w.Add("assets/filler", Bytes());
  return w.Build();
}

Bytes ManySignatureBlocksAPK(size_t count) {
  ziptest::ZipWriter w;
  w.Add("AndroidManifest.xml", SmallManifest());
  w.Add("META-INF/MANIFEST.MF", std::string("Manifest-Version: 1.0\r\n\r\n"));
  w.Add("META-INF/S0.RSA", Bytes((1 << 20) - 1, 0));
  for (size_t i = 1; i < count; ++i) w.Add("META-INF/S" + std::to_string(i) + ".RSA", Bytes()).sharesLocalOf = 2;
  return w.Build();
}

}  // namespace hostile

}  // namespace apkinfo
