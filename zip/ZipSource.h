// Where an archive's bytes come from: a file read through FileAccess, or a
// caller's memory buffer. Positions are absolute offsets in the source. A file
// source reads ahead in blocks and serves positions inside its buffered
// windows without a call, so that reading a field never costs a file read of
// its own; every byte still arrives through FileAccess::Read.
#ifndef APKINFO_ZIP_ZIPSOURCE_H
#define APKINFO_ZIP_ZIPSOURCE_H

#include <stdint.h>

#include <memory>

#include "platform/win32.h"

class ZipSource {
 public:
  // Bytes of one read-ahead block and the number of windows kept: one each for
  // the central directory, the local headers and the item data, which a scan
  // reads in interleaved runs.
  static constexpr uint32_t kBlockSize = 64 * 1024;
  static constexpr int kWindowCount = 3;

  // A memory source over length bytes at data, borrowed for the source's life.
  ZipSource(const uint8_t* data, uint32_t length);
  // A file source over an open handle, which the source owns and closes.
  // It can seek when GetFileType reports a disk file.
  explicit ZipSource(HANDLE file);
  ~ZipSource();
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  bool IsFile() const { return isFile_; }
  bool CanSeek() const { return canSeek_; }
  // A file read call has failed at some time; never cleared.
  bool ReadFailed() const { return readFailed_; }

  // Moves to absolute position p (any value: reads past the end deliver
  // nothing). False, and no change, for a file that cannot seek.
  bool Position(uint64_t p);
  // Moves to the end of the source. False for a file that cannot seek.
  bool PositionAtEnd();
  // The current position; 0 for a file that cannot seek.
  uint64_t Tell() const { return canSeek_ ? position_ : 0; }

  // Copies up to n bytes from the current position into out and moves past
  // them; answers how many arrived. Fewer than n means the data ended, or a
  // file read failed (ReadFailed is then set).
  uint32_t Read(void* out, uint32_t n);

  // Read without the copy: when the n bytes at the current position are
  // already at hand (a memory source, or inside one buffered window), points
  // *bytes at them, moves past them and answers true. The view lives until
  // the next call on the source. False changes nothing: Read then does what
  // it always does.
  bool View(uint32_t n, const uint8_t** bytes);

  // Tells a file source that [start, start + n) is about to be read in pieces
  // in any order, so it loads the range with one call when it fits a block.
  // False when that read call failed, as the first of the pieces would have.
  bool Prefetch(uint64_t start, uint32_t n);

  // Reads up to n bytes at p for an anomaly report: the position and the
  // read-failure mark stay as they were, so reporting changes no result.
  uint32_t Peek(uint64_t p, void* out, uint32_t n);

 private:
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t start = 0;
    uint32_t length = 0;  // 0: holds nothing
    uint64_t lastUse = 0;
  };

  Window* Find(uint64_t p);
  // Reads the block at p into the least recently used window; null when
  // nothing arrives, with *failed set when the read call failed.
  Window* Fill(uint64_t p, bool* failed);

  bool isFile_;
  bool canSeek_;
  bool readFailed_ = false;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  const uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint64_t position_ = 0;

  Window windows_[kWindowCount];
  uint64_t useClock_ = 0;
  // A short block read shows where the file ends; nothing is asked beyond it.
  uint64_t knownEnd_ = UINT64_MAX;
  // Where the handle's own file pointer stands, when known, so that a block
  // read that continues the previous one needs no positioning call.
  uint64_t filePointer_ = 0;
  bool filePointerKnown_ = false;
};

#endif
