// Generators of the hostile input classes that once cost minutes, gigabytes
// or a hang, each sized by its count: small counts in the tests, the full
// ones (the largest the readers' bounds allow) in bench/worst-case.sh, and
// tiny ones as fuzz regression inputs. Plain bytes built here, with no test
// framework, so that the benchmark links this file too.
#ifndef APKINFO_TESTS_SUPPORT_HOSTILEINPUTS_H
#define APKINFO_TESTS_SUPPORT_HOSTILEINPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace apkinfo {

namespace hostile {

using Bytes = std::vector<uint8_t>;

// A manifest of one element, <manifest package="..." versionCode=...>.
Bytes SmallManifest(const std::string& package = "com.example.hostile");

// A manifest whose package value is units long (at most 65,535, the longest
// the field search keeps): the key met inside an element name, the value
// running on through end tags of 1,020 units up to the next quote.
Bytes LongPackageManifest(size_t units);

// A manifest of count end tags that all name one text of units characters
// U+5E94 (three UTF-8 bytes each): 24 bytes a tag, 1,020 units a tag of text.
// Full size: 43,515 tags in 1 MiB.
Bytes EndTagManifest(size_t count, size_t units = 1020);

// A signature file of size bytes (at most 65,536) whose kept nodes (four
// levels, four children each) end in OBJECT IDENTIFIERs declaring 2 GiB of
// contents, followed by filler: each such identifier once decoded the rest
// of the file.
Bytes OIDsPastEndFile(size_t size = 65536);

// One SEQUENCE of count OBJECT IDENTIFIERs each declaring 2 GiB (6 bytes
// each; 10,921 fill 64 KiB).
Bytes OIDSequenceFile(size_t count);

// One SEQUENCE of count high-tag-number elements 1F 00 (a flood of one
// malformation; 32,766 fill 64 KiB).
Bytes HighTagFloodFile(size_t count);

// An APK of a manifest and entries central entries that all name one local
// header holding signature (deflated).
Bytes SharedSignatureAPK(const Bytes& manifest, const Bytes& signature, size_t entries);

// A manifest with decoys string pools in front of its own, each naming the
// package decoy.pkg (the same strings, the same length): Android takes the
// last pool before the root, a reader that takes the first is fooled.
Bytes DecoyPoolManifest(size_t decoys = 1);

// An RSA SubjectPublicKeyInfo of a made-up 2,048-bit modulus and a public
// exponent of exponentBits bits (2^(exponentBits-1) + 1): each verification
// under it costs exponentBits squarings.
Bytes RSAKeyWithExponent(size_t exponentBits);

// An APK whose v2 block has one signer with count RSA-SHA256 signatures (256
// bytes each, 268 with their records) under publicKey, its certificate the DER
// given: 7,000 fill 1.9 MB. Verifying every copy cost 7 ms each under a
// 3,067-bit exponent.
Bytes ManySignaturesAPK(size_t count, const Bytes& publicKey, const Bytes& certificate);

// An APK of entries central entries named AndroidManifest.xml over one
// stored stream (a small manifest padded with zeros to manifestBytes,
// deflated, its local header kept out by a data descriptor), differing only
// in their CRC-32: the first and the last declare the right one, then the
// signature file given (none when empty). 30,000 over 1 MiB fill 1.95 MB;
// Android's reading once inflated the stream for every entry.
Bytes CRCVariantsAPK(size_t entries, const Bytes& signature, size_t manifestBytes = 1 << 20);

class V1Signer;

// An APK signed by v1 with signer (its manifest and .SF in SHA-1, every
// digest true) whose entries entries, assets/z0 and on, share one local
// header over zeros zero bytes deflated: 200 over 1 GiB fill 1.06 MB.
// Verifying each entry's digest once inflated the stream for every entry.
Bytes SharedZerosV1APK(size_t entries, uint64_t zeros, const V1Signer& signer);

// An APK whose signing block holds count empty ID-value pairs (12 bytes
// each) in front of a v2 pair of one signer (as ManySignaturesAPK's):
// every other pair has ID 0x42, the rest distinct IDs. 100,000 fill 1.2 MB;
// each pair was once kept, reported and listed in the JSON (a 4 MB line).
Bytes ManyPairsAPK(size_t count, const Bytes& publicKey, const Bytes& certificate);

// An APK signed by v1 with signer whose META-INF/MANIFEST.MF (deflated) is
// its one entry's section and then sections of 67 bytes, all naming one
// other entry, up to manifestBytes (at least one); its .SF holds the whole manifest's
// digest and sfSections sections, all for that entry. 32 MiB of manifest
// fill 0.1 MB; 200,000 .SF sections 0.03 MB. Every section was once kept
// with its attributes as strings: 68-137 MB.
Bytes ManySectionsV1APK(size_t manifestBytes, size_t sfSections, const V1Signer& signer);

// An APK of count signature blocks, META-INF/S0.RSA and on, sharing one
// deflated stream of 1 MiB - 1 zero bytes (the largest a block may be):
// 2,000 fill 0.2 MB. Each was once read and held whole: 2 GB.
Bytes ManySignatureBlocksAPK(size_t count);

}  // namespace hostile

}  // namespace apkinfo

#endif
