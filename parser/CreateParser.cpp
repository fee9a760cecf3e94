// The module's one export.
#include <memory>

#include "cloud/RiskTable.h"
#include "fileaccess/CVUMOHelper.h"
#include "parser/APKInfoParser.h"
#include "parser/ModuleInstance.h"

#ifdef _WIN32
#define APKINFO_EXPORT  // exported by parser/module/apkinfo.def
#else
#define APKINFO_EXPORT __attribute__((visibility("default")))
#endif

namespace apkinfo {

HINSTANCE gModuleInstance = nullptr;

namespace {

struct ParserDestroyer {
  void operator()(APKInfoParser* parser) const { DestroyParser(parser); }
};

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

extern "C" APKINFO_EXPORT int32_t APKINFO_CALL CreateParser(IAPKParser** out) {
  // Nowhere to put a parser: fail instead of writing through null. The
  // binding attempt is still this call's, as for any first call.
  if (out == nullptr) {
    BindEngineOnce();
    return E_FAIL;
  }
  std::unique_ptr<APKInfoParser, ParserDestroyer> parser(new APKInfoParser());
  // Every call comes here; only the first in the process tries the engine,
  // and a parser is made whether or not it binds.
  BindEngineOnce();
  if (!LoadRiskTable(parser->Risks(), gModuleInstance)) return E_FAIL;
  *out = parser.release();
  return S_OK;
}
