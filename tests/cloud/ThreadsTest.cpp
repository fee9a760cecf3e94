#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "CloudHost.h"
#include "support/ReplyWriter.h"

namespace apkinfo {

namespace {

using cloudtest::Blob;
using cloudtest::Parser;
using cloudtest::SampleRecord;
using testkit::Bytes;
using testkit::DescriptionData;
using testkit::ReplyBytes;
using testkit::ReplyFields;

// What one round of work yields: the packet bytes and the results of a plain
// and a compressed reply for the same blobs.
struct Outcome {
  Bytes packet;
  std::vector<CloudResult> plain, compressed;
  // Stays false when building the query fails, so an early return from Round can be told from a
  // finished round.
  bool ok = false;
};

Outcome Round(IAPKParser* parser, APKInfoBlob* const* blobs, uint32_t count, const Bytes& reply,
              const Bytes& compressedReply) {
  Outcome o;
  CloudPacket pair{nullptr, 0};
  if (!parser->BuildCloudQuery(blobs, count, 1, 0, &pair)) return o;
  // The bytes are copied out before FreeCloudQuery releases the packet.
  o.packet.assign(pair.data, pair.data + pair.length);
  parser->FreeCloudQuery(&pair);
  // Zero-filled results give the bytes a call leaves unwritten a known value, which the memcmp in
  // Same depends on.
  o.plain.assign(count, CloudResult{});
  o.compressed.assign(count, CloudResult{});
  o.plain[0].size = o.compressed[0].size = 524;
  CloudPacket in{const_cast<uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size())};
  CloudPacket inZ{const_cast<uint8_t*>(compressedReply.data()), static_cast<uint32_t>(compressedReply.size())};
  // Releasing the packet must also have cleared its pointer.
  o.ok = pair.data == nullptr && parser->ParseCloudReply(blobs, count, &in, 0, 0, o.plain.data()) &&
         parser->ParseCloudReply(blobs, count, &inZ, 1, 0, o.compressed.data());
  return o;
}

bool Same(const Outcome& a, const Outcome& b) {
  size_t n = a.plain.size() * sizeof(CloudResult);
  // The sizes are compared first, and && stops there if they differ, so memcmp does not run past a
  // shorter vector. Round gives both vectors the same count, so n fits either.
  return a.ok == b.ok && a.packet == b.packet && a.plain.size() == b.plain.size() &&
         a.compressed.size() == b.compressed.size() && memcmp(a.plain.data(), b.plain.data(), n) == 0 &&
         memcmp(a.compressed.data(), b.compressed.data(), n) == 0;
}

TEST(CloudThreads, ManyThreadsOnOneParserAgreeWithOne) {
  Parser parser;
  Blob b1(parser.get(), SampleRecord('a')), b2(parser.get(), SampleRecord('b')), b3(parser.get(), SampleRecord('c'));
  APKInfoBlob* blobs[] = {b1.get(), b2.get(), b3.get()};
  ReplyFields r;
  // Entries come in reverse order and the second blob has none, so matching and defaults are both
  // exercised.
  r.entries = {{SampleRecord('c').key, 3, 0, DescriptionData("\xE4\xBA\x91 three"), 0x333},
               {SampleRecord('a').key, 1, 0, DescriptionData("one"), 0x111}};
  const Bytes reply = ReplyBytes(r);
  const Bytes compressed = testkit::Compress(reply);

  const Outcome reference = Round(parser.get(), blobs, 3, reply, compressed);
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(reference.plain[0].level, 1);
  ASSERT_EQ(reference.plain[2].level, 3);

  const int kThreads = 8, kRounds = 50;
  // One counter per thread, with the vector sized before any thread starts, so no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread also makes and releases blobs of its own meanwhile.
        APKInfoBlob* own = nullptr;
        if (!buildBlob({SampleRecord('d')}, &own)) ++mismatches[t];
        if (!Same(Round(parser.get(), blobs, 3, reply, compressed), reference)) ++mismatches[t];
        parser->FreeBlob(own);
      }
    });
  }
  // Joining comes before the counters are read. An ASSERT that returned before this point would
  // destroy joinable threads and terminate the process.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

}  // namespace apkinfo
