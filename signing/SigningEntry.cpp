// The entry of apkinfo-signing.so: the signing view's functions as one table.
#include "signing/ApkSigning.h"
#include "signing/FileDigests.h"
#include "signing/SigningJson.h"
#include "signing/SigningModule.h"

extern "C" __attribute__((visibility("default"))) const signing::SigningFunctions* apkinfo_signing_functions() {
  static const signing::SigningFunctions table = [] {
    signing::SigningFunctions f = signing::SigningStamp(APKINFO_VERSION_TEXT);
    f.readApkSigning = &signing::ReadApkSigning;
    f.readApkSigningFile = &signing::ReadApkSigningFile;
    f.androidSigners = &signing::AndroidSigners;
    f.signingJson = &signing::SigningJson;
    f.certificateJson = &signing::CertificateJson;
    f.fileDigests = &signing::FileDigests;
    f.schemeStatusText = &signing::SchemeStatusText;
    f.signatureAlgorithmName = &signing::SignatureAlgorithmName;
    f.idText = &signing::IdText;
    return f;
  }();
  return &table;
}
