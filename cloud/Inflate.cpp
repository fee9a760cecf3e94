#include "cloud/Inflate.h"

#include <limits.h>
#include <zlib.h>

namespace apkinfo {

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

}  // namespace apkinfo
