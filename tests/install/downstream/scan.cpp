// A C++ program built against the installed module: scans the APK named by
// its argument through IAPKParser::ParseFile and prints whether a blob came
// back.
#include <stdio.h>

#include <string>

#include <apkinfo/IAPKParser.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  IAPKParser* parser = nullptr;
  if (CreateParser(&parser) != 0) return 1;
  std::basic_string<APKINFO_WCHAR> path(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
  APKInfoBlob* blob = nullptr;
  bool ok = parser->ParseFile(path.c_str(), &blob);
  printf("version %d, scan %s\n", static_cast<int>(parser->GetVersion()), ok && blob ? "ok" : "failed");
  if (blob != nullptr) parser->FreeBlob(blob);
  parser->Release();
  return ok ? 0 : 1;
}
