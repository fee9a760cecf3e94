// apkinfo manifest and apkinfo iszip.
#include <string>
#include <vector>

#include "api/ManifestText.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Module.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

int RunManifest(const std::string& apk) {
  // Written out piece by piece as it is converted: the text is held once.
  std::string error = NotRegularFile(apk);
  if (!error.empty() || !ManifestTextOfFile(apk, [](const std::string& piece) { Out(piece); }, error)) {
    ErrorLine(apk + ": " + (error == "cannot open" ? CannotOpenReason(apk) : error));
    return kExitFailed;
  }
  Out("\n");
  return FinishOut() ? kExitOk : kExitFailed;
}

int RunIsZip(const std::vector<std::string>& files) {
  IAPKParser* parser = Parser();
  if (parser == nullptr) return kExitFailed;
  bool all = true;
  for (const std::string& file : files) {
    std::string error;
    bool openable = CanOpen(file, error);
    Wide wide = WideFromPath(file);
    bool zip = openable && !wide.empty() && parser->IsZipFile(wide.c_str());
    if (!openable) ErrorLine(file + ": " + error);
    Out(PrintablePath(file) + (zip ? ": zip\n" : ": not zip\n"));
    if (!zip) all = false;
  }
  return FinishOut() && all ? kExitOk : kExitFailed;
}

}  // namespace apkinfo

