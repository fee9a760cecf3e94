// The manifest as the module renders it: the manifest item the scan would
// take (from a file or from memory), decoded from binary XML to text, as
// UTF-8. What `apkinfo manifest` prints and Python's manifest_text answers.
#ifndef APKINFO_API_MANIFESTTEXT_H
#define APKINFO_API_MANIFESTTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace apkinfo {

// The rendered manifest of the APK at path (ANSI code-page bytes) into text.
// False, with error set to a few words ("no manifest") and text unspecified,
// when the archive does not open, has no manifest within the scan's bounds,
// or the manifest does not render.
bool ManifestTextOfFile(const std::string& path, std::string& text, std::string& error);

// The same, the text handed to piece in UTF-8 pieces as it is converted (a
// piece never splits a character), so that a caller writing it out holds
// the rendering once, not a second time as UTF-8. Nothing is handed over on
// failure, except when the rendering itself fails after nothing was handed.
bool ManifestTextOfFile(const std::string& path, const std::function<void(const std::string&)>& piece,
                        std::string& error);

// The same for an APK of size bytes at data, only read during the call.
bool ManifestTextOfMemory(const uint8_t* data, size_t size, std::string& text, std::string& error);

}  // namespace apkinfo

#endif
