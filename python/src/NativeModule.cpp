// apkinfo._native: the compiled half of the Python package. The public API,
// its argument checks and its documentation are in apkinfo/__init__.py; this
// module takes arguments already checked and converted (paths as bytes).
// Every scan runs with the GIL released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include <string>
#include <tuple>
#include <vector>

#include "android/APKArchive.h"
#include "api/JSONFormat.h"
#include "api/ManifestData.h"
#include "api/ManifestText.h"
#include "api/PackageSummary.h"
#include "api/ResultJSON.h"
#include "api/ScanOutcome.h"
#include "apkinfo/IAPKParser.h"
#include "cloud/ResultBlob.h"
#include "common/ByteSource.h"
#include "common/Bytes.h"
#include "common/Text.h"
#include "python/src/PyResult.h"
#include "python/src/ScanMany.h"

namespace apkinfo {

namespace py = pybind11;

namespace {

// The jump out of a copy whose source page went away; set only while this
// thread copies under CopyGuarded. Volatile, and fenced: the compiler knows
// that memcpy reads no variable, and would otherwise move the store past it.
thread_local sigjmp_buf* volatile tCopyGuard = nullptr;
struct sigaction gBusBefore;  // the SIGBUS handler before a guarded copy's

extern "C" void OnBusError(int) {
  if (tCopyGuard != nullptr) siglongjmp(*tCopyGuard, 1);
  // Not a guarded copy's fault: the handler before ours takes it when the
  // faulting access runs again.
  sigaction(SIGBUS, &gBusBefore, nullptr);
}

// Copies n bytes from memory that may be a mapping of a file which shrinks
// under the copy; false when a page of it was gone (SIGBUS), out then holding
// part of them. With the GIL held, so that one copy at a time swaps the
// process's SIGBUS handler.
bool CopyGuarded(uint8_t* out, const uint8_t* from, size_t n) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  sigaction(SIGBUS, &action, &gBusBefore);
  sigjmp_buf jump;
  volatile bool whole = false;
  if (sigsetjmp(jump, 1) == 0) {
    tCopyGuard = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    memcpy(out, from, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    whole = true;
  }
  tCopyGuard = nullptr;
  sigaction(SIGBUS, &gBusBefore, nullptr);
  return whole;
}

// A contiguous read-only view of a bytes-like object, released on scope
// exit. The bytes of bytes and bytearray objects (directly or under a
// memoryview) stay put while the view lives; any other object's (an mmap, an
// array over a mapped file) may vanish under the scan when the file shrinks,
// which would end the interpreter with SIGBUS: those are copied first, under
// a guard that turns a vanished page into gone().
class BufferView {
 public:
  explicit BufferView(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    PyObject* base = PyMemoryView_Check(object.ptr()) ? PyMemoryView_GET_BASE(object.ptr()) : object.ptr();
    if (base != nullptr && (PyBytes_Check(base) || PyByteArray_Check(base))) return;
    try {
      copy_.resize(size());
    } catch (const std::bad_alloc&) {
      state_ = ScanStatus::kOutOfMemory;
      return;
    }
    if (!CopyGuarded(copy_.data(), static_cast<const uint8_t*>(view_.buf), copy_.size()))
      state_ = ScanStatus::kCannotRead;
    copied_ = true;
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  const uint8_t* data() const { return copied_ ? copy_.data() : static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }
  // kOk, or why the bytes are not there to read: kCannotRead, kOutOfMemory.
  ScanStatus state() const { return state_; }
  // ValueError, for the calls that take only well-formed data, when state() is not kOk.
  void Require() const {
    if (state_ != ScanStatus::kOk) throw py::value_error(std::string("the buffer: ") + ScanStatusText(state_));
  }

 private:
  Py_buffer view_;
  std::vector<uint8_t> copy_;
  bool copied_ = false;
  ScanStatus state_ = ScanStatus::kOk;
};

// The parser of the process, for the operations that go through the host
// interface (IsZipFile, the cloud exchange, the risk texts). Made when the
// module is imported; parsers are read-only, so all threads share it.
IAPKParser* gParser = nullptr;

// The texts of all 24 risk bits, each up to 127 units, and the NUL.
constexpr uint32_t kRiskTextUnits = 24 * 128 + 1;

std::string RiskTextOf(uint32_t mask) {
  std::vector<WCHAR> buffer(kRiskTextUnits, 0);
  gParser->GetRiskDescription(mask, buffer.data(), kRiskTextUnits);
  return UTF8FromWide(Wide(buffer.data()));
}

PyResult ScanFileOf(const std::string& path, py::object original, bool anomalies, bool signers, bool verify) {
  ScanOutcome outcome;
  {
    py::gil_scoped_release release;
    outcome = ScanPath(path, SIZE_MAX, anomalies);
    AddIdentity(outcome, path);
    if (signers) outcome.signers = SigningOfFile(path, verify, anomalies ? &outcome.anomalies : nullptr);
  }
  return MakeResult(std::move(outcome), true, path, std::move(original));
}

PyResult ScanBufferOf(py::handle data, bool anomalies, bool signers, bool verify) {
  BufferView view(data);
  ScanOutcome outcome;
  if (view.state() != ScanStatus::kOk) {
    outcome.status = view.state();
    if (signers) {
      outcome.signers.emplace().error = ScanStatusText(view.state());
      if (view.state() == ScanStatus::kCannotRead) outcome.signers->errorDetail = "a mapped file shrank";
    }
  } else {
    py::gil_scoped_release release;
    outcome = ScanMemory(view.data(), view.size(), anomalies);
    AddIdentity(outcome, view.data(), view.size());
    if (signers)
      outcome.signers = SigningOfMemory(view.data(), view.size(), verify, anomalies ? &outcome.anomalies : nullptr);
  }
  return MakeResult(std::move(outcome), false, std::string(), py::none());
}

// The line of an input that fails unread with error, as the tool's for it.
std::string FailureLine(const std::string& path, const std::string& error, bool signers) {
  ScanOutcome outcome;
  if (signers) {
    outcome.signers.emplace();
    outcome.signers->error = error;
  }
  // Nothing was read: no package, as the tool's line for such an input.
  outcome.apk.emplace();
  outcome.apk->error = error;
  return ResultJSON(&path, outcome, error.c_str());
}

// A partition's scan for a Dask task: the JSON line of every input, each
// ended by a line break, as one block (what scan_file(...).to_json() gives
// one by one), the number of inputs that failed, and the positions of those
// that could not be opened. inputs: (path bytes, the error it fails with
// unread, or None). The scans run without the GIL.
std::tuple<py::bytes, size_t, std::vector<size_t>> ScanLinesOf(py::list inputs, bool anomalies, bool signers,
                                                              bool verify) {
  struct Item {
    std::string path;
    std::string preset;
    bool unread = false;
  };
  std::vector<Item> items;
  items.reserve(inputs.size());
  for (py::handle input : inputs) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(input);
    Item item;
    item.path = pair[0].cast<std::string>();
    item.unread = !pair[1].is_none();
    if (item.unread) item.preset = pair[1].cast<std::string>();
    items.push_back(std::move(item));
  }
  std::string block;
  size_t failed = 0;
  std::vector<size_t> unopened;
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.unread) {
        block += FailureLine(item.path, item.preset, signers);
        ++failed;
      } else {
        ScanOutcome outcome = ScanPath(item.path, SIZE_MAX, anomalies);
        AddIdentity(outcome, item.path);
        if (signers) outcome.signers = SigningOfFile(item.path, verify, anomalies ? &outcome.anomalies : nullptr);
        ConvertToUTF8(outcome);
        const char* error = FailureText(outcome);
        block += ResultJSON(&item.path, outcome, error);
        if (!outcome.ok) ++failed;
        if (!outcome.ok && strcmp(error, "cannot open") == 0) unopened.push_back(i);
      }
      block += '\n';
    }
  }
  return {py::bytes(block), failed, std::move(unopened)};
}

// (True, text) or (False, the reason).
std::tuple<bool, std::string> ManifestOfFile(const std::string& path) {
  std::string text, error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = ManifestTextOfFile(path, text, error);
  }
  return {ok, ok ? text : error};
}

std::tuple<bool, std::string> ManifestOfBuffer(py::handle data) {
  BufferView view(data);
  if (view.state() != ScanStatus::kOk) return {false, ScanStatusText(view.state())};
  std::string text, error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = ManifestTextOfMemory(view.data(), view.size(), text, error);
  }
  return {ok, ok ? text : error};
}

// The summary's JSON object (apkinfo info --json) of the file at path or of
// the bytes of data; the GIL released while the package is read.
SummaryOptions InfoOptions(bool verify, bool digests) {
  SummaryOptions o;
  o.verify = verify;
  o.digests = digests;
  return o;
}

std::string InfoOfFile(const std::string& path, bool verify, bool digests) {
  py::gil_scoped_release release;
  return SummaryJSON(SummarizeFile(path, InfoOptions(verify, digests)), &path)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string InfoOfBuffer(py::handle data, bool verify, bool digests) {
  BufferView view(data);
  py::gil_scoped_release release;
  MemorySource source(view.data(), view.size());
  return SummaryJSON(SummarizeSource(source, InfoOptions(verify, digests)), nullptr)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// (True, the manifest's JSON) or (False, the reason).
// The line of `apkinfo manifest --json` (path null for memory).
std::tuple<bool, std::string> ManifestDataOf(ByteSource& source, const std::string* path) {
  apkdata::JSON data;
  std::string error, detail;
  if (!apkdata::ReadManifestData(source, &data, &error, &detail)) return {false, detail.empty() ? error : error + ": " + detail};
  apkdata::JSON j;
  j["format"] = kManifestJSONFormat;
  j["path"] = path != nullptr ? apkdata::JSON(UTF8FromANSI(*path)) : apkdata::JSON();
  j.update(data);
  return {true, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::tuple<bool, std::string> ManifestDataOfFile(const std::string& path) {
  py::gil_scoped_release release;
  Wide wide = WideFromPath(path);
  FileSource source(wide.c_str());
  if (wide.empty() || !source.IsOpen()) return {false, "cannot open"};
  return ManifestDataOf(source, &path);
}

std::tuple<bool, std::string> ManifestDataOfBuffer(py::handle data) {
  BufferView view(data);
  py::gil_scoped_release release;
  MemorySource source(view.data(), view.size());
  return ManifestDataOf(source, nullptr);
}

bool IsZip(const std::string& path) {
  Wide wide = WideFromPath(path);
  if (wide.empty()) return false;
  py::gil_scoped_release release;
  return gParser->IsZipFile(wide.c_str());
}

struct BlobDeleter {
  void operator()(APKInfoBlob* blob) const { freeBlob(blob); }
};

// The blob of the first record (the others are not encoded, as ParseFile
// does); ValueError when the record does not encode.
py::bytes BuildBlob(const std::vector<APKInfo>& records) {
  APKInfoBlob* made = nullptr;
  if (!buildBlob(records, &made)) throw py::value_error("the record does not encode as a result blob");
  std::unique_ptr<APKInfoBlob, BlobDeleter> blob(made);
  return py::bytes(reinterpret_cast<const char*>(blobBytes(blob.get())),
                   size_t{blobPayloadLength(blob.get())} + kBlobOverhead);
}

// Copies of the caller's blobs, each checked: ValueError names the first
// that is not a whole result blob of this module.
class BlobList {
 public:
  explicit BlobList(const py::list& blobs) {
    copies_.reserve(blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) {
      BufferView view(blobs[i]);
      view.Require();
      const uint8_t* p = view.data();
      size_t n = view.size();
      // isValidBlob trusts the block to be as long as its payload length
      // says; the object's own size is the bound here.
      if (n < kBlobOverhead || uint64_t{bytes::LoadLE32(p + 8)} + kBlobOverhead != n)
        throw py::value_error("blob " + std::to_string(i) + " is not a result blob (its length is wrong)");
      copies_.emplace_back(p, p + n);
      if (!isValidBlob(reinterpret_cast<const APKInfoBlob*>(copies_.back().data())))
        throw py::value_error("blob " + std::to_string(i) + " is not a result blob (damaged)");
    }
    for (std::vector<uint8_t>& c : copies_) pointers_.push_back(reinterpret_cast<APKInfoBlob*>(c.data()));
  }
  APKInfoBlob* const* data() const { return pointers_.data(); }
  uint32_t count() const { return static_cast<uint32_t>(pointers_.size()); }

 private:
  std::vector<std::vector<uint8_t>> copies_;
  std::vector<APKInfoBlob*> pointers_;
};

py::bytes BuildQuery(const py::list& blobs, int32_t flag) {
  BlobList list(blobs);
  CloudPacket packet{nullptr, 0};
  if (!gParser->BuildCloudQuery(list.data(), list.count(), flag, 0, &packet))
    throw py::value_error("the module made no query packet from these blobs");
  py::bytes out(reinterpret_cast<const char*>(packet.data), packet.length);
  gParser->FreeCloudQuery(&packet);
  return out;
}

// One tuple per blob: (key, level, bits, description, risks); None when the
// reply does not decode.
py::object ParseReply(const py::list& blobs, py::handle reply, bool compressed) {
  BlobList list(blobs);
  BufferView view(reply);
  view.Require();
  if (view.size() > UINT32_MAX) return py::none();
  std::vector<CloudResult> results(list.count());
  results[0].size = sizeof(CloudResult);
  CloudPacket packet{const_cast<uint8_t*>(view.data()), static_cast<uint32_t>(view.size())};
  bool ok;
  {
    py::gil_scoped_release release;
    ok = gParser->ParseCloudReply(list.data(), list.count(), &packet, compressed ? 1 : 0, 0, results.data());
  }
  if (!ok) return py::none();
  py::list out;
  for (uint32_t i = 0; i < list.count(); ++i) {
    const CloudResult& r = results[i];
    const char* key = reinterpret_cast<const char*>(blobBytes(list.data()[i]) + kBlobKeyOffset);
    size_t units = 0;
    while (units < 256 && r.description[units] != 0) ++units;
    py::list risks;
    for (unsigned bit = 0; bit < 24; ++bit) {
      if ((r.bits >> bit & 1u) == 0) continue;
      std::string text = RiskTextOf(1u << bit);
      if (!text.empty() && text.back() == ';') text.pop_back();
      risks.append(text);
    }
    out.append(py::make_tuple(UTF8FromANSI(std::string(key, strnlen(key, kBlobKeyArea))), r.level, r.bits,
                              UTF8FromWide(r.description, units), risks));
  }
  return out;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

PYBIND11_MODULE(_native, m) {
  m.doc() = "The compiled half of apkinfo; use the functions of the apkinfo package.";
  if (CreateParser(&gParser) != S_OK || gParser == nullptr) throw py::import_error("the module cannot make a parser");
  DefineResultTypes(m);
  DefineScanMany(m);
  m.def("scan_file", &ScanFileOf, py::arg("path"), py::arg("original"), py::arg("anomalies"), py::arg("signers"),
        py::arg("verify"));
  m.def("failure_json", &FailureLine, py::arg("path"), py::arg("error"), py::arg("signers"));
  m.def("scan_lines", &ScanLinesOf, py::arg("inputs"), py::arg("anomalies"), py::arg("signers"), py::arg("verify"));
  m.def("scan_buffer", &ScanBufferOf, py::arg("data"), py::arg("anomalies"), py::arg("signers"),
        py::arg("verify"));
  m.def("manifest_file", &ManifestOfFile, py::arg("path"));
  m.def("info_file", &InfoOfFile, py::arg("path"), py::arg("verify"), py::arg("digests"));
  m.def("info_buffer", &InfoOfBuffer, py::arg("data"), py::arg("verify"), py::arg("digests"));
  m.def("manifest_data_file", &ManifestDataOfFile, py::arg("path"));
  m.def("manifest_data_buffer", &ManifestDataOfBuffer, py::arg("data"));
  m.def("manifest_buffer", &ManifestOfBuffer, py::arg("data"));
  m.def("is_zip", &IsZip, py::arg("path"));
  m.def("risk_text", [](uint32_t mask) { return RiskTextOf(mask); }, py::arg("mask"));
  m.def("build_blob", &BuildBlob, py::arg("records"));
  m.def("build_query", &BuildQuery, py::arg("blobs"), py::arg("flag"));
  m.def("parse_reply", &ParseReply, py::arg("blobs"), py::arg("reply"), py::arg("compressed"));
  m.attr("version") = APKINFO_VERSION_TEXT;
}
