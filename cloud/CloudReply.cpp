#include "cloud/CloudReply.h"

#include <limits.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "cloud/RecordCodec.h"
#include "cloud/ResultBlob.h"
#include "platform/win32.h"

namespace {

constexpr uint32_t kResultSize = sizeof(CloudResult);
constexpr size_t kDescriptionUnits = 256;

// 0-63 for the base64 alphabet, -1 for every byte that is skipped.
int base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void setDefaults(CloudResult& r) {
  r.size = kResultSize;
  r.level = -1;
  r.bits = 0;
  r.description[0] = 0;
}

// The blob's key: the text of the 33-byte key area up to its NUL, never
// beyond the area even when a damaged blob has no terminator there.
std::string blobKey(const APKInfoBlob* blob) {
  const char* area = reinterpret_cast<const char*>(blobBytes(blob) + kBlobKeyOffset);
  const void* nul = memchr(area, 0, kBlobKeyArea);
  size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - area) : kBlobKeyArea;
  return std::string(area, n);
}

}  // namespace

bool inflateReply(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  // An empty stream cannot inflate, and starting from capacity 0 would leave
  // the doubling below without progress.
  if (data == nullptr || size == 0) return false;
  if (size > ULONG_MAX / 4 || size > SIZE_MAX / 4) return false;
  size_t capacity = 4 * size;
  for (;;) {
    out.assign(capacity, 0);
    uLongf produced = static_cast<uLongf>(capacity);
    int rc = uncompress(out.data(), &produced, data, static_cast<uLong>(size));
    if (rc == Z_OK) {
      out.resize(produced);
      return true;
    }
    if (rc != Z_BUF_ERROR) return false;
    // Only regrowth is bounded: the first attempt is made at any capacity.
    if (capacity > kInflateBound / 2) return false;
    capacity *= 2;
  }
}

bool parseReply(const uint8_t* data, size_t size, bool compressed, std::vector<ReplyEntry>& entries) {
  std::vector<uint8_t> inflated;
  if (compressed) {
    if (!inflateReply(data, size, inflated)) return false;
    data = inflated.data();
    size = inflated.size();
  }
  RecordReader in(data, size);
  int32_t status;
  if (!in.getInt(status) || status != 0) return false;
  uint32_t listHead;
  if (!in.getRecordHead(listHead)) return false;
  int64_t left = static_cast<int32_t>(listHead);
  std::vector<ReplyEntry> read;
  while (left > 0) {
    size_t start = in.offset();
    uint32_t declared;
    ReplyEntry e;
    if (!in.getRecordHead(declared) || !in.getString(e.key) || !in.getInt(e.level) ||
        !in.getInt(e.auxValue) || !in.getString(e.descriptionData))
      return false;
    int32_t bits;
    if (!in.getInt(bits)) return false;
    e.bits = static_cast<uint32_t>(bits);
    uint64_t taken = uint64_t{declared} + kFieldHeadSize;
    if (in.offset() - start != taken) return false;
    read.push_back(std::move(e));
    left -= static_cast<int64_t>(taken);
  }
  entries.swap(read);
  return true;
}

bool decodeBase64(const char* text, size_t textLength, uint8_t* out, size_t* length) {
  if (text == nullptr || length == nullptr) return false;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  size_t capacity = *length, count = 0, i = 0;
  bool fitted = true;
  while (i < textLength && in[i] != 0) {
    uint32_t group = 0;
    int k = 0;
    for (; k < 4 && i < textLength; ++i) {
      int v = base64Value(in[i]);
      if (v < 0) continue;
      group = (group << 6) | static_cast<uint32_t>(v);
      ++k;
    }
    group <<= 6 * (4 - k);  // the collected bits at the top of 24
    for (int j = 0; j < (6 * k) / 8; ++j) {
      if (out != nullptr) {
        if (count < capacity)
          out[count] = static_cast<uint8_t>(group >> (16 - 8 * j));
        else
          fitted = false;
      }
      ++count;
    }
  }
  *length = count;
  return fitted;
}

bool decodeDescription(const std::string& descriptionData, APKINFO_WCHAR out[256]) {
  out[0] = 0;
  size_t decoded = descriptionData.size();
  std::unique_ptr<uint8_t[]> utf8(new uint8_t[decoded > 0 ? decoded : 1]);
  if (!decodeBase64(descriptionData.data(), descriptionData.size(), utf8.get(), &decoded)) return false;
  if (decoded == 0 || decoded > INT_MAX) return false;
  // One UTF-16 unit per UTF-8 byte at most, invalid bytes included.
  std::unique_ptr<WCHAR[]> wide(new WCHAR[decoded]);
  int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(utf8.get()),
                                  static_cast<int>(decoded), wide.get(), static_cast<int>(decoded));
  if (units <= 0) return false;

  static constexpr WCHAR kFragment[] = {'{', '"', 'd', 'e', 's', 'c', 'r', '"', ':', '"'};
  const WCHAR* text = wide.get();
  const WCHAR* end = text + units;
  const WCHAR* open = std::search(text, end, std::begin(kFragment), std::end(kFragment));
  if (open == end) return false;
  const WCHAR* from = open + std::size(kFragment);
  const WCHAR* to = std::find(from, end, WCHAR{'"'});
  if (to == end) return false;
  size_t n = static_cast<size_t>(to - from);
  if (n >= kDescriptionUnits) return false;
  memcpy(out, from, n * sizeof(WCHAR));
  out[n] = 0;
  return true;
}

bool parseCloudReply(APKInfoBlob* const* blobs, uint32_t count, const CloudPacket* reply,
                     int32_t compressed, CloudResult* results) {
  if (blobs == nullptr || count == 0 || results == nullptr || reply == nullptr ||
      results[0].size != kResultSize)
    return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!isValidBlob(blobs[i])) return false;
  std::vector<ReplyEntry> entries;
  if (!parseReply(reply->data, reply->length, compressed != 0, entries)) return false;

  // The first entry of each key, so that matching stays linear however many
  // blobs and entries a call brings; later entries with a key are ignored.
  std::unordered_map<std::string_view, const ReplyEntry*> firstByKey;
  firstByKey.reserve(entries.size());
  for (const ReplyEntry& e : entries) firstByKey.emplace(e.key, &e);

  for (uint32_t i = 0; i < count; ++i) {
    CloudResult& r = results[i];
    setDefaults(r);
    const std::string key = blobKey(blobs[i]);
    auto match = firstByKey.find(key);
    if (match == firstByKey.end()) continue;
    const ReplyEntry& e = *match->second;
    r.level = e.level;
    r.bits = e.bits;
    if (!e.descriptionData.empty()) decodeDescription(e.descriptionData, r.description);
  }
  return true;
}
