// The description text of a reply entry: its description data is base64 of
// UTF-8 text holding a {"descr":"..."} fragment, and the characters of that
// fragment's value are the description.
#ifndef APKINFO_CLOUD_DESCRIPTION_H
#define APKINFO_CLOUD_DESCRIPTION_H

#include <stddef.h>

#include <string>

#include "platform/win32.h"

namespace apkinfo {

// The units a description holds, its terminator included.
constexpr size_t kDescriptionUnits = 256;

// Base64 -> UTF-8 -> UTF-16, then the characters between the fragment
// {"descr":" and the next double quote, NUL-terminated in out. False, with
// out[0] = 0, when a step fails, either mark is missing or the text has 256
// characters or more.
bool decodeDescription(const std::string& descriptionData, WCHAR out[kDescriptionUnits]);

}  // namespace apkinfo

#endif
