/*
 * Decides which signature scheme an SDK level reads and which other schemes a signer claims.
 * SchemeAt chooses among the schemes present, while the two ClaimedSchemes overloads take claims
 * from a v1 attribute's text and from a v2 signer's attributes. Nothing here keeps state, and an
 * unrecognised claim is dropped without an error.
 */
#include "signing/Scheme.h"

#include "common/Bytes.h"

namespace apkinfo {

const char* SchemeName(Scheme s) {
  static const char* const kNames[kSchemeCount] = {"v1", "v2", "v3", "v3.1"};
  return kNames[Index(s)];
}

uint32_t BlockSchemeId(Scheme s) {
  switch (s) {
    case Scheme::kV2: return kV2SchemeId;
    case Scheme::kV3: return kV3SchemeId;
    case Scheme::kV31: return kV31SchemeId;
    case Scheme::kV1: break;
  }
  return 0;
}

bool SchemeAt(int sdk, const SchemeSet& present, Scheme* out) {
  // Newest first, so the first match wins. At SDK 30 with v1, v2 and v3.1 present, v3.1 needs 33
  // and v3 is missing, so v2 is chosen.
  if (sdk >= kAndroidT && present.Has(Scheme::kV31)) *out = Scheme::kV31;
  else if (sdk >= kAndroidP && present.Has(Scheme::kV3)) *out = Scheme::kV3;
  else if (sdk >= kAndroidN && present.Has(Scheme::kV2)) *out = Scheme::kV2;
  else if (present.Has(Scheme::kV1)) *out = Scheme::kV1;
  else return false;
  return true;
}

std::vector<Scheme> ClaimedSchemes(const std::string& apkSigned) {
  std::vector<Scheme> out;
  size_t pos = 0;
  while (pos <= apkSigned.size()) {
    const size_t comma = apkSigned.find(',', pos);
    const size_t end = comma == std::string::npos ? apkSigned.size() : comma;
    size_t b = pos, e = end;
    while (b < e && apkSigned[b] == ' ') ++b;
    while (e > b && apkSigned[e - 1] == ' ') --e;
    if (e - b == 1 && apkSigned[b] == '2') out.push_back(Scheme::kV2);
    if (e - b == 1 && apkSigned[b] == '3') out.push_back(Scheme::kV3);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::vector<Scheme> ClaimedSchemes(const BlockSigner& v2Signer) {
  std::vector<Scheme> out;
  // The size test must come before the four-byte load.
  for (const AttributeValue& a : v2Signer.attributes)
    if (a.id == kStrippingProtectionId && a.value.size >= 4 && bytes::LoadLE32(a.value.data) == 3)
      out.push_back(Scheme::kV3);
  return out;
}

}  // namespace apkinfo

