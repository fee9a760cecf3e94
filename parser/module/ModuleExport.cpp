// The module's one export lives in the internal library (parser/); this unit
// only gives the shared object something of its own to build from.
