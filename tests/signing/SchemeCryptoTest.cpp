// The signature algorithms of the block schemes, each signed here with
// libcrypto under the parameters its ID names (the fixture keys of
// tests/fixtures/real/keys) and checked by VerifySchemeSignature; and the
// chunked content digest beside one written out by hand.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "common/ByteSource.h"
#include "signing/SchemeCrypto.h"
#include "support/DERWriter.h"
#include "support/Paths.h"
#include "support/ZipWriter.h"

namespace apkinfo {

namespace {

// Lets the unique_ptr below release keys through libcrypto; a plain delete would not drop the
// reference that an EVP_PKEY counts.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns the private key of one PKCS#12 fixture. The expectations in here are non-fatal, so a
// file that fails to decode or open yields an empty Key, and callers assert on the result before
// they use it.
Key LoadKey(const std::string& name) {
  const std::vector<unsigned char> bytes = testpaths::ReadFile(testpaths::Fixture("real/keys/" + name + ".p12"));
  // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a copy rather than
  // the vector's own pointer.
  const unsigned char* p = bytes.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  EXPECT_NE(p12, nullptr);
  if (p12 != nullptr) {
    EXPECT_EQ(PKCS12_parse(p12, "fixtures", &key, &cert, nullptr), 1) << name;
  }
  // Both frees accept null, which covers the paths where decoding or parsing failed. Only the key
  // leaves this function, owned by the returned Key.
  PKCS12_free(p12);
  X509_free(cert);
  return Key(key);
}

// Encodes the public half as a DER SubjectPublicKeyInfo. With der null, i2d_PUBKEY allocates the
// buffer itself, hence the OPENSSL_free; a failed call gives n <= 0 and so an empty vector.
std::vector<uint8_t> PublicKey(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// Signs data in one shot, hashing with md. The pss flag matters only for RSA keys; without it RSA
// signs with its default PKCS#1 v1.5 padding, while EC and DSA keys give DER-encoded signatures.
std::vector<uint8_t> Sign(EVP_PKEY* key, const EVP_MD* md, bool pss, const std::vector<uint8_t>& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit(ctx, &pctx, md, nullptr, key), 1);
  if (pss) {
    // PSS is pinned down in full: MGF1 uses the same digest as the message, and the salt is as
    // long as that digest, 32 bytes for SHA-256 and 64 for SHA-512. Left alone, libcrypto would
    // choose its own salt length.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, EVP_MD_get_size(md));
  }
  size_t n = 0;
  // The call without a buffer only reports the largest size a signature can take. The second call
  // puts the real length in n, and DER signatures of EC and DSA are often shorter, so the vector
  // is cut to it afterwards.
  EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size());
  std::vector<uint8_t> sig(n);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size()), 1);
  sig.resize(n);
  // Also frees pctx, which belongs to ctx and must not be freed on its own.
  EVP_MD_CTX_free(ctx);
  return sig;
}

Span SpanOf(const std::vector<uint8_t>& v) { return Span{v.data(), v.size()}; }

TEST(SchemeCrypto, EveryAlgorithmIdVerifiesWhatItNames) {
  const Key rsa = LoadKey("rsakey"), ec = LoadKey("eckey"), dsa = LoadKey("dsakey");
  ASSERT_TRUE(rsa && ec && dsa);
  const std::vector<uint8_t> data = ziptest::Bytes("the signed data of a signer");
  // The key pointers are borrowed from the three Key objects above, which outlive the table.
  struct Case {
    uint32_t id;
    EVP_PKEY* key;
    const EVP_MD* md;
    bool pss;
    EVP_PKEY* otherKey;  // a key of another type: refused
  } cases[] = {
      {0x0101, rsa.get(), EVP_sha256(), true, ec.get()},   {0x0102, rsa.get(), EVP_sha512(), true, dsa.get()},
      {0x0103, rsa.get(), EVP_sha256(), false, ec.get()},  {0x0104, rsa.get(), EVP_sha512(), false, ec.get()},
      {0x0201, ec.get(), EVP_sha256(), false, rsa.get()},  {0x0202, ec.get(), EVP_sha512(), false, dsa.get()},
      {0x0301, dsa.get(), EVP_sha256(), false, rsa.get()}, {0x0421, rsa.get(), EVP_sha256(), false, ec.get()},
      {0x0423, ec.get(), EVP_sha256(), false, rsa.get()},  {0x0425, dsa.get(), EVP_sha256(), false, ec.get()},
  };
  for (const Case& c : cases) {
    // The trace prints the ID in decimal, so a failure for 0x0421 shows as 1057.
    SCOPED_TRACE(c.id);
    const std::vector<uint8_t> key = PublicKey(c.key);
    std::vector<uint8_t> sig = Sign(c.key, c.md, c.pss, data);
    const Status good = VerifySchemeSignature(c.id, SpanOf(key), SpanOf(data), SpanOf(sig));
    EXPECT_TRUE(good.ok()) << good.message();
    std::vector<uint8_t> changed = data;
    // One flipped bit in the signed data leaves key and signature well formed, so the refusal has
    // to come from the signature check itself.
    changed[0] ^= 1;
    EXPECT_EQ(VerifySchemeSignature(c.id, SpanOf(key), SpanOf(changed), SpanOf(sig)).message(), "the signature does not verify");
    const std::vector<uint8_t> other = PublicKey(c.otherKey);
    EXPECT_EQ(VerifySchemeSignature(c.id, SpanOf(other), SpanOf(data), SpanOf(sig)).message(), "the public key does not fit the signature algorithm");
  }
  const std::vector<uint8_t> key = PublicKey(rsa.get());
  // The message gives the ID in decimal: 0x0999 is 9 * 256 + 9 * 16 + 9 = 2457.
  EXPECT_EQ(VerifySchemeSignature(0x0999, SpanOf(key), SpanOf(data), SpanOf(data)).message(), "unknown signature algorithm 2457");
  EXPECT_EQ(VerifySchemeSignature(0x0103, SpanOf(data), SpanOf(data), SpanOf(data)).message(), "the public key does not decode");
}

// An RSA SubjectPublicKeyInfo of modulus n and exponent e (big-endian
// magnitudes).
std::vector<uint8_t> RSAKeyInfo(const std::vector<uint8_t>& n, const std::vector<uint8_t>& e) {
  auto integer = [](std::vector<uint8_t> magnitude) {
    // A DER INTEGER is signed, so a magnitude with its top bit set needs a zero byte in front or
    // it would read as negative: c5 becomes 00 c5.
    if (magnitude.empty() || (magnitude[0] & 0x80) != 0) magnitude.insert(magnitude.begin(), 0);
    return der::Element(0x02, magnitude);
  };
  // The first content byte of a BIT STRING counts the unused bits at its end, here none.
  std::vector<uint8_t> bits{0x00};
  const std::vector<uint8_t> key = der::Seq({integer(n), integer(e)});
  bits.insert(bits.end(), key.begin(), key.end());
  return der::Seq({der::Seq({der::OID("1.2.840.113549.1.1.1"), der::Null()}), der::Element(0x03, bits)});
}

// 2^bits + 1 as a big-endian magnitude.
std::vector<uint8_t> PowerOfTwoPlusOne(size_t bits) {
  std::vector<uint8_t> v(bits / 8 + 1, 0);
  // For bits = 33 the vector has 33 / 8 + 1 = 5 bytes and the first is 1 << 1, giving 02 00 00 00
  // 01: a 34-bit number, one bit longer than the argument.
  v[0] = static_cast<uint8_t>(1u << (bits % 8));
  v.back() |= 1;
  return v;
}

// Keys past what Android's libcrypto takes are refused before any arithmetic
// (a 3,067-bit exponent cost 7 ms a signature, and thousands of signatures
// name one key); the bounds themselves still verify as usual.
TEST(SchemeCrypto, KeysOfAbsurdSizesAreRefusedBeforeAnyArithmetic) {
  const Key rsa = LoadKey("rsakey");
  ASSERT_TRUE(rsa);
  BIGNUM* bn = nullptr;
  // The call allocates the BIGNUM because bn starts out null, so it is freed here once its bytes
  // are copied out.
  ASSERT_EQ(EVP_PKEY_get_bn_param(rsa.get(), "n", &bn), 1);
  std::vector<uint8_t> n(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, n.data());
  BN_free(bn);
  const std::vector<uint8_t> data = ziptest::Bytes("signed");
  const std::vector<uint8_t> sig = Sign(rsa.get(), EVP_sha256(), false, data);
  // 2,049 bytes whose first has its top bit set, so the modulus is exactly 16,392 bits long, one
  // byte past the bound of 16,384.
  std::vector<uint8_t> hugeModulus(16392 / 8, 0xc5);
  hugeModulus.back() |= 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> key;
    bool verifies;
    const char* why;
  } cases[] = {
      {"the key itself (e = 65537)", RSAKeyInfo(n, {0x01, 0x00, 0x01}), true, ""},
      {"a 33-bit exponent: still taken, and the signature does not hold", RSAKeyInfo(n, PowerOfTwoPlusOne(32)),
       false, "the signature does not verify"},
      {"a 34-bit exponent", RSAKeyInfo(n, PowerOfTwoPlusOne(33)), false,
       "an RSA key of 2048 bits with a public exponent of 34 bits, larger than Android verifies with (16,384 and 33)"},
      {"a 3,067-bit exponent", RSAKeyInfo(n, PowerOfTwoPlusOne(3066)), false,
       "an RSA key of 2048 bits with a public exponent of 3067 bits, larger than Android verifies with (16,384 and 33)"},
      {"a 16,392-bit modulus", RSAKeyInfo(hugeModulus, {0x01, 0x00, 0x01}), false,
       "an RSA key of 16392 bits with a public exponent of 17 bits, larger than Android verifies with (16,384 and 33)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses the one signature made by the real key, so only the first can verify. The
    // 33-bit exponent must fail in the signature check, the larger sizes with the message about
    // size.
    const Status verified = VerifySchemeSignature(0x0103, SpanOf(c.key), SpanOf(data), SpanOf(sig));
    EXPECT_EQ(verified.ok(), c.verifies);
    if (!c.verifies) {
      EXPECT_EQ(verified.message(), c.why);
    }
  }
}

std::vector<uint8_t> SHA256(const std::vector<uint8_t>& data) {
  return DigestBytes("SHA256", data.data(), data.size());
}

// The digest written out: 0xa5, the chunk's length, the chunk, per 1 MiB
// chunk of each section; then 0x5a, the count, the chunk digests.
TEST(SchemeCrypto, ContentDigestOverChunksWithTheDirectoryOffsetReplaced) {
  ziptest::ZipWriter w;
  ziptest::ByteVec big(1024 * 1024 + 5000);
  // The content runs past 1 MiB by 5,000 bytes, so the entries need a second, short chunk.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  w.Add("big.bin", big, 0);
  w.beforeDirectory = ziptest::ByteVec(64, 0xee);  // stands for the signing block
  const ziptest::ByteVec apk = w.Build();
  MemorySource source(apk.data(), apk.size());
  APKLayout layout;
  const Status read = ReadLayout(source, &layout);
  ASSERT_TRUE(read.ok()) << read.message();
  // The 64 filler bytes sit directly before the central directory, so the block starts that far
  // ahead of it.
  const uint64_t blockOffset = layout.cdOffset - 64;

  std::vector<uint8_t> endRecord = layout.endRecord;
  // Bytes 16 to 19 of the end record hold the directory's offset, little-endian. The digest is
  // taken as if the signing block were absent, so the block's own offset goes there.
  for (int i = 0; i < 4; ++i) endRecord[16 + i] = static_cast<uint8_t>(blockOffset >> (8 * i));
  const std::vector<std::vector<uint8_t>> sections = {
      std::vector<uint8_t>(apk.begin(), apk.begin() + static_cast<long>(blockOffset)), layout.centralDirectory,
      endRecord};
  // The four zeros keep room for the chunk count, known only after the loop.
  std::vector<uint8_t> top = {0x5a, 0, 0, 0, 0};
  uint32_t count = 0;
  for (const auto& section : sections) {
    for (size_t at = 0; at < section.size(); at += 1024 * 1024) {
      const size_t n = std::min<size_t>(1024 * 1024, section.size() - at);
      // The length is little-endian: a full chunk of 0x100000 bytes starts a5 00 00 10 00. Chunks
      // never span two sections, since the offset restarts at zero for each.
      std::vector<uint8_t> chunk = {0xa5, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      chunk.insert(chunk.end(), section.begin() + static_cast<long>(at), section.begin() + static_cast<long>(at + n));
      const std::vector<uint8_t> d = SHA256(chunk);
      top.insert(top.end(), d.begin(), d.end());
      ++count;
    }
  }
  EXPECT_EQ(count, 4u);  // two chunks of entries, the directory, the end record
  // The low byte is enough for a count of 4; the other three stay zero.
  top[1] = static_cast<uint8_t>(count);
  std::vector<uint8_t> sha256, sha512;
  const Status digested = ComputeContentDigests(source, layout, blockOffset, &sha256, &sha512);
  ASSERT_TRUE(digested.ok()) << digested.message();
  EXPECT_EQ(sha256, SHA256(top));
  // Only the length of the SHA-512 digest is checked; the hand-written comparison covers SHA-256.
  EXPECT_EQ(sha512.size(), 64u);
}

}  // namespace

}  // namespace apkinfo
