// A v1 signature block (META-INF/*.RSA, *.DSA, *.EC): a PKCS#7 SignedData
// read with libcrypto's CMS, its certificates as stored, the one its first
// SignerInfo names (issuer and serial, or subject key identifier), and the
// check of its signature over the .SF file's bytes.
#ifndef APKINFO_SIGNING_JARSIGNATURE_H
#define APKINFO_SIGNING_JARSIGNATURE_H

#include <string>

#include "signing/APKSigning.h"

namespace apkinfo {

// Fills the certificates, signer and algorithms of signer from its
// blockBytes (certificates summarised through cache when given); sets
// signer->read when the block does not read.
void ReadJarSignatureBlock(JarSigner* signer, CertificateCache* cache = nullptr);

// Checks the block as Android at every SDK from minSDK up does: its first
// SignerInfo's algorithms against Android's table, its signed attributes,
// its signature over signer.sfBytes. Ok, or the first check that fails.
Status VerifyJarSignatureBlock(const JarSigner& signer, int minSDK);

// The certificates field of a ContentInfo holding SignedData, as the byte
// ranges of its elements in p (borrowed). False when the structure up to the
// certificates does not read; an absent field gives true and no ranges.
bool SignedDataCertificates(Span contentInfo, std::vector<Span>* certificates);

}  // namespace apkinfo

#endif
