#include "support/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace apkinfo {

namespace ziptest {

namespace {

void Put16(ByteVec& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(ByteVec& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }

template <typename T>
T Pick(const std::optional<T>& override, T computed) {
  return override ? *override : computed;
}

}  // namespace

ByteVec Bytes(const std::string& text) { return ByteVec(text.begin(), text.end()); }

ByteVec DeflateRaw(const ByteVec& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  ByteVec out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

uint32_t CRC32(const ByteVec& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

ByteVec ExtraBlock(uint16_t id, const ByteVec& data) {
  ByteVec out;
  Put16(out, id);
  Put16(out, static_cast<uint16_t>(data.size()));
  Append(out, data);
  return out;
}

ByteVec ExtendedTimestamp(uint8_t flags, const std::vector<int32_t>& times) {
  ByteVec data{flags};
  for (int32_t t : times) Put32(data, static_cast<uint32_t>(t));
  return ExtraBlock(0x5455, data);
}

ZipEntry& ZipWriter::Add(const std::string& name, const ByteVec& data, uint16_t method) {
  entries.emplace_back();
  ZipEntry& e = entries.back();
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

ZipEntry& ZipWriter::Add(const std::string& name, const std::string& data, uint16_t method) {
  return Add(name, Bytes(data), method);
}

namespace {

// The central entry of e, whose data is stored with method and flags.
void PutCentral(ByteVec& central, const ZipEntry& e, uint16_t method, uint16_t flags, uint32_t crc,
                uint32_t compressed, uint32_t uncompressed, uint32_t localOffset) {
  const HeaderOverrides& c = e.central;
  Put32(central, Pick<uint32_t>(c.signature, 0x02014B50));
  Put16(central, Pick<uint16_t>(c.versionMadeBy, 0x0314));  // Unix, 2.0
  Put16(central, Pick<uint16_t>(c.versionNeeded, 20));
  Put16(central, Pick<uint16_t>(c.flags, flags));
  Put16(central, Pick<uint16_t>(c.method, method));
  Put32(central, Pick<uint32_t>(c.dosTimeDate, e.dosTimeDate));
  Put32(central, Pick<uint32_t>(c.crc32, crc));
  Put32(central, Pick<uint32_t>(c.compressedSize, compressed));
  Put32(central, Pick<uint32_t>(c.uncompressedSize, uncompressed));
  Put16(central, Pick<uint16_t>(c.nameLength, static_cast<uint16_t>(e.name.size())));
  Put16(central, Pick<uint16_t>(c.extraLength, static_cast<uint16_t>(e.centralExtra.size())));
  Put16(central, Pick<uint16_t>(c.commentLength, static_cast<uint16_t>(e.comment.size())));
  Put16(central, Pick<uint16_t>(c.diskStart, 0));
  Put16(central, Pick<uint16_t>(c.internalAttributes, 0));
  Put32(central, Pick<uint32_t>(c.externalAttributes, e.externalAttributes));
  Put32(central, Pick<uint32_t>(c.localHeaderOffset, localOffset));
  central.insert(central.end(), e.name.begin(), e.name.end());
  Append(central, e.centralExtra);
  central.insert(central.end(), e.comment.begin(), e.comment.end());
}

}  // namespace

ByteVec ZipWriter::Build() const {
  ByteVec body;      // local headers and data, relative to the archive start
  ByteVec central;   // the central directory
  struct Written {
    uint32_t localOffset, crc, compressed, uncompressed;
  };
  std::vector<Written> written;
  for (const ZipEntry& e : entries) {
    if (e.sharesLocalOf && *e.sharesLocalOf < written.size()) {
      const ZipEntry& first = entries[*e.sharesLocalOf];
      const Written w = written[*e.sharesLocalOf];
      written.push_back(w);
      PutCentral(central, e, first.method, first.flags, w.crc, w.compressed, w.uncompressed, w.localOffset);
      continue;
    }
    const ByteVec stored = e.storedData ? *e.storedData : e.method == 8 ? DeflateRaw(e.data) : e.data;
    const uint32_t crc = CRC32(e.data);
    const uint32_t compressed = static_cast<uint32_t>(stored.size());
    const uint32_t uncompressed = static_cast<uint32_t>(e.data.size());
    const bool descriptor = (e.flags & 0x0008) != 0;
    const uint32_t localOffset = static_cast<uint32_t>(body.size());
    written.push_back(Written{localOffset, crc, compressed, uncompressed});
    const HeaderOverrides& l = e.local;
    Put32(body, Pick<uint32_t>(l.signature, 0x04034B50));
    Put16(body, Pick<uint16_t>(l.versionNeeded, 20));
    Put16(body, Pick<uint16_t>(l.flags, e.flags));
    Put16(body, Pick<uint16_t>(l.method, e.method));
    Put32(body, Pick<uint32_t>(l.dosTimeDate, e.dosTimeDate));
    Put32(body, Pick<uint32_t>(l.crc32, descriptor ? 0 : crc));
    Put32(body, Pick<uint32_t>(l.compressedSize, descriptor ? 0 : compressed));
    Put32(body, Pick<uint32_t>(l.uncompressedSize, descriptor ? 0 : uncompressed));
    Put16(body, Pick<uint16_t>(l.nameLength, static_cast<uint16_t>(e.name.size())));
    Put16(body, Pick<uint16_t>(l.extraLength, static_cast<uint16_t>(e.extra.size())));
    body.insert(body.end(), e.name.begin(), e.name.end());
    Append(body, e.extra);
    Append(body, stored);
    if (descriptor) {
      Put32(body, 0x08074B50);
      Put32(body, crc);
      Put32(body, compressed);
      Put32(body, uncompressed);
    }
    PutCentral(central, e, e.method, e.flags, crc, compressed, uncompressed, localOffset);
  }

  // Bytes between the last item and the directory (an APK signing block)
  // belong to the archive: the directory offset counts them.
  Append(body, beforeDirectory);
  ByteVec out = prefix;
  Append(out, body);
  Append(out, central);
  const uint16_t count = static_cast<uint16_t>(entries.size());
  Put32(out, Pick<uint32_t>(end.signature, 0x06054B50));
  Put16(out, Pick<uint16_t>(end.thisDisk, 0));
  Put16(out, Pick<uint16_t>(end.directoryDisk, 0));
  Put16(out, Pick<uint16_t>(end.entriesOnDisk, count));
  Put16(out, Pick<uint16_t>(end.totalEntries, count));
  Put32(out, Pick<uint32_t>(end.directorySize, static_cast<uint32_t>(central.size())));
  Put32(out, Pick<uint32_t>(end.directoryOffset, static_cast<uint32_t>(body.size())));
  Put16(out, Pick<uint16_t>(end.commentLength, static_cast<uint16_t>(comment.size())));
  Append(out, comment);
  return out;
}

ByteVec EmptyArchive() { return ZipWriter().Build(); }

}  // namespace ziptest

}  // namespace apkinfo
