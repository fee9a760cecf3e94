// The text formats of v1 (JAR) signing: META-INF/MANIFEST.MF and the .SF
// files, read into sections of attributes with the byte range of each
// section, which is what their digests cover. Lines end in CR LF, LF or CR; a
// line starting with one space continues the one before; an empty line ends
// a section. Attribute names compare without regard to ASCII case.
#ifndef APKINFO_SIGNING_JARMANIFEST_H
#define APKINFO_SIGNING_JARMANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "common/ByteReader.h"
#include "common/Status.h"

namespace apkinfo {

struct ManifestSection {
  size_t offset = 0;  // of its first byte in the file's bytes
  size_t length = 0;  // up to and including the empty line that ends it, when there is one
  // The attributes v1 signing reads (Name, X-Android-APK-Signed and the
  // digests of a known algorithm), each name (any case) once: its first,
  // in stored order. The others are checked for their form only.
  std::vector<std::pair<std::string, std::string>> attributes;
  // The value of the first attribute named name (any case); null when none.
  const std::string* Get(const std::string& name) const;
  std::string Name() const {
    const std::string* n = Get("Name");
    return n != nullptr ? *n : std::string();
  }
};

struct JarManifest {
  ManifestSection main;
  std::vector<ManifestSection> sections;  // the individual sections, in stored order, the first maxSections
  size_t sectionsNotKept = 0;             // those after them, read for their form and counted
};

// Reads bytes (borrowed for the call) into out, keeping at most maxSections
// individual sections (a real manifest has one per entry: more than the
// archive's entries cannot all name one). Malformed (the line and what is
// wrong) when a line is not "Name: value", a continuation line has nothing
// to continue, or an individual section has no Name.
Status ParseJarManifest(Span bytes, JarManifest* out, size_t maxSections = SIZE_MAX);

// Where the main section of text ends: just after its first empty line;
// size when it has none. For a text still being read, an end before size is
// final (a CR that ends the bytes may yet be followed by its LF).
size_t MainSectionEnd(Span text);

// A digest attribute's algorithm: "SHA-256-Digest" (with suffix "-Digest")
// names SHA-256. Returns the libcrypto digest name ("SHA256", "SHA1", ...)
// for name = ALG + suffix, or empty when name is not one.
std::string DigestAttributeAlgorithm(const std::string& name, const std::string& suffix);

// Base64 text to bytes; false for text that is not base64.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out);

}  // namespace apkinfo

#endif
