// Where an archive's bytes come from: a file read through a ReadableFile, or
// a caller's memory buffer. Positions are absolute offsets in the source. A
// file source keeps the ranges it has read in a ring of kRingSize bytes and
// serves later reads of those bytes from it, so that no byte is read twice
// while it is within the ring's reach, whatever the order in which the
// directory, the local headers and the item data are asked for. The ring is
// reused memory: a scan that reads more than it holds overwrites the oldest
// ranges rather than growing, so what it costs follows the archive (a file
// smaller than the ring gets a ring of its own size) and never the amount
// read. It is sized for what is asked again soon after it is read: a batch
// of local headers while the walk checks them one by one, and an item's
// compressed data while it is inflated.
#ifndef APKINFO_ZIP_ZIPSOURCE_H
#define APKINFO_ZIP_ZIPSOURCE_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "fileaccess/ReadableFile.h"

namespace apkinfo {

class ZipSource {
 public:
  // The reader is given 32-bit signed positions (SetFilePointer with no high
  // part), so a file position beyond this cannot be reached: such positions
  // deliver nothing.
  static constexpr uint64_t kMaxPosition = 0x7FFFFFFF;

  // Bytes of file data held in the ring, the largest range read in one
  // call (a quarter of the ring, so that a batch of headers and the data
  // read after it stay at hand together), and the largest range kept
  // outside the ring.
  static constexpr uint32_t kRingSize = 1u << 18;
  static constexpr uint32_t kMaxRead = kRingSize / 4;
  static constexpr uint32_t kMaxKept = 16u << 20;

  // A memory source over length bytes at data, borrowed for the source's life.
  ZipSource(const uint8_t* data, uint32_t length);
  // A file source, which owns the file.
  explicit ZipSource(std::unique_ptr<ReadableFile> file);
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
  // The source's size: a memory source's length, a file's size as found by
  // PositionAtEnd (0 before it).
  uint64_t Size() const { return isFile_ ? fileSize_ : length_; }

  // Copies up to n bytes from the current position into out and moves past
  // them; answers how many arrived. Fewer than n means the data ended, or a
  // file read failed (ReadFailed is then set).
  uint32_t Read(void* out, uint32_t n);

  // Read without the copy: when the n bytes at the current position are
  // already at hand (a memory source, or inside one kept range), points
  // *bytes at them, moves past them and answers true. The view lives until
  // the next call on the source. False changes nothing: Read then does what
  // it always does.
  bool View(uint32_t n, const uint8_t** bytes);

  // The n bytes at p when they are at hand in one piece, without reading
  // anything or moving; null otherwise. Lives until the next call on the
  // source.
  const uint8_t* Held(uint64_t p, uint32_t n);

  // Held, for bytes that stay where they are for the source's life (a
  // memory source's, or inside the kept range); null otherwise. Inline: the
  // walk asks it for every entry.
  const uint8_t* Lasting(uint64_t p, uint32_t n) {
    if (!isFile_) return Held(p, n);
    const Extent& k = keptRange_;
    if (k.length == 0 || p < k.start || p - k.start > k.length || n > k.length - (p - k.start)) return nullptr;
    return kept_.get() + (p - k.start);
  }

  // Tells a file source that [start, start + n) is about to be read in pieces
  // in any order, so it reads the parts it does not hold with one call each.
  // False when such a read call failed, as the first of the pieces would have.
  bool Prefetch(uint64_t start, uint32_t n);

  // Reads [start, start + n) and keeps it for the source's life, outside the
  // ring (the central directory, which the walk reads from end to end while
  // the ring turns over). At most one range is kept; False when a read call
  // failed.
  bool Keep(uint64_t start, uint32_t n);

  // Prefetch for an anomaly report: a failed read leaves no read-failure mark.
  bool PrefetchQuietly(uint64_t start, uint32_t n);

  // The gap between wanted ranges worth reading through (ReadableFile);
  // 0 for a memory source.
  uint32_t MergeGap() const { return mergeGap_; }

  // Reads up to n bytes at p for an anomaly report: the position and the
  // read-failure mark stay as they were, so reporting changes no result.
  uint32_t Peek(uint64_t p, void* out, uint32_t n);

 private:
  // A range held in the ring, written when the ring's write count stood at
  // written; alive while fewer than kRingSize bytes have been written since.
  struct Extent {
    uint64_t start;
    uint32_t length;
    uint32_t ringOffset;
    uint64_t written;
  };

  bool Alive(const Extent& e) const { return ringWritten_ - e.written <= ringSize_; }
  const uint8_t* BytesOf(const Extent& e) const {
    return &e == &keptRange_ ? kept_.get() : ring_.get() + e.ringOffset;
  }
  // The live range holding p, or null.
  const Extent* Find(uint64_t p);
  // Reads up to n bytes at p (at most kMaxRead), no further than the next
  // live range, into the ring. Null when nothing arrives, with *failed and
  // readFailed_ set when the read call failed.
  const Extent* Fill(uint64_t p, uint32_t n, bool* failed);
  // Drops the ranges the ring has overwritten.
  void Compact();

  bool isFile_;
  bool canSeek_;
  bool readFailed_ = false;
  std::unique_ptr<ReadableFile> file_;
  const uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint64_t position_ = 0;
  uint32_t mergeGap_ = 0;
  uint64_t fileSize_ = 0;

  std::unique_ptr<uint8_t[]> kept_;  // the kept range's bytes
  Extent keptRange_ = {0, 0, 0, 0};
  std::unique_ptr<uint8_t[]> ring_;  // made on the first read
  uint32_t ringSize_ = kRingSize;    // kRingSize, or less for a smaller file
  uint64_t ringWritten_ = 0;         // bytes written into the ring so far, laps included
  std::vector<Extent> extents_;      // sorted by start, disjoint; some may be overwritten
  size_t hint_ = 0;                  // where the last lookup ended
  size_t fillsSinceCompact_ = 0;
  // A short read shows where the file ends; nothing is asked beyond it.
  uint64_t knownEnd_ = UINT64_MAX;
};

}  // namespace apkinfo

#endif
