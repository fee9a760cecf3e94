/*
 * Wraps the outcome of a scan in Python objects that can be compared, hashed, printed and pickled.
 * MakeResult converts the outcome's texts and freezes it behind a shared const pointer; the
 * properties then build Python values from it whenever they are read, except the signing view,
 * which is built once up front. Unpickling goes back through MakeResult, then adds what travelled
 * as JSON. DefineResultTypes has to run before any of this, since it fills the gJSONLoads that the
 * other paths call. Python objects are made and copied throughout, so the GIL must be held.
 */
#include "python/src/PyResult.h"

#include <stdint.h>

#include <utility>

#include "api/ResultJSON.h"
#include "signing/SigningJSON.h"

namespace apkinfo {

namespace {

// Serves both hashing and pickling. The order is fixed by the unpickler, which reads the fields
// back as t[0] to t[3], and the fields are the four that __eq__ compares, so equal records hash
// alike.
py::tuple RecordTuple(const APKInfo& r) {
  return py::make_tuple(r.key, r.packageName, r.versionCode, r.certDigest);
}

// The package name and version go through Python's own repr, which picks the quotes and escapes
// what needs it; the key and digest are put between plain quotes as they stand.
std::string RecordRepr(const APKInfo& r) {
  return "Record(key='" + r.key + "', package_name=" + py::repr(py::str(r.packageName)).cast<std::string>() +
         ", version_code=" + py::repr(py::str(r.versionCode)).cast<std::string>() + ", cert_digest='" +
         r.certDigest + "')";
}

// The status a pickled result carries, back to the enumeration.
ScanStatus StatusFromInt(int value) {
  // Casting an int outside the enumeration would give a status no switch expects, so it raises
  // ValueError instead. The check relies on kOk and kCannotRead being the two ends of the range: a
  // status numbered beyond them would pickle but not load.
  if (value < static_cast<int>(ScanStatus::kOk) || value > static_cast<int>(ScanStatus::kCannotRead))
    throw py::value_error("not a result's status: " + std::to_string(value));
  return static_cast<ScanStatus>(value);
}

// json.loads, taken when the module is made (and kept for the process).
py::handle gJSONLoads;

std::string ResultJSONOf(const PyResult& r) {
  // The saved text wins because a restored outcome lacks the signing view and the package's
  // identity; rebuilding the JSON from it would lose them.
  if (!r.savedJSON.empty()) return r.savedJSON;
  // A null path marks a scan of memory; a file's path is passed even when it is empty.
  return ResultJSON(r.fromFile ? &r.pathBytes : nullptr, *r.outcome, FailureText(*r.outcome));
}

}  // namespace

PyResult MakeResult(ScanOutcome outcome, bool fromFile, std::string pathBytes, py::object original) {
  // Has to come before the next step, after which the outcome is const and can no longer be
  // converted.
  ConvertToUTF8(outcome);
  PyResult r;
  // Copies of a PyResult share this one outcome, so copying does not duplicate the records.
  r.outcome = std::make_shared<const ScanOutcome>(std::move(outcome));
  r.fromFile = fromFile;
  r.pathBytes = std::move(pathBytes);
  // For a scan of memory, original is dropped whatever it holds, and path reads as None.
  r.path = fromFile ? std::move(original) : py::none();
  r.signers = py::none();
  // Dumped on one line and parsed back, which gives plain Python dicts and lists. The replace
  // handler turns bytes that are not valid UTF-8 into U+FFFD; the default one would throw and lose
  // the whole result.
  if (r.outcome->signers)
    r.signers = gJSONLoads(SigningJSON(*r.outcome->signers)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return r;
}

void DefineResultTypes(py::module_& m) {
  // release() gives up ownership without dropping the reference, so no destructor touches a Python
  // object after the interpreter has shut down.
  gJSONLoads = py::object(py::module_::import("json").attr("loads")).release();
  py::class_<APKInfo>(m, "Record", "One record of a scan: one per signature file that yields a certificate digest.")
      .def(py::init([](std::string key, std::string packageName, std::string versionCode, std::string certDigest) {
             // Filled by position, so the arguments must follow the order of APKInfo's fields. The
             // key is taken as given, not worked out from the other three.
             return APKInfo{std::move(key), std::move(packageName), std::move(versionCode), std::move(certDigest)};
           }),
           py::arg("key"), py::arg("package_name"), py::arg("version_code"), py::arg("cert_digest"))
      .def_readonly("key", &APKInfo::key, "32 hexadecimal digits: MD5 of \"100_<package>_<version>_<certDigest>\".")
      .def_readonly("package_name", &APKInfo::packageName, "The manifest's package name.")
      .def_readonly("version_code", &APKInfo::versionCode, "The manifest's version code, as text.")
      .def_readonly("cert_digest", &APKInfo::certDigest, "32 hexadecimal digits: MD5 of the first certificate.")
      .def("to_dict",
           [](const APKInfo& r) {
             // The dict's keys are in camel case, unlike the attributes and constructor arguments,
             // which use underscores.
             py::dict d;
             d["key"] = r.key;
             d["packageName"] = r.packageName;
             d["versionCode"] = r.versionCode;
             d["certDigest"] = r.certDigest;
             return d;
           })
      .def("__eq__",
           [](const APKInfo& a, py::object other) -> py::object {
             // NotImplemented lets Python ask the other operand and then fall back to identity, so
             // comparing with an unrelated type gives False, not an error. It is borrowed because
             // the singleton's reference is not ours to give away.
             if (!py::isinstance<APKInfo>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const APKInfo& b = other.cast<const APKInfo&>();
             return py::bool_(a.key == b.key && a.packageName == b.packageName && a.versionCode == b.versionCode &&
                              a.certDigest == b.certDigest);
           })
      .def("__hash__", [](const APKInfo& r) { return py::hash(RecordTuple(r)); })
      .def("__repr__", &RecordRepr)
      .def(py::pickle([](const APKInfo& r) { return RecordTuple(r); },
                      [](py::tuple t) {
                        return APKInfo{t[0].cast<std::string>(), t[1].cast<std::string>(), t[2].cast<std::string>(),
                                       t[3].cast<std::string>()};
                      }));

  py::class_<Anomaly>(m, "Anomaly", "A malformation the scan met: a stable code, where it was met, a detail.")
      .def_readonly("code", &Anomaly::code)
      .def_readonly("where", &Anomaly::where)
      .def_readonly("detail", &Anomaly::detail)
      .def("to_dict",
           [](const Anomaly& a) {
             py::dict d;
             d["code"] = a.code;
             d["where"] = a.where;
             d["detail"] = a.detail;
             return d;
           })
      .def("__eq__",
           [](const Anomaly& a, py::object other) -> py::object {
             if (!py::isinstance<Anomaly>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const Anomaly& b = other.cast<const Anomaly&>();
             // These are the fields __hash__ uses too; a field added to one must be added to the
             // other.
             return py::bool_(a.code == b.code && a.where == b.where && a.detail == b.detail);
           })
      .def("__hash__", [](const Anomaly& a) { return py::hash(py::make_tuple(a.code, a.where, a.detail)); })
      .def("__repr__",
           [](const Anomaly& a) {
             return "Anomaly(code='" + a.code + "', where=" + py::repr(py::str(a.where)).cast<std::string>() +
                    ", detail=" + py::repr(py::str(a.detail)).cast<std::string>() + ")";
           })
      .def(py::pickle([](const Anomaly& a) { return py::make_tuple(a.code, a.where, a.detail); },
                      [](py::tuple t) {
                        return Anomaly{t[0].cast<std::string>(), t[1].cast<std::string>(), t[2].cast<std::string>()};
                      }));

  py::class_<PyResult>(m, "Result", "The outcome of one scan; immutable, safe to share between threads, picklable.")
      .def_property_readonly(
          "ok", [](const PyResult& r) { return r.outcome->ok; },
          "True when the scan gave at least one record (when the module's ParseFile answers true).")
      .def_property_readonly("error",
                             [](const PyResult& r) -> py::object {
                               if (r.outcome->ok) return py::none();
                               return py::str(FailureText(*r.outcome));
                             },
                             "Why the scan failed (\"not a zip archive\", ...); None when ok.")
      .def_property_readonly(
          "path", [](const PyResult& r) { return r.path; }, "The path as it was given; None for a scan of bytes.")
      .def_property_readonly("records",
                             [](const PyResult& r) {
                               // A list made with a size starts with empty slots, so each must be
                               // filled before Python sees it. Every read builds a new list of
                               // copies: changing it leaves the result as it was.
                               py::list list(r.outcome->records.size());
                               for (size_t i = 0; i < r.outcome->records.size(); ++i)
                                 list[i] = py::cast(r.outcome->records[i]);
                               return list;
                             },
                             "The records in the archive's item order; empty when the scan failed.")
      .def_property_readonly("anomalies",
                             [](const PyResult& r) {
                               py::list list(r.outcome->anomalies.size());
                               for (size_t i = 0; i < r.outcome->anomalies.size(); ++i)
                                 list[i] = py::cast(r.outcome->anomalies[i]);
                               return list;
                             },
                             "The malformations met; empty when scanned with anomalies=False.")
      .def_property_readonly(
          "signers", [](const PyResult& r) { return r.signers; },
          "The signing view (schemes, signers, certificates, Android's verdict) as `apkinfo scan --signers` "
          "gives it, a dict; None unless scanned with signers=True.")
      .def("to_json", &ResultJSONOf, "The JSON line `apkinfo scan --json` prints for this input, without its end.")
      .def("to_dict",
           [](const PyResult& r) { return gJSONLoads(ResultJSONOf(r)); },
           "The JSON object of `apkinfo scan --json` for this input, as a dict; path is None for bytes.")
      .def("__repr__",
           [](const PyResult& r) {
             // Gives for example <Result 'a.apk' ok, 2 records, 1 anomaly>, or <Result None
             // failed: not a zip archive> for bytes; a count of zero anomalies is left out.
             std::string text = "<Result " + py::repr(r.path).cast<std::string>();
             if (r.outcome->ok) {
               size_t n = r.outcome->records.size();
               text += " ok, " + std::to_string(n) + (n == 1 ? " record" : " records");
             } else {
               text += std::string(" failed: ") + FailureText(*r.outcome);
             }
             size_t a = r.outcome->anomalies.size();
             if (a != 0) text += ", " + std::to_string(a) + (a == 1 ? " anomaly" : " anomalies");
             return text + ">";
           })
      .def(py::pickle(
          [](const PyResult& r) {
            py::list records, anomalies;
            for (const APKInfo& x : r.outcome->records) records.append(x);
            for (const Anomaly& x : r.outcome->anomalies) anomalies.append(x);
            // The signing view and the package's identity have no Python
            // form but their JSON, which travels whole with them.
            const bool whole = !r.signers.is_none() || r.outcome->apk || !r.savedJSON.empty();
            // A result with none of the three carries None here and rebuilds its JSON from the
            // restored fields. Testing savedJSON keeps the text through a second round of
            // pickling.
            py::object json = whole ? py::object(py::str(ResultJSONOf(r))) : py::object(py::none());
            // The order is the one the loader below reads by index. pathBytes travels as bytes
            // because a file name need not be valid UTF-8, which a str would require.
            return py::make_tuple(r.fromFile, py::bytes(r.pathBytes), r.path, r.outcome->ok,
                                  static_cast<int>(r.outcome->status), records, anomalies, json);
          },
          [](py::tuple t) {
            // Checked before any index is read; a field added to the tuple must change this count
            // as well.
            if (t.size() != 8) throw py::value_error("not a pickled Result");
            ScanOutcome outcome;
            outcome.ok = t[3].cast<bool>();
            outcome.status = StatusFromInt(t[4].cast<int>());
            for (py::handle x : t[5]) outcome.records.push_back(x.cast<APKInfo>());
            for (py::handle x : t[6]) outcome.anomalies.push_back(x.cast<Anomaly>());
            // The restored outcome has no signers of its own, so MakeResult leaves the view as
            // None until the saved JSON supplies it.
            PyResult r = MakeResult(std::move(outcome), t[0].cast<bool>(), t[1].cast<std::string>(),
                                    py::reinterpret_borrow<py::object>(t[2]));
            if (!t[7].is_none()) {
              // Kept word for word, so to_json gives the same text after loading as before
              // pickling.
              r.savedJSON = t[7].cast<std::string>();
              py::dict saved = gJSONLoads(r.savedJSON);
              // The JSON may have travelled only for the package's identity; without this key the
              // view stays None.
              if (saved.contains("signers")) r.signers = saved["signers"];
            }
            return r;
          }));
}

}  // namespace apkinfo

