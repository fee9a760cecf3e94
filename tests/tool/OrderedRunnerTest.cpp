// The tool's ordered runner in process: order, the bound on results held,
// stopping, and a failing job.
#include "tools/apkinfo/OrderedRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace apkinfo {

namespace {

struct Slot {
  size_t item = SIZE_MAX;
  std::string text;
};

// Items take uneven times, so that later ones often finish first.
void Busy(size_t i) {
  if (i % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

TEST(OrderedRunner, ConsumesEveryItemOnceInOrderWithinTheWindow) {
  for (unsigned threads : {1u, 2u, 8u, 32u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{500}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", items " + std::to_string(count));
      std::atomic<size_t> started{0};
      std::atomic<size_t> maxAhead{0};
      std::atomic<size_t> consumed{0};
      size_t done = RunOrdered<Slot>(
          count, threads,
          [&](size_t i, Slot& slot) {
            // How far ahead of the consumer a job starts.
            size_t ahead = i - std::min(i, consumed.load());
            size_t seen = maxAhead.load();
            while (ahead > seen && !maxAhead.compare_exchange_weak(seen, ahead)) {
            }
            ++started;
            Busy(i);
            slot.item = i;
            slot.text.assign(std::to_string(i));
          },
          [&](size_t i, Slot& slot) {
            EXPECT_EQ(i, consumed);
            EXPECT_EQ(slot.item, i);
            EXPECT_EQ(slot.text, std::to_string(i));
            ++consumed;
          },
          [] { return false; });
      EXPECT_EQ(done, count);
      EXPECT_EQ(consumed.load(), count);
      EXPECT_EQ(started.load(), count);
      if (threads > 1) {
        EXPECT_LE(maxAhead.load(), size_t{threads} * 4 + threads);
      }
    }
  }
}

// Once stop answers true no item starts; each one started is consumed, in
// order, and the count consumed is returned.
TEST(OrderedRunner, StopEndsTheRunAfterTheItemsStarted) {
  for (unsigned threads : {1u, 4u, 16u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::atomic<bool> stopped{false};
    std::atomic<size_t> started{0};
    size_t consumed = 0;
    size_t done = RunOrdered<Slot>(
        100000, threads,
        [&](size_t i, Slot& slot) {
          ++started;
          Busy(i);
          slot.item = i;
        },
        [&](size_t i, Slot& slot) {
          EXPECT_EQ(slot.item, i);
          if (++consumed == 50) stopped = true;
        },
        [&] { return stopped.load(); });
    EXPECT_EQ(done, consumed);
    EXPECT_EQ(done, started.load());
    EXPECT_GE(done, 50u);
    EXPECT_LT(done, 50u + 5u * threads + 1u);
  }
}

TEST(OrderedRunner, FailingJobIsRethrownAfterTheWorkersEnd) {
  for (unsigned threads : {1u, 6u}) {
    size_t consumed = 0;
    EXPECT_THROW(RunOrdered<Slot>(
                     1000, threads,
                     [](size_t i, Slot& slot) {
                       if (i == 123) throw std::runtime_error("item 123");
                       slot.item = i;
                     },
                     [&](size_t i, Slot&) { EXPECT_EQ(i, consumed++); }, [] { return false; }),
                 std::runtime_error);
    EXPECT_LE(consumed, 123u);
  }
}

}  // namespace

// Items that end while the list is still being read reach the consumer
// before the list goes on: here the list gives its fourth answer only once
// the first three are consumed, so a runner that held them back for a longer
// run would wait for ever (the wait is bounded, and then the test fails).
TEST(OrderedRunner, FinishedItemsAreHandedOverWhileAWorkerWaitsForTheList) {
  for (unsigned threads : {2u, 4u, 16u}) {
    for (bool withKnown : {false, true}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (withKnown ? ", known" : ""));
      std::mutex mutex;
      std::condition_variable moved;
      size_t consumed = 0;
      bool released = false;
      auto exists = [&](size_t i) {
        if (i < 3) return true;
        std::unique_lock<std::mutex> lock(mutex);
        released = moved.wait_for(lock, std::chrono::seconds(10), [&] { return consumed >= 3; }) || released;
        return false;
      };
      auto work = [](size_t i, Slot& slot) { slot.item = i; };
      auto consume = [&](size_t i, Slot& slot) {
        EXPECT_EQ(slot.item, i);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(i, consumed);
        ++consumed;
        moved.notify_all();
      };
      auto stop = [] { return false; };
      size_t done = withKnown ? RunOrderedWhile<Slot>(exists, threads, work, consume, stop, [] {},
                                                                   [](size_t i) { return i < 3; })
                              : RunOrderedWhile<Slot>(exists, threads, work, consume, stop, [] {});
      EXPECT_EQ(done, 3u);
      EXPECT_TRUE(released);
    }
  }
}

}  // namespace apkinfo
