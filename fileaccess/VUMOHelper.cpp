// Placeholder binding: never binds. Replaced by the engine binding.
#include "fileaccess/VUMOHelper.h"

CVUMOHelper& CVUMOHelper::Instance() {
  static CVUMOHelper* helper = new CVUMOHelper();
  return *helper;
}

FARPROC CVUMOHelper::EntryAt(unsigned i) const {
  if (bound_ == 0 || i >= kEngineTableSize) return nullptr;
  return engineTable_[i];
}

BOOL CVUMOHelper::Bind(LPCWSTR) { return FALSE; }

CVUMOHelper::~CVUMOHelper() {}

void BindEngineOnce() {}
