// The shared object is the internal library linked whole: CreateParser lives
// in parser/CreateParser.cpp and, on Linux, the C API in api/CApi.cpp; the
// version script (apkinfo.map) or the .def file makes them the only exports.
// This unit is the shared object's own source, which the build needs to name;
// it adds nothing to the module.
