#include "parser/CloudCalls.h"

#include "cloud/CloudQuery.h"
#include "cloud/Description.h"
#include "cloud/ReplyMatch.h"

namespace apkinfo {

namespace {

constexpr uint32_t kResultSize = sizeof(CloudResult);

static_assert(sizeof(CloudResult::description) / sizeof(CloudResult::description[0]) == kDescriptionUnits,
              "a CloudResult holds one description");

}  // namespace

bool buildCloudQuery(APKInfoBlob* const* blobs, uint32_t count, int32_t flag, CloudPacket* out) {
  if (out == nullptr) return false;
  QueryPacket packet;
  if (!buildQueryPacket(blobs, count, flag, &packet)) return false;
  out->data = packet.data;
  out->length = packet.length;
  return true;
}

bool parseCloudReply(APKInfoBlob* const* blobs, uint32_t count, const CloudPacket* reply,
                     int32_t compressed, CloudResult* results) {
  if (blobs == nullptr || count == 0 || results == nullptr || reply == nullptr ||
      results[0].size != kResultSize)
    return false;
  ReplyMatch match;
  if (!matchReply(blobs, count, reply->data, reply->length, compressed != 0, match)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    CloudResult& r = results[i];
    r.size = kResultSize;
    r.level = -1;
    r.bits = 0;
    r.description[0] = 0;
    const ReplyEntry* e = match.byBlob[i];
    if (e == nullptr) continue;
    r.level = e->level;
    r.bits = e->bits;
    if (!e->descriptionData.empty()) decodeDescription(e->descriptionData, r.description);
  }
  return true;
}

void freeCloudQuery(CloudPacket* packet) {
  if (packet == nullptr || !releaseQueryPacket(packet->data, packet->length)) return;
  packet->data = nullptr;
  packet->length = 0;
}

}  // namespace apkinfo
