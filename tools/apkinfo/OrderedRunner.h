// Runs a job for items 0 .. count-1 on a number of threads and hands the
// results to one consumer on the calling thread strictly in item order, each
// as soon as it and all before it are done. At most `window` results are
// held at once: a worker does not start an item that far ahead of the
// consumer, so memory stays bounded however many items there are.
#ifndef APKINFO_TOOLS_APKINFO_ORDEREDRUNNER_H
#define APKINFO_TOOLS_APKINFO_ORDEREDRUNNER_H

#include <stddef.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace apkinfotool {

// work(i) -> Result runs on the worker threads (it must be safe to run
// concurrently for different i); consume(i, result) and idle() run on the
// calling thread. idle() is called before the consumer waits for a result
// that is not ready yet (a chance to flush output). With threads <= 1
// everything runs on the calling thread. An exception thrown by work stops
// the run and is rethrown here once the workers have ended.
template <typename Result, typename Work, typename Consume, typename Idle>
void RunOrdered(size_t count, unsigned threads, Work work, Consume consume, Idle idle) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      Result r = work(i);
      consume(i, r);
    }
    return;
  }
  if (threads > count) threads = static_cast<unsigned>(count);
  const size_t window = size_t{threads} * 4;

  std::mutex mutex;
  std::condition_variable resultReady;  // a slot was filled, or a worker failed
  std::condition_variable slotFree;     // the consumer moved on, or the run stops
  std::vector<std::optional<Result>> slots(window);
  size_t next = 0;      // the next item a worker takes
  size_t consumed = 0;  // items handed to the consumer
  bool stop = false;
  std::exception_ptr failure;

  auto worker = [&]() {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        slotFree.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
        if (stop || next >= count) return;
        i = next++;
      }
      try {
        Result r = work(i);
        std::lock_guard<std::mutex> lock(mutex);
        slots[i % window].emplace(std::move(r));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        slotFree.notify_all();
      }
      resultReady.notify_one();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (size_t i = 0; i < count; ++i) {
      std::optional<Result> r;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!slots[i % window] && !stop) {
          lock.unlock();
          idle();
          lock.lock();
        }
        resultReady.wait(lock, [&] { return stop || slots[i % window].has_value(); });
        if (stop) break;
        r = std::move(slots[i % window]);
        slots[i % window].reset();
        ++consumed;
      }
      slotFree.notify_all();
      consume(i, *r);
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      if (!failure) failure = std::current_exception();
    }
    slotFree.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  slotFree.notify_all();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace apkinfotool

#endif
