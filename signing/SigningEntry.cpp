// The entry of apkinfo-signing.so: the signing view's functions as one table.
#include "signing/APKSigning.h"
#include "signing/FileDigests.h"
#include "signing/SigningJSON.h"
#include "signing/SigningModule.h"

extern "C" __attribute__((visibility("default"))) const signing::SigningFunctions* apkinfo_signing_functions() {
  static const signing::SigningFunctions table = [] {
    signing::SigningFunctions f = signing::SigningStamp(APKINFO_VERSION_TEXT);
    f.readAPKSigning = &signing::ReadAPKSigning;
    f.readAPKSigningFile = &signing::ReadAPKSigningFile;
    f.androidSigners = &signing::AndroidSigners;
    f.signingJSON = &signing::SigningJSON;
    f.certificateJSON = &signing::CertificateJSON;
    f.fileDigests = &signing::FileDigests;
    f.schemeStatusText = &signing::SchemeStatusText;
    f.signatureAlgorithmName = &signing::SignatureAlgorithmName;
    f.idText = &signing::IdText;
    return f;
  }();
  return &table;
}
