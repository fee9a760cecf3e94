#include "python/src/ScanMany.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ScanOutcome.h"
#include "python/src/PyResult.h"

namespace apkinfo {

namespace {

// One input in the window: the path is read by a worker, the outcome written
// by it; original is touched only with the GIL held.
struct Slot {
  std::string path;
  py::object original;
  ScanOutcome outcome;
  bool done = false;
};

class ScanMany {
 public:
  // items: an iterator of (bytes path, original) tuples, pulled only as the
  // window has room. jobs threads, at most 4 x jobs inputs held at a time.
  ScanMany(py::object items, size_t jobs, bool anomalies, bool signers, bool verify)
      : items_(std::move(items)),
        window_(4 * jobs),
        handover_(2 * jobs),
        anomalies_(anomalies),
        signers_(signers),
        verify_(verify) {
    workers_.reserve(jobs);
    for (size_t i = 0; i < jobs; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~ScanMany() { Stop(); }

  ScanMany(const ScanMany&) = delete;
  ScanMany& operator=(const ScanMany&) = delete;

  // The next result in input order; StopIteration after the last. An error
  // raised while taking an input is raised here, once every result before it
  // has been handed out.
  PyResult Next() {
    if (taken_.empty()) {
      Fill();
      if (slots_.empty()) {
        Stop();
        if (pending_) {
          std::exception_ptr error = pending_;
          pending_ = nullptr;
          std::rethrow_exception(error);
        }
        throw py::stop_iteration();
      }
      Take();
      Fill();
    }
    std::unique_ptr<Slot> slot = std::move(taken_.front());
    taken_.pop_front();
    return MakeResult(std::move(slot->outcome), true, std::move(slot->path), std::move(slot->original));
  }

 private:
  // Takes inputs from items_ while the window has room (GIL held), and
  // hands them to the workers together.
  void Fill() {
    std::vector<std::unique_ptr<Slot>> more;
    while (!exhausted_ && slots_.size() + taken_.size() + more.size() < window_) {
      PyObject* next = PyIter_Next(items_.ptr());
      if (next == nullptr) {
        exhausted_ = true;
        if (PyErr_Occurred()) {
          try {
            throw py::error_already_set();
          } catch (...) {
            pending_ = std::current_exception();
          }
        }
        break;
      }
      py::tuple pair = py::reinterpret_steal<py::tuple>(next);
      auto slot = std::make_unique<Slot>();
      slot->path = pair[0].cast<std::string>();
      slot->original = pair[1];
      more.push_back(std::move(slot));
    }
    if (more.empty()) return;
    size_t idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::unique_ptr<Slot>& slot : more) {
        queue_.push_back(slot.get());
        slots_.push_back(std::move(slot));
      }
      idle = idle_;
    }
    if (idle == 0) return;
    if (more.size() >= idle) {
      work_.notify_all();
    } else {
      for (size_t k = 0; k < more.size(); ++k) work_.notify_one();
    }
  }

  // Whether the consumer has a run to take: the first input done and the
  // inputs after it, up to half the window or every one held (under the
  // lock). Only then is it woken: a wake-up per result cost more than
  // the threads gained on small packages.
  bool Settled() const {
    const size_t want = std::min(handover_, slots_.size());
    size_t run = 0;
    while (run < want && slots_[run]->done) ++run;
    return run == want;
  }

  // Waits (GIL released) until a run is done, and moves every finished
  // input from the front of the window to taken_.
  void Take() {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Settled()) {
      consumerWaiting_ = true;
      done_.wait(lock, [this] { return Settled(); });
      consumerWaiting_ = false;
    }
    while (!slots_.empty() && slots_.front()->done) {
      taken_.push_back(std::move(slots_.front()));
      slots_.pop_front();
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!stopping_ && queue_.empty()) {
        ++idle_;
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
      }
      if (stopping_) return;
      Slot* slot = queue_.front();
      queue_.pop_front();
      lock.unlock();
      ScanOutcome outcome = ScanPath(slot->path, SIZE_MAX, anomalies_);
      AddIdentity(outcome, slot->path);
      if (signers_)
        outcome.signers = SigningOfFile(slot->path, verify_, anomalies_ ? &outcome.anomalies : nullptr);
      lock.lock();
      slot->outcome = std::move(outcome);
      slot->done = true;
      if (consumerWaiting_ && Settled()) done_.notify_one();
    }
  }

  // Ends the workers; inputs not yet scanned are dropped (GIL held on entry).
  void Stop() {
    if (workers_.empty()) return;
    py::gil_scoped_release release;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  py::object items_;
  const size_t window_;
  const size_t handover_;
  const bool anomalies_;
  const bool signers_;
  const bool verify_;
  bool exhausted_ = false;
  std::exception_ptr pending_;               // raised while taking an input
  std::deque<std::unique_ptr<Slot>> taken_;  // done, not yet handed out (GIL held)

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  bool stopping_ = false;
  bool consumerWaiting_ = false;
  size_t idle_ = 0;                          // workers waiting for an input
  std::deque<Slot*> queue_;                  // slots no worker has taken yet
  std::deque<std::unique_ptr<Slot>> slots_;  // the window after taken_, in input order
  std::vector<std::thread> workers_;
};

}  // namespace

void DefineScanMany(py::module_& m) {
  py::class_<ScanMany>(m, "ScanMany")
      .def(py::init([](py::iterable items, size_t jobs, bool anomalies, bool signers, bool verify) {
             if (jobs == 0) throw py::value_error("jobs must be at least 1");
             return std::make_unique<ScanMany>(py::iter(items), jobs, anomalies, signers, verify);
           }),
           py::arg("items"), py::arg("jobs"), py::arg("anomalies"), py::arg("signers"), py::arg("verify"))
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ScanMany::Next);
}

}  // namespace apkinfo

