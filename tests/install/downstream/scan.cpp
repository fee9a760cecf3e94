// A C++ program built against the installed module: scans the APK named by
// its argument through the C API, holding the result in a unique_ptr, and
// prints its records; the interface of IAPKParser.h compiles beside it.
#include <stdio.h>

#include <memory>

#include <apkinfo/IAPKParser.h>
#include <apkinfo/apkinfo.h>

struct ResultFree {
  void operator()(apkinfo_result* r) const { apkinfo_result_free(r); }
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::unique_ptr<apkinfo_result, ResultFree> r(apkinfo_scan_file(argv[1], 0));
  if (!r || !apkinfo_result_ok(r.get())) {
    printf("failed: %s\n", r ? apkinfo_result_error(r.get()) : "no result");
    return 1;
  }
  for (size_t i = 0; i < apkinfo_record_count(r.get()); ++i)
    printf("%s %s %s %s\n", apkinfo_record_key(r.get(), i), apkinfo_record_package_name(r.get(), i),
           apkinfo_record_version_code(r.get(), i), apkinfo_record_cert_digest(r.get(), i));
  // The host interface is there too: the module's one factory.
  IAPKParser* parser = nullptr;
  if (CreateParser(&parser) != 0 || parser->GetVersion() != 1) return 1;
  parser->Release();
  return 0;
}
