/* A host written in plain C, as a foreign host is: it loads the module with
 * dlopen, finds CreateParser with dlsym and calls the parser's operations by
 * their slot index in the operation table, knowing nothing of C++.
 *
 *   test_module_foreign_host MODULE SCRATCH_DIR
 */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "apkinfo/IAPKParser.h"

typedef void (*Slot)(void);
typedef int32_t(APKINFO_CALL* CreateParserFn)(void**);
typedef int32_t(APKINFO_CALL* GetVersionFn)(void*);
typedef void(APKINFO_CALL* ReleaseFn)(void*);
typedef bool(APKINFO_CALL* IsZipFileFn)(void*, const APKINFO_WCHAR*);
typedef bool(APKINFO_CALL* ReservedFn)(void*, uint32_t, uint32_t);
typedef bool(APKINFO_CALL* ParseFileFn)(void*, const APKINFO_WCHAR*, void**);
typedef bool(APKINFO_CALL* ParseBufferFn)(void*, const uint8_t*, uint32_t, void**);
typedef bool(APKINFO_CALL* GetRiskDescriptionFn)(void*, uint32_t, APKINFO_WCHAR*, uint32_t);

enum {
  kGetVersion = 0,
  kRelease = 1,
  kIsZipFile = 2,
  kReserved = 3,
  kParseFile = 4,
  kParseBuffer = 5,
  kGetRiskDescription = 8
};

static int failures = 0;

#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                                \
    }                                                                            \
  } while (0)

static Slot SlotOf(void* parser, int index) { return (*(Slot**)parser)[index]; }

/* An ASCII path as UTF-16. */
static void Widen(const char* in, APKINFO_WCHAR* out, size_t cap) {
  size_t i = 0;
  for (; in[i] != '\0' && i + 1 < cap; ++i) out[i] = (APKINFO_WCHAR)(unsigned char)in[i];
  out[i] = 0;
}

static bool WriteBytes(const char* path, const void* bytes, size_t n) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return false;
  bool ok = fwrite(bytes, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

static bool IsZip(void* parser, const char* path) {
  APKINFO_WCHAR wide[1024];
  Widen(path, wide, sizeof wide / sizeof wide[0]);
  return ((IsZipFileFn)SlotOf(parser, kIsZipFile))(parser, wide);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s MODULE SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  CreateParserFn create;
  *(void**)&create = dlsym(module, "CreateParser");
  if (create == NULL) {
    fprintf(stderr, "no CreateParser\n");
    return 2;
  }

  void* parser = NULL;
  CHECK(create(&parser) == 0);
  CHECK(parser != NULL);
  if (parser == NULL) return 1;

  CHECK(((GetVersionFn)SlotOf(parser, kGetVersion))(parser) == 1);
  CHECK(((GetVersionFn)SlotOf(parser, kGetVersion))(parser) == 1);

  ReservedFn reserved = (ReservedFn)SlotOf(parser, kReserved);
  CHECK(!reserved(parser, 0, 0));
  CHECK(!reserved(parser, 0xFFFFFFFFu, 1));

  char zip[512], plain[512], missing[512];
  mkdir(argv[2], 0755);
  snprintf(zip, sizeof zip, "%s/local-header.zip", argv[2]);
  snprintf(plain, sizeof plain, "%s/end-record.zip", argv[2]);
  snprintf(missing, sizeof missing, "%s/does-not-exist.zip", argv[2]);
  remove(missing);
  static const unsigned char kLocalHeader[] = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00};
  static const unsigned char kEndRecord[] = {0x50, 0x4B, 0x05, 0x06, 0x00, 0x00};
  if (!WriteBytes(zip, kLocalHeader, sizeof kLocalHeader) ||
      !WriteBytes(plain, kEndRecord, sizeof kEndRecord)) {
    fprintf(stderr, "cannot write into %s\n", argv[2]);
    return 2;
  }
  CHECK(IsZip(parser, zip));
  CHECK(!IsZip(parser, plain));
  CHECK(!IsZip(parser, missing));

  /* No path and no data answer false and leave the blob alone, as IsZipFile
   * does for no path; a FIFO answers at once, with no writer ever coming. */
  ParseFileFn parseFile = (ParseFileFn)SlotOf(parser, kParseFile);
  ParseBufferFn parseBuffer = (ParseBufferFn)SlotOf(parser, kParseBuffer);
  void* blob = NULL;
  CHECK(!parseFile(parser, NULL, &blob));
  CHECK(!parseBuffer(parser, NULL, 4096, &blob));
  CHECK(!parseBuffer(parser, NULL, 0, &blob));
  CHECK(blob == NULL);
  CHECK(!((IsZipFileFn)SlotOf(parser, kIsZipFile))(parser, NULL));
  char fifo[512];
  snprintf(fifo, sizeof fifo, "%s/pipe.apk", argv[2]);
  remove(fifo);
  if (mkfifo(fifo, 0644) == 0) {
    APKINFO_WCHAR wide[1024];
    Widen(fifo, wide, sizeof wide / sizeof wide[0]);
    CHECK(!parseFile(parser, wide, &blob));
    CHECK(blob == NULL);
    CHECK(!IsZip(parser, fifo));
    remove(fifo);
  }

  /* Bits 0 and 2: "自动添加书签;恶意插件;", 12 units. */
  static const APKINFO_WCHAR kBits0And2[] = {0x81EA, 0x52A8, 0x6DFB, 0x52A0, 0x4E66, 0x7B7E, 0x003B,
                                             0x6076, 0x610F, 0x63D2, 0x4EF6, 0x003B, 0x0000};
  GetRiskDescriptionFn describe = (GetRiskDescriptionFn)SlotOf(parser, kGetRiskDescription);
  APKINFO_WCHAR text[64];
  for (size_t i = 0; i < 64; ++i) text[i] = 0xAAAA;
  CHECK(describe(parser, 0x5, text, 64));
  CHECK(memcmp(text, kBits0And2, sizeof kBits0And2) == 0);
  CHECK(text[13] == 0xAAAA); /* nothing written past the NUL */
  CHECK(describe(parser, 0x5, text, 8));
  CHECK(memcmp(text, kBits0And2, 7 * sizeof(APKINFO_WCHAR)) == 0 && text[7] == 0);

  /* Release on a null object does nothing; then the real release. */
  ReleaseFn release = (ReleaseFn)SlotOf(parser, kRelease);
  release(NULL);
  release(parser);

  CHECK(dlclose(module) == 0);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("foreign host: all checks passed\n");
  return 0;
}
