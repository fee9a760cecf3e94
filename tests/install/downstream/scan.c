/* A C program built against the installed module: makes a parser, scans the
   APK named by its argument through slot 4 (ParseFile) and prints whether a
   blob came back. */
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include <apkinfo/IAPKParser.h>

typedef int32_t (*GetVersionFn)(void* self);
typedef void (*ReleaseFn)(void* self);
typedef bool (*ParseFileFn)(void* self, const APKINFO_WCHAR* path, APKInfoBlob** out);
typedef void (*FreeBlobFn)(void* self, APKInfoBlob* blob);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* parser = NULL;
  if (CreateParser(&parser) != 0) return 1;
  void** table = *(void***)parser;
  APKINFO_WCHAR path[4096];
  size_t n = strlen(argv[1]);
  if (n >= sizeof path / sizeof path[0]) return 2;
  for (size_t i = 0; i <= n; ++i) path[i] = (unsigned char)argv[1][i]; /* an ASCII path */
  APKInfoBlob* blob = NULL;
  bool ok = ((ParseFileFn)table[4])(parser, path, &blob);
  printf("version %d, scan %s\n", (int)((GetVersionFn)table[0])(parser), ok && blob ? "ok" : "failed");
  if (blob) ((FreeBlobFn)table[9])(parser, blob);
  ((ReleaseFn)table[1])(parser);
  return ok ? 0 : 1;
}
