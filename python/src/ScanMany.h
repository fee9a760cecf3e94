// apkinfo._native.ScanMany: the iterator under apkinfo.scan_many. Native
// threads scan a bounded window of the paths ahead of the consumer without
// the GIL; results come out in input order.
#ifndef APKINFO_PYTHON_SCANMANY_H
#define APKINFO_PYTHON_SCANMANY_H

#include <pybind11/pybind11.h>

namespace apkinfo {

// Defines ScanMany in module m.
void DefineScanMany(pybind11::module_& m);

}  // namespace apkinfo

#endif
