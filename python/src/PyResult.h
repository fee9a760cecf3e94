// The Python face of one scan: Result, Record and Anomaly of apkinfo._native.
// A Result is immutable once made, so any number of threads may read it.
#ifndef APKINFO_PYTHON_PYRESULT_H
#define APKINFO_PYTHON_PYRESULT_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "api/ScanOutcome.h"

namespace apkinfo {

namespace py = pybind11;

struct PyResult {
  // The outcome with every text in UTF-8 (ConvertToUTF8).
  std::shared_ptr<const ScanOutcome> outcome;
  bool fromFile = false;
  std::string pathBytes;  // the file name's bytes, for the JSON object
  py::object path;        // the path as the caller gave it, or None
  py::object signers;     // the signing view as a dict, or None when not asked for
  // The JSON object of a result restored from a pickle whose signing view
  // travelled as JSON; empty otherwise.
  std::string savedJSON;
};

// A result of a scan of the file pathBytes (original: what the caller gave),
// or, with fromFile false, of memory. Takes the outcome and converts it.
PyResult MakeResult(ScanOutcome outcome, bool fromFile, std::string pathBytes, py::object original);

// Defines Result, Record and Anomaly in module m.
void DefineResultTypes(py::module_& m);

}  // namespace apkinfo

#endif
