#include "signing/JarManifest.h"

#include <openssl/evp.h>
#include <string.h>

namespace signing {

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

}  // namespace

const std::string* ManifestSection::Get(const std::string& name) const {
  for (const auto& a : attributes)
    if (EqualsIgnoringCase(a.first, name)) return &a.second;
  return nullptr;
}

Status ParseJarManifest(Span bytes, JarManifest* out) {
  const char* text = reinterpret_cast<const char*>(bytes.data);
  const size_t size = bytes.size;
  ManifestSection* current = &out->main;
  current->offset = 0;
  bool sectionOpen = true;  // a section has begun (the main one always has)
  size_t lineNumber = 0;
  size_t pos = 0;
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
      out->sections.emplace_back();
      current = &out->sections.back();
      current->offset = lineStart;
      sectionOpen = true;
    }
    if (line[0] == ' ') {
      if (current->attributes.empty()) {
        return Status::Malformed("line " + std::to_string(lineNumber) + " continues nothing");
      }
      current->attributes.back().second.append(line, 1, std::string::npos);
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) {
      return Status::Malformed("line " + std::to_string(lineNumber) + " is not 'Name: value'");
    }
    current->attributes.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  if (sectionOpen) current->length = size - current->offset;
  for (size_t i = 0; i < out->sections.size(); ++i) {
    if (out->sections[i].Get("Name") == nullptr) {
      return Status::Malformed("individual section " + std::to_string(i + 1) + " has no Name");
    }
  }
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

}  // namespace signing
