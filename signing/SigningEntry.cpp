// The entry of apkinfo-signing.so: the signing view's functions as one table.
#include "signing/APKSigning.h"
#include "signing/FileDigests.h"
#include "signing/SigningJSON.h"
#include "signing/SigningModule.h"

using namespace apkinfo;

extern "C" __attribute__((visibility("default"))) const SigningFunctions* apkinfo_signing_functions() {
  static const SigningFunctions table = [] {
    SigningFunctions f = SigningStamp(APKINFO_VERSION_TEXT);
    f.readAPKSigning = &ReadAPKSigning;
    f.readAPKSigningFile = &ReadAPKSigningFile;
    f.androidSigners = &AndroidSigners;
    f.signingJSON = &SigningJSON;
    f.certificateJSON = &CertificateJSON;
    f.fileDigests = &FileDigests;
    f.schemeStatusText = &SchemeStatusText;
    f.signatureAlgorithmName = &SignatureAlgorithmName;
    f.idText = &IdText;
    return f;
  }();
  return &table;
}
