// Writing a whole output file so that a failure leaves what the name held
// before, without replacing what is not a plain file.
#ifndef APKINFO_TOOLS_APKINFO_OUTPUTFILE_H
#define APKINFO_TOOLS_APKINFO_OUTPUTFILE_H

#include <stddef.h>

#include <string>

namespace apkinfo {

// Writes size bytes to target. A new name or a regular file is replaced
// through a temporary file beside it and a rename (a link to a regular file
// replaces the file it names and stays a link); anything else that exists, a
// device or a FIFO with a reader, is written in place, as a shell's
// redirection would. On failure answers false with why set; a replaced file
// is then as it was and no temporary file is left.
bool WriteOutputFile(const std::string& target, const void* data, size_t size, std::string& why);

}  // namespace apkinfo

#endif
