#include "signing/JarManifest.h"

#include <openssl/evp.h>
#include <string.h>

namespace apkinfo {

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether v1 signing reads an attribute of this name (any case): the entry's
// Name, X-Android-APK-Signed, or a digest of a known algorithm.
bool IsReadAttribute(const std::string& name) {
  return EqualsIgnoringCase(name, "Name") || EqualsIgnoringCase(name, "X-Android-APK-Signed") ||
         !DigestAttributeAlgorithm(name, "-Digest").empty() ||
         !DigestAttributeAlgorithm(name, "-Digest-Manifest").empty() ||
         !DigestAttributeAlgorithm(name, "-Digest-Manifest-Main-Attributes").empty();
}

}  // namespace

const std::string* ManifestSection::Get(const std::string& name) const {
  for (const auto& a : attributes)
    if (EqualsIgnoringCase(a.first, name)) return &a.second;
  return nullptr;
}

Status ParseJarManifest(Span bytes, JarManifest* out, size_t maxSections) {
  const char* text = reinterpret_cast<const char*>(bytes.data);
  const size_t size = bytes.size;
  ManifestSection spare;  // a section past maxSections, read and dropped
  ManifestSection* current = &out->main;
  current->offset = 0;
  bool sectionOpen = true;  // a section has begun (the main one always has)
  bool hasAttribute = false;  // the current section has one (kept or not)
  bool lastKept = false;      // its last attribute is kept: a continuation line extends it
  size_t lineNumber = 0;
  size_t pos = 0;
  size_t sectionNumber = 0;  // of the current individual section, from 1
  size_t unnamed = 0;        // the first individual section without a Name (0: none yet)
  while (pos < size) {
    const size_t lineStart = pos;
    size_t lineEnd = pos;
    while (lineEnd < size && text[lineEnd] != '\n' && text[lineEnd] != '\r') ++lineEnd;
    size_t next = lineEnd;
    if (next < size) next += (text[next] == '\r' && next + 1 < size && text[next + 1] == '\n') ? 2 : 1;
    ++lineNumber;
    pos = next;
    const std::string line(text + lineStart, lineEnd - lineStart);
    if (line.empty()) {
      if (sectionOpen) {
        current->length = pos - current->offset;
        sectionOpen = false;
      }
      continue;
    }
    if (!sectionOpen) {
      // The section before is complete: it must have had its Name.
      if (sectionNumber > 0 && unnamed == 0 && current->Get("Name") == nullptr) unnamed = sectionNumber;
      ++sectionNumber;
      if (out->sections.size() < maxSections) {
        out->sections.emplace_back();
        current = &out->sections.back();
      } else {
        ++out->sectionsNotKept;
        spare = ManifestSection();
        current = &spare;
      }
      current->offset = lineStart;
      sectionOpen = true;
      hasAttribute = false;
    }
    if (line[0] == ' ') {
      if (!hasAttribute) {
        return Status::Malformed("line " + std::to_string(lineNumber) + " continues nothing");
      }
      if (lastKept) current->attributes.back().second.append(line, 1, std::string::npos);
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) {
      return Status::Malformed("line " + std::to_string(lineNumber) + " is not 'Name: value'");
    }
    hasAttribute = true;
    std::string name = line.substr(0, colon);
    lastKept = IsReadAttribute(name) && current->Get(name) == nullptr;
    if (lastKept) current->attributes.emplace_back(std::move(name), line.substr(colon + 2));
  }
  if (sectionOpen) current->length = size - current->offset;
  if (sectionNumber > 0 && unnamed == 0 && current->Get("Name") == nullptr) unnamed = sectionNumber;
  if (unnamed > 0) return Status::Malformed("individual section " + std::to_string(unnamed) + " has no Name");
  return Status::Ok();
}

size_t MainSectionEnd(Span bytes) {
  const char* text = reinterpret_cast<const char*>(bytes.data);
  size_t pos = 0;
  while (pos < bytes.size) {
    size_t end = pos;
    while (end < bytes.size && text[end] != '\n' && text[end] != '\r') ++end;
    const bool empty = end == pos;
    if (end < bytes.size) end += (text[end] == '\r' && end + 1 < bytes.size && text[end + 1] == '\n') ? 2 : 1;
    if (empty) return end;
    pos = end;
  }
  return bytes.size;
}

std::string DigestAttributeAlgorithm(const std::string& name, const std::string& suffix) {
  static const struct {
    const char* jar;
    const char* crypto;
  } kNames[] = {{"SHA-256", "SHA256"}, {"SHA1", "SHA1"}, {"SHA-1", "SHA1"}, {"SHA-384", "SHA384"},
                {"SHA-512", "SHA512"}, {"MD5", "MD5"}};
  if (name.size() <= suffix.size() || !EqualsIgnoringCase(name.substr(name.size() - suffix.size()), suffix))
    return std::string();
  const std::string algorithm = name.substr(0, name.size() - suffix.size());
  for (const auto& n : kNames)
    if (EqualsIgnoringCase(algorithm, n.jar)) return n.crypto;
  return std::string();
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/';
    const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return false;
  }
  out->assign(text.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out->resize(static_cast<size_t>(n) - padding);
  return true;
}

}  // namespace apkinfo

