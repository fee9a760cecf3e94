#include "cloud/RecordCodec.h"

#include "common/Bytes.h"

namespace apkinfo {

namespace {

bool putHead(RecordWriter& w, uint8_t tag, uint32_t v) {
  uint8_t head[kFieldHeadSize];
  head[0] = tag;
  bytes::StoreBE32(head + 1, v);
  return w.buffer.append(head, sizeof head);
}

// Content length of an encoded CloudRecord: five string heads, two integer
// fields and the string bytes. False when it does not fit 32 bits.
bool recordContentLength(const CloudRecord& r, uint32_t& out) {
  uint64_t n = 7 * uint64_t{kFieldHeadSize};
  n += r.key.size();
  n += r.packageName.size();
  n += r.versionCode.size();
  n += r.certDigest.size();
  n += r.label.size();
  if (n > UINT32_MAX - kFieldHeadSize) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

bool putText(RecordWriter& w, const std::string& s) {
  return putString(w, s.data(), static_cast<uint32_t>(s.size()));
}

}  // namespace

bool putBE32(RecordWriter& w, uint32_t v) {
  uint8_t b[4];
  bytes::StoreBE32(b, v);
  return w.buffer.append(b, sizeof b);
}

bool putByte(RecordWriter& w, uint8_t b) {
  const uint8_t field[2] = {kTagByte, b};
  return w.buffer.append(field, sizeof field);
}

bool putInt(RecordWriter& w, int32_t v) { return putHead(w, kTagInt, static_cast<uint32_t>(v)); }

bool putString(RecordWriter& w, const void* bytes, uint32_t n) {
  return putHead(w, kTagString, n) && w.buffer.append(bytes, n);
}

bool putRecordHead(RecordWriter& w, uint32_t r) { return putHead(w, kTagRecordHead, r); }

bool encodeRecords(RecordWriter& w, const std::vector<CloudRecord>& records) {
  size_t start = w.buffer.size();
  // All lengths first, so each head is written once, in place.
  std::vector<uint32_t> lengths;
  lengths.reserve(records.size());
  for (const CloudRecord& r : records) {
    uint32_t n;
    if (!recordContentLength(r, n)) return false;
    lengths.push_back(n);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const CloudRecord& r = records[i];
    if (!putRecordHead(w, lengths[i]) || !putText(w, r.key) || !putText(w, r.packageName) ||
        !putText(w, r.versionCode) || !putText(w, r.certDigest) || !putInt(w, r.reserved1) ||
        !putInt(w, r.reserved2) || !putText(w, r.label))
      return false;
  }
  w.regionStart = start;
  w.regionLength = w.buffer.size() - start;
  return true;
}

bool RecordReader::getHead(ByteReader& in, uint8_t tag, uint32_t& value) {
  const uint8_t* head;
  if (!in.PeekView(kFieldHeadSize, &head) || head[0] != tag) return false;
  value = bytes::LoadBE32(head + 1);
  return in.Skip(kFieldHeadSize);
}

bool RecordReader::getInt(int32_t& value) {
  uint32_t v;
  if (!getHead(in_, kTagInt, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool RecordReader::getRecordHead(uint32_t& length) { return getHead(in_, kTagRecordHead, length); }

bool RecordReader::getRecord(RecordReader& content) {
  ByteReader record = in_;
  uint32_t length;
  ByteReader bytes;
  if (!getHead(record, kTagRecordHead, length) || !record.ReadSubReader(length, &bytes)) return false;
  content = RecordReader(bytes);
  in_ = record;
  return true;
}

bool RecordReader::getString(std::string& out) {
  // The head and its bytes are one field: read on a copy, kept when whole.
  ByteReader field = in_;
  uint32_t n;
  const uint8_t* text;
  if (!getHead(field, kTagString, n) || !field.ReadView(n, &text)) return false;
  out.assign(reinterpret_cast<const char*>(text), n);
  in_ = field;
  return true;
}

}  // namespace apkinfo
