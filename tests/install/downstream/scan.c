/* A C program built against the installed module: scans the APK named by
   its argument through the C API and prints its records. */
#include <stdio.h>

#include <apkinfo/apkinfo.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  apkinfo_result* r = apkinfo_scan_file(argv[1], 0);
  if (r == NULL) {
    perror("apkinfo_scan_file");
    return 1;
  }
  if (!apkinfo_result_ok(r)) {
    printf("failed: %s\n", apkinfo_result_error(r));
    apkinfo_result_free(r);
    return 1;
  }
  for (size_t i = 0; i < apkinfo_record_count(r); ++i)
    printf("%s %s %s %s\n", apkinfo_record_key(r, i), apkinfo_record_package_name(r, i),
           apkinfo_record_version_code(r, i), apkinfo_record_cert_digest(r, i));
  apkinfo_result_free(r);
  return 0;
}
