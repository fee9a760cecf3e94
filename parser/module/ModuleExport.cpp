// The shared object is the internal library linked whole: CreateParser lives
// in parser/CreateParser.cpp, and the version script (apkinfo.map) or the
// .def file makes it the only export. This unit is the shared object's own
// source, which the build needs to name; it adds nothing to the module.
