// Reading one open file at any position, and the opener that makes such
// files. The zip file source reads only through these, so that another opener
// can stand in for the real one (to count the reads or make some fail) while
// the source itself stays as it is. The module's own opener reads through the
// engine library when it is bound (FileAccess, every read a VfReadFile call)
// and through the operating system otherwise.
#ifndef APKINFO_FILEACCESS_READABLEFILE_H
#define APKINFO_FILEACCESS_READABLEFILE_H

#include <stdint.h>

#include <memory>

#include "platform/win32.h"

namespace apkinfo {

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // Whether the file can be read at any position: a disk file. A file that
  // cannot seek is never read.
  virtual bool CanSeek() const = 0;

  // The file's size in bytes, asked once by the source when it opens.
  virtual uint64_t Size() = 0;

  // Copies up to n bytes at offset into out. True with *got set to the count
  // (fewer than n only where the file ends); false when the read call failed,
  // with *got 0.
  virtual bool ReadAt(uint64_t offset, void* out, uint32_t n, uint32_t* got) = 0;

  // How many bytes between two wanted ranges are worth reading through to
  // save a read call of its own: about what a call costs, in bytes copied. 0
  // for a file whose reads make no call (a mapping).
  virtual uint32_t MergeGap() const = 0;
};

class FileOpener {
 public:
  virtual ~FileOpener() = default;

  // Opens path for reading; null when it cannot be opened (the last-error
  // value then says why).
  virtual std::unique_ptr<ReadableFile> Open(const WCHAR* path) = 0;

  // The module's opener: through the engine when it is bound, through the
  // operating system otherwise. Lives for the process.
  static FileOpener& Default();
};

// The engine path: FileAccess::Open with the zip reader's arguments
// (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), then
// FileAccess::SetPointer and FileAccess::Read for every read and
// FileAccess::Close. Used by the module's opener while the engine is bound;
// without an engine FileAccess goes to the Win32 calls.
FileOpener& FileAccessOpener();

// The operating system's own path, without the engine: positional reads of
// the wanted ranges (ReadFile with an offset), or for a large file a
// read-only mapping from which bytes are copied under a guard, so that a
// file cut short while it is read yields a failed read, never a fault.
FileOpener& SystemFileOpener();

}  // namespace apkinfo

#endif
