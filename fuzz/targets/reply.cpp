// ParseCloudReply over three valid blobs and one fuzzed reply, taken plain,
// taken as a compressed stream, and compressed here first. Properties: a
// failure leaves the results as they were; a success writes every result with
// size 524 and a terminated description; a reply and its compressed form
// give the same results whenever the inflated size is within the bound.
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "apkinfo/IAPKParser.h"
#include "cloud/Inflate.h"
#include "cloud/ResultBlob.h"
#include "common/APKInfo.h"
#include "parser/CloudCalls.h"

namespace apkinfo {

namespace {

const uint32_t kBlobCount = 3;

// Keys the seed replies answer: two hex keys and a short one.
const char* const kKeys[kBlobCount] = {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210",
                                       "k"};

struct Blobs {
  Blobs() {
    for (uint32_t i = 0; i < kBlobCount; ++i) {
      std::vector<APKInfo> records(1);
      records[0].key = kKeys[i];
      records[0].packageName = "com.example.app";
      records[0].versionCode = "12";
      records[0].certDigest = "00112233445566778899aabbccddeeff";
      FUZZ_CHECK(buildBlob(records, &blobs[i]));
    }
  }
  ~Blobs() {
    for (APKInfoBlob* b : blobs) freeBlob(b);
  }
  APKInfoBlob* blobs[kBlobCount] = {};
};

struct Results {
  Results() {
    memset(r, 0xA5, sizeof r);
    r[0].size = sizeof(CloudResult);
  }
  CloudResult r[kBlobCount];
};

bool Parse(APKInfoBlob* const* blobs, const uint8_t* data, size_t size, int32_t compressed, Results* out) {
  CloudPacket reply;
  reply.data = const_cast<uint8_t*>(data);
  reply.length = static_cast<uint32_t>(size);
  const Results before = *out;
  const bool ok = parseCloudReply(blobs, kBlobCount, &reply, compressed, out->r);
  if (!ok) {
    FUZZ_CHECK(memcmp(&before, out, sizeof before) == 0);
    return false;
  }
  for (const CloudResult& r : out->r) {
    FUZZ_CHECK(r.size == sizeof(CloudResult));
    bool terminated = false;
    for (size_t i = 0; i < 256 && !terminated; ++i) terminated = r.description[i] == 0;
    FUZZ_CHECK(terminated);
  }
  return true;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Blobs blobs;
  if (size > 0x100000) return 0;

  Results plain;
  const bool plainOk = Parse(blobs.blobs, data, size, 0, &plain);

  Results raw;
  Parse(blobs.blobs, data, size, 1, &raw);

  // Within 32 KiB the inflate step always has room, whatever it started from.
  if (size == 0 || size > kInflateBound / 2) return 0;
  uLongf packedSize = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> packed(packedSize);
  FUZZ_CHECK(compress2(packed.data(), &packedSize, data, static_cast<uLong>(size), Z_BEST_SPEED) == Z_OK);
  Results inflated;
  const bool inflatedOk = Parse(blobs.blobs, packed.data(), packedSize, 1, &inflated);
  FUZZ_CHECK(inflatedOk == plainOk);
  if (plainOk) FUZZ_CHECK(memcmp(&plain, &inflated, sizeof plain) == 0);
  return 0;
}
