#include "ZipTestKit.h"

#include <string.h>

#include <algorithm>

#include "common/Text.h"
#include "platform/win32.h"

namespace apkinfo {

namespace ziptest {

Opened::Opened(Source source, const ByteVec& bytes, Diagnostics* diag) : bytes_(bytes) {
  if (source == Source::kFile) {
    file_.reset(new TempFile(bytes_));
    handle_ = OpenArchive(kZipSourceFile, file_->WidePath().c_str(),
                          static_cast<uint32_t>(file_->WidePath().size()), diag, &status_);
  } else {
    handle_ = OpenArchive(kZipSourceMemory, bytes_.data(), static_cast<uint32_t>(bytes_.size()), diag, &status_);
  }
  EXPECT_EQ(ZipLastError.load(), status_);
}

Opened::~Opened() {
  if (handle_ != nullptr) {
    EXPECT_EQ(CloseArchive(handle_), 0);
  }
}

std::string NameOf(const ZipItemInfo& info) {
  int n = 0;
  while (n < 260 && info.name[n] != 0) ++n;
  return UTF8FromWide(info.name, static_cast<size_t>(n));
}

uint64_t Ticks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t UnixTicks(int64_t seconds) {
  return 116444736000000000ull + static_cast<uint64_t>(seconds) * 10000000ull;
}

ByteVec ExtractInChunks(ZipHandle* h, int32_t index, uint32_t size, uint32_t chunk) {
  ByteVec out(size);
  uint32_t got = 0;
  while (got < size) {
    uint32_t ask = std::min(chunk, size - got);
    int32_t r = UnzipToBuffer(h, index, out.data() + got, ask);
    EXPECT_EQ(r, kZipMoreData) << "item " << index << " after " << got << " bytes";
    if (r != kZipMoreData) return out;
    got += ask;
  }
  ByteVec spare(16);
  EXPECT_EQ(UnzipToBuffer(h, index, spare.data(), static_cast<uint32_t>(spare.size())), kZipOk)
      << "item " << index << " should end after " << size << " bytes";
  return out;
}

ZipItemInfo Sentinel() {
  ZipItemInfo info;
  memset(&info, 0xA5, sizeof info);
  return info;
}

bool SameBytes(const ZipItemInfo& a, const ZipItemInfo& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace ziptest

}  // namespace apkinfo
