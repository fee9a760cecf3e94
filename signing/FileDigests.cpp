#include "signing/FileDigests.h"

#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "signing/CryptoPtr.h"

namespace apkinfo {

namespace {

constexpr size_t kDigestBlock = 1 << 20;
constexpr size_t kDigestRing = 4;  // blocks between the reader and MD5's thread

std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

}  // namespace

// MD5, SHA-1 and SHA-256 of every byte of source, read once in blocks. MD5
// (the slowest of the three where SHA has instructions of its own) runs on a
// thread of its own beside the reading and the SHA digests, a ring of blocks
// between them, so the whole costs about one pass of MD5 rather than the sum.
bool FileDigests(ByteSource& source, std::string* md5Out, std::string* sha1Out, std::string* sha256Out) {
  const EVP_MD* kinds[3] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
  DigestContextPtr ctx[3];
  for (int i = 0; i < 3; ++i) {
    ctx[i].reset(EVP_MD_CTX_new());
    if (!ctx[i] || EVP_DigestInit_ex(ctx[i].get(), kinds[i], nullptr) != 1) return false;
  }
  const uint64_t size = source.Size();
  const size_t blockSize = static_cast<size_t>(std::min<uint64_t>(kDigestBlock, size));
  const size_t ringSize = size > kDigestBlock ? kDigestRing : 1;
  std::vector<std::vector<uint8_t>> ring(ringSize, std::vector<uint8_t>(blockSize));
  std::vector<size_t> lengths(ringSize, 0);
  std::mutex mutex;
  std::condition_variable changed;
  size_t produced = 0, hashed = 0;  // blocks read; blocks MD5 has taken in
  bool ended = false, md5Ok = true;
  auto md5 = [&] {
    for (size_t k = 0;; ++k) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return produced > k || ended; });
      if (produced <= k) return;
      lock.unlock();
      const size_t slot = k % ringSize;
      if (EVP_DigestUpdate(ctx[0].get(), ring[slot].data(), lengths[slot]) != 1) md5Ok = false;
      lock.lock();
      hashed = k + 1;
      changed.notify_all();
    }
  };
  // Where no thread can be started, this one takes in MD5 as well.
  std::thread worker;
  bool threaded = ringSize > 1;
  if (threaded) {
    try {
      worker = std::thread(md5);
    } catch (const std::system_error&) {
      threaded = false;
    }
  }
  bool ok = true;
  size_t k = 0;
  for (uint64_t at = 0; ok && at < size; ++k) {
    const size_t slot = k % ringSize;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize, size - at));
    if (threaded) {
      // The slot is free once MD5 has taken in the block it held.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return k - hashed < ringSize; });
    }
    if (!source.ReadAt(at, ring[slot].data(), n)) {
      ok = false;
      break;
    }
    lengths[slot] = n;
    if (threaded) {
      std::lock_guard<std::mutex> lock(mutex);
      produced = k + 1;
      changed.notify_all();
    } else if (EVP_DigestUpdate(ctx[0].get(), ring[slot].data(), n) != 1) {
      ok = false;
    }
    for (int i = 1; i < 3; ++i)
      if (EVP_DigestUpdate(ctx[i].get(), ring[slot].data(), n) != 1) ok = false;
    at += n;
  }
  if (worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      changed.notify_all();
    }
    worker.join();
  }
  if (!ok || !md5Ok) return false;
  std::string* out[3] = {md5Out, sha1Out, sha256Out};
  for (int i = 0; i < 3; ++i) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx[i].get(), md, &len) != 1) return false;
    *out[i] = Hex(md, len);
  }
  return true;
}

}  // namespace apkinfo

