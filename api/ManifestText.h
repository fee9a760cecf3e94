// The manifest as the module renders it: the manifest item the scan would
// take (from a file or from memory), decoded from binary XML to text, as
// UTF-8. What `apkinfo manifest` prints and Python's manifest_text answers.
#ifndef APKINFO_API_MANIFESTTEXT_H
#define APKINFO_API_MANIFESTTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The rendered manifest of the APK at path (ANSI code-page bytes) into text.
// False, with error set to a few words ("no manifest") and text unspecified,
// when the archive does not open, has no manifest within the scan's bounds,
// or the manifest does not render.
bool ManifestTextOfFile(const std::string& path, std::string& text, std::string& error);

// The same for an APK of size bytes at data, only read during the call.
bool ManifestTextOfMemory(const uint8_t* data, size_t size, std::string& text, std::string& error);

#endif
