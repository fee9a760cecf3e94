#include "signing/ApkArchive.h"

#include <errno.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include <filesystem>
#include <system_error>

#include "common/Bytes.h"

namespace signing {

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kPiece = 64 * 1024;

}  // namespace

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string* why) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *why = ec ? ec.message() : "not a regular file";
    return nullptr;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = std::generic_category().message(errno);
    return nullptr;
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    *why = std::generic_category().message(errno);
    fclose(f);
    return nullptr;
  }
  off_t size = ftello(f);
  if (size < 0) {
    *why = std::generic_category().message(errno);
    fclose(f);
    return nullptr;
  }
  std::unique_ptr<FileSource> source(new FileSource(f, static_cast<uint64_t>(size)));
  source->position_ = static_cast<uint64_t>(size);
  return source;
}

FileSource::~FileSource() { fclose(file_); }

bool FileSource::ReadAt(uint64_t offset, void* out, size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  if (n == 0) return true;
  if (offset != position_) {
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    position_ = offset;
  }
  size_t got = fread(out, 1, n, file_);
  position_ += got;
  return got == n;
}

bool ReadLayout(ByteSource& source, ApkLayout* out, std::string* why) {
  const uint64_t size = source.Size();
  if (size < kEndRecordSize) {
    *why = "too short for a zip end record";
    return false;
  }
  // The record with the longest possible comment starts 65,535 + 22 bytes
  // from the end; the candidate nearest the end whose comment length runs
  // exactly to the end of the file is the record.
  const uint64_t tail = size < 0xffff + kEndRecordSize ? size : 0xffff + kEndRecordSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(tail));
  if (!source.ReadAt(size - tail, bytes.data(), bytes.size())) {
    *why = "cannot read the end of the file";
    return false;
  }
  size_t found = SIZE_MAX;
  for (size_t i = bytes.size() - kEndRecordSize + 1; i-- > 0;) {
    if (bytes::LoadLE32(&bytes[i]) != kEndRecordSignature) continue;
    const uint16_t commentLength = bytes::LoadLE16(&bytes[i + 20]);
    if (commentLength == bytes.size() - i - kEndRecordSize) {
      found = i;
      break;
    }
  }
  if (found == SIZE_MAX) {
    *why = "no zip end record";
    return false;
  }
  const uint8_t* e = &bytes[found];
  out->endRecordOffset = size - tail + found;
  out->endRecord.assign(e, static_cast<const uint8_t*>(bytes.data() + bytes.size()));
  const uint16_t entriesHere = bytes::LoadLE16(e + 8);
  const uint16_t entriesTotal = bytes::LoadLE16(e + 10);
  out->cdSize = bytes::LoadLE32(e + 12);
  out->cdOffset = bytes::LoadLE32(e + kEndRecordCdOffsetField);
  if (bytes::LoadLE16(e + 4) != 0 || bytes::LoadLE16(e + 6) != 0 || entriesHere != entriesTotal) {
    *why = "a multi-disk archive";
    return false;
  }
  if (out->cdOffset == 0xffffffff || out->cdSize == 0xffffffff || entriesTotal == 0xffff) {
    *why = "a ZIP64 archive";
    return false;
  }
  if (out->cdOffset > out->endRecordOffset || out->cdSize > out->endRecordOffset - out->cdOffset) {
    *why = "the central directory (offset " + std::to_string(out->cdOffset) + ", size " +
           std::to_string(out->cdSize) + ") does not end before the end record";
    return false;
  }
  out->centralDirectory.resize(out->cdSize);
  if (!source.ReadAt(out->cdOffset, out->centralDirectory.data(), out->cdSize)) {
    *why = "cannot read the central directory";
    return false;
  }
  const std::vector<uint8_t>& cd = out->centralDirectory;
  size_t pos = 0;
  out->entries.clear();
  out->entries.reserve(entriesTotal);
  for (uint32_t n = 0; n < entriesTotal; ++n) {
    if (cd.size() - pos < kCentralSize || bytes::LoadLE32(&cd[pos]) != kCentralSignature) {
      *why = "central directory entry " + std::to_string(n) + " is cut short or has no signature";
      return false;
    }
    const uint8_t* c = &cd[pos];
    ZipEntry entry;
    entry.flags = bytes::LoadLE16(c + 8);
    entry.method = bytes::LoadLE16(c + 10);
    entry.crc32 = bytes::LoadLE32(c + 16);
    entry.compressedSize = bytes::LoadLE32(c + 20);
    entry.uncompressedSize = bytes::LoadLE32(c + 24);
    const size_t nameLength = bytes::LoadLE16(c + 28);
    const size_t variable = nameLength + bytes::LoadLE16(c + 30) + bytes::LoadLE16(c + 32);
    entry.localHeaderOffset = bytes::LoadLE32(c + 42);
    if (variable > cd.size() - pos - kCentralSize) {
      *why = "central directory entry " + std::to_string(n) + " runs past the directory";
      return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLength);
    out->entries.push_back(std::move(entry));
    pos += kCentralSize + variable;
  }
  return true;
}

bool EntryDataOffset(ByteSource& source, const ZipEntry& entry, uint64_t* offset, std::string* why) {
  uint8_t local[kLocalSize];
  if (!source.ReadAt(entry.localHeaderOffset, local, sizeof local) ||
      bytes::LoadLE32(local) != kLocalSignature) {
    *why = "no local header at offset " + std::to_string(entry.localHeaderOffset);
    return false;
  }
  *offset = uint64_t{entry.localHeaderOffset} + kLocalSize + bytes::LoadLE16(local + 26) +
            bytes::LoadLE16(local + 28);
  return true;
}

bool ReadEntry(ByteSource& source, const ZipEntry& entry,
               const std::function<bool(const uint8_t*, size_t)>& sink, std::string* why) {
  if (entry.flags & 1) {
    *why = "encrypted";
    return false;
  }
  uint64_t dataOffset = 0;
  if (!EntryDataOffset(source, entry, &dataOffset, why)) return false;
  const uint64_t size = source.Size();
  if (dataOffset > size || entry.compressedSize > size - dataOffset) {
    *why = "its data runs past the end of the file";
    return false;
  }
  const uint8_t* mapped = source.Data();
  if (entry.method == 0) {
    if (entry.compressedSize != entry.uncompressedSize) {
      *why = "stored with a compressed size other than its size";
      return false;
    }
    if (mapped != nullptr) {
      sink(mapped + dataOffset, entry.compressedSize);
      return true;
    }
    std::vector<uint8_t> piece(kPiece);
    for (uint64_t done = 0; done < entry.compressedSize;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, entry.compressedSize - done));
      if (!source.ReadAt(dataOffset + done, piece.data(), n)) {
        *why = "a read failed";
        return false;
      }
      if (!sink(piece.data(), n)) return true;
      done += n;
    }
    return true;
  }
  if (entry.method != 8) {
    *why = "compression method " + std::to_string(entry.method);
    return false;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) {
    *why = "the inflater cannot start";
    return false;
  }
  struct Ender {
    z_stream* zs;
    ~Ender() { inflateEnd(zs); }
  } ender{&zs};
  std::vector<uint8_t> input(mapped != nullptr ? 0 : kPiece), output(kPiece);
  uint64_t consumed = 0, produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      if (consumed == entry.compressedSize) {
        *why = "its deflate data ends early";
        return false;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(mapped != nullptr ? UINT32_MAX : kPiece,
                                                        entry.compressedSize - consumed));
      if (mapped != nullptr) {
        zs.next_in = const_cast<Bytef*>(mapped + dataOffset + consumed);
      } else {
        if (!source.ReadAt(dataOffset + consumed, input.data(), n)) {
          *why = "a read failed";
          return false;
        }
        zs.next_in = input.data();
      }
      zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    // A small first piece, so that a reader that needs only the start of
    // an entry (a .SF's main section) stops early.
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(produced == 0 ? std::min<size_t>(4096, output.size()) : output.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      *why = "its deflate data is damaged";
      return false;
    }
    const size_t n = static_cast<size_t>(zs.next_out - output.data());
    if (n > entry.uncompressedSize - produced) {
      *why = "it inflates to more than its declared " + std::to_string(entry.uncompressedSize) + " bytes";
      return false;
    }
    produced += n;
    if (n != 0 && !sink(output.data(), n)) return true;
  }
  if (produced != entry.uncompressedSize) {
    *why = "it inflates to " + std::to_string(produced) + " bytes, not its declared " +
           std::to_string(entry.uncompressedSize);
    return false;
  }
  return true;
}

bool ReadEntryBytes(ByteSource& source, const ZipEntry& entry, size_t maxSize, std::vector<uint8_t>* out,
                    std::string* why, const std::function<bool(const std::vector<uint8_t>&)>& enough) {
  if (entry.uncompressedSize > maxSize) {
    *why = "larger than " + std::to_string(maxSize) + " bytes (" + std::to_string(entry.uncompressedSize) + ")";
    return false;
  }
  out->clear();
  out->reserve(entry.uncompressedSize);
  return ReadEntry(
      source, entry,
      [out, &enough](const uint8_t* p, size_t n) {
        out->insert(out->end(), p, p + n);
        return !enough || !enough(*out);
      },
      why);
}

}  // namespace signing
