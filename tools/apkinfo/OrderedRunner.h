// Runs a job for items 0 .. count-1 on a number of threads and hands the
// results to one consumer on the calling thread strictly in item order, each
// as soon as it and all before it are done. At most `window` results are
// held at once: a worker does not start an item that far ahead of the
// consumer, so memory stays bounded however many items there are.
#ifndef APKINFO_TOOLS_APKINFO_ORDEREDRUNNER_H
#define APKINFO_TOOLS_APKINFO_ORDEREDRUNNER_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace apkinfo {

// work(i, result) fills result for item i on a worker thread (it must be
// safe to run concurrently for different i); consume(i, result) runs on the
// calling thread. Results live in a ring of `window` slots that are used
// again and again: work gets the slot's previous, consumed result to
// overwrite, so a string it assigns keeps its capacity, and the consumer
// frees nothing. (Memory that a worker allocated and the consumer freed went
// back to the worker's malloc arena under that arena's lock, which made the
// consumer and every worker wait on one another.) Items are taken in batches
// of consecutive items (up to kMaxBatch, fewer towards the end so that the
// last items still spread over the threads), and stop() is asked before each
// batch is taken: once it answers true no new batch is taken, the items
// already taken are finished and consumed in order, and the run ends. Returns the number of items consumed (count when
// nothing stopped it). With threads <= 1 everything runs on the calling
// thread. An exception thrown by work stops the run and is rethrown here once
// the workers have ended.
//
// Every wait is for one thing, and only a thread known to wait for it is
// woken. The consumer is handed finished items in runs: it sleeps until half
// the window is finished in a row from the item it waits for (or the rest
// of the run is), or until a worker must wait itself (for a free slot, or
// for an item that is not known yet, a list still being read), and then
// takes every finished item in a row at once, frees their slots together
// and wakes workers only when some wait for a slot. A wake-up per item was
// most of what the threads spent beside the work: on a virtual machine a
// thread woken on an idle processor costs that processor's wake-up too, and
// waking every waiter on every item made threads past the core count spend
// their time in the scheduler.
inline constexpr size_t kMaxBatch = 2;

namespace detail {

// The run of RunOrdered and RunOrderedWhile: count is the number of items,
// or SIZE_MAX until exists() first answers false; maxBatch bounds a batch;
// known(i) says, without waiting, that item i exists (false when exists(i)
// may have to wait).
template <typename Result, typename Exists, typename Known, typename Work, typename Consume, typename Stop,
          typename Started>
size_t RunOrderedItems(size_t count, Exists exists, Known known, unsigned threads, size_t maxBatch, Work work,
                       Consume consume, Stop stop, Started started) {
  if (threads <= 1) {
    started();
    Result r;
    size_t i = 0;
    for (; i < count && !stop() && exists(i); ++i) {
      work(i, r);
      consume(i, r);
    }
    return i;
  }
  const size_t window = size_t{threads} * 4;
  const size_t handover = window / 2;  // finished items in a row that wake the consumer

  std::mutex mutex;
  std::condition_variable resultReady;  // the consumer has something to take, or the run ends
  std::condition_variable slotFree;     // the consumer moved on, or the run ends
  std::vector<Result> slots(window);
  std::vector<char> filled(window, 0);  // slot holds the result of item consumed + k
  size_t next = 0;      // the next item a worker takes
  size_t consumed = 0;  // items handed to the consumer
  size_t ready = 0;     // items from `consumed` on finished in a row end at ready
  size_t running = 0;   // items taken and not yet in their slot
  size_t waitingWorkers = 0;  // for a slot
  size_t askingWorkers = 0;   // in exists() for an item not known
  bool consumerWaiting = false;
  bool ended = false;  // no item is taken any more
  std::exception_ptr failure;

  // Whether the consumer, waiting, has something to do (under the lock).
  auto settled = [&] {
    if (failure || consumed >= count) return true;
    if (ready == consumed) return ended && (running == 0 || consumed >= next);
    return ready - consumed >= handover || ready >= count || ended || waitingWorkers > 0 || askingWorkers > 0;
  };
  auto wakeConsumer = [&] {
    if (consumerWaiting && settled()) resultReady.notify_one();
  };

  auto worker = [&]() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (!ended && next < count && next >= consumed + window) {
        ++waitingWorkers;
        wakeConsumer();
        slotFree.wait(lock);
        --waitingWorkers;
      }
      if (!ended && next < count && stop()) ended = true;
      if (ended || next >= count) {
        // The consumer may wait for an item that will never come.
        if (consumerWaiting) resultReady.notify_one();
        return;
      }
      // A batch: what the window has room for, at most maxBatch, and no
      // more than a share of what is left.
      const size_t room = consumed + window - next;
      const size_t share = std::max<size_t>(1, (count - next) / (size_t{threads} * 2));
      const size_t first = next;
      const size_t taken = std::min(std::min(room, share), std::min(maxBatch, count - next));
      next += taken;
      running += taken;
      lock.unlock();
      size_t there = taken;  // the items of the batch that exist
      bool asking = false;
      try {
        // Slot i % window held item i - window, which has been consumed.
        for (size_t i = first; i < first + taken; ++i) {
          bool exist;
          if (known(i)) {
            exist = true;
          } else {
            // The wait for the list must not hold back what is finished.
            lock.lock();
            ++askingWorkers;
            asking = true;
            wakeConsumer();
            lock.unlock();
            exist = exists(i);
            lock.lock();
            --askingWorkers;
            asking = false;
            lock.unlock();
          }
          if (!exist) {
            there = i - first;
            break;
          }
          work(i, slots[i % window]);
        }
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (asking) --askingWorkers;
        running -= taken;
        if (!failure) failure = std::current_exception();
        ended = true;
        slotFree.notify_all();
        resultReady.notify_one();
        return;
      }
      lock.lock();
      for (size_t i = first; i < first + there; ++i) filled[i % window] = 1;
      running -= taken;
      while (ready < next && filled[ready % window] != 0) ++ready;
      if (there < taken) {
        if (first + there < count) count = first + there;
        slotFree.notify_all();
        if (consumerWaiting) resultReady.notify_one();
        return;
      }
      wakeConsumer();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    started();
    for (;;) {
      size_t i, end;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (consumed >= count) break;
        if (!settled()) {
          consumerWaiting = true;
          resultReady.wait(lock, settled);
          consumerWaiting = false;
        }
        if (failure || ready == consumed) break;
        // Every finished item in a row.
        i = consumed;
        end = ready;
      }
      // The slots are the consumer's until they are marked free: no worker
      // takes item i + window before that.
      for (size_t k = i; k < end; ++k) consume(k, slots[k % window]);
      std::lock_guard<std::mutex> lock(mutex);
      for (size_t k = i; k < end; ++k) filled[k % window] = 0;
      consumed = end;
      if (waitingWorkers > 0) {
        if (end - i > 1) {
          slotFree.notify_all();
        } else {
          slotFree.notify_one();
        }
      }
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = std::current_exception();
  }
  size_t done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    done = consumed;
  }
  slotFree.notify_all();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return done;
}

}  // namespace detail

template <typename Result, typename Work, typename Consume, typename Stop>
size_t RunOrdered(size_t count, unsigned threads, Work work, Consume consume, Stop stop) {
  if (count <= 1) threads = 1;
  if (threads > count) threads = static_cast<unsigned>(count);
  return detail::RunOrderedItems<Result>(
      count, [](size_t) { return true; }, [](size_t) { return true; }, threads, kMaxBatch, work, consume, stop, [] {});
}

// The same for a number of items not known in advance: exists(i), asked on
// a worker thread (or the calling thread) before item i is worked on, says
// whether there is an item i; it may wait until it knows (a list still being
// read), and once it answers false for some i it answers false for every
// later one. Items are asked for in no fixed order, but every i below one
// asked for has been asked for or will be. They are taken one at a time, so
// that a finished result never waits on the wait for the next item.
// started() runs on the calling thread once the worker threads exist (a
// signal mask they were to inherit may be lifted then). known(i), when
// given, answers without waiting whether item i is known to exist (false
// when exists(i) might wait): only the wait of a worker for an item not
// known hands the consumer what is finished before its run is long.
template <typename Result, typename Exists, typename Work, typename Consume, typename Stop, typename Started,
          typename Known = bool (*)(size_t)>
size_t RunOrderedWhile(Exists exists, unsigned threads, Work work, Consume consume, Stop stop, Started started,
                       Known known = [](size_t) { return false; }) {
  return detail::RunOrderedItems<Result>(SIZE_MAX, exists, known, threads, 1, work, consume, stop, started);
}

}  // namespace apkinfo

#endif
