/* The C API as an embedder uses it: a plain C program that includes only
 * apkinfo.h and links libapkinfo.so.
 *
 *   test_capi check FIXTURES_DIR     the API on the real fixtures
 *   test_capi threads FIXTURES_DIR   many threads scanning and sharing results
 *   test_capi crypto FIXTURES_DIR    libcrypto stays unloaded until a scan asks for signers
 *   test_capi json[-signers|-verify] PATH...
 *                                    apkinfo_result_json of each path, a line each,
 *                                    with the signing view, verified or not
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apkinfo/apkinfo.h"

static int failures = 0;

#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                                \
    }                                                                            \
  } while (0)

#define CHECK_STR(got, want)                                                                      \
  do {                                                                                            \
    const char* got_ = (got);                                                                     \
    const char* want_ = (want);                                                                   \
    if (got_ == NULL || strcmp(got_, want_) != 0) {                                               \
      fprintf(stderr, "%s:%d: %s is \"%s\", not \"%s\"\n", __FILE__, __LINE__, #got,             \
              got_ == NULL ? "(null)" : got_, want_);                                             \
      ++failures;                                                                                 \
    }                                                                                             \
  } while (0)

static const char* fixtures = NULL;

static char* FixturePath(const char* name) {
  size_t n = strlen(fixtures) + strlen(name) + 2;
  char* path = malloc(n);
  snprintf(path, n, "%s/%s", fixtures, name);
  return path;
}

/* The whole file, malloc'ed; *size set. NULL when it cannot be read. */
static unsigned char* ReadAll(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t cap = 1 << 16, n = 0;
  unsigned char* bytes = malloc(cap);
  size_t got;
  while ((got = fread(bytes + n, 1, cap - n, f)) > 0) {
    n += got;
    if (n == cap) bytes = realloc(bytes, cap *= 2);
  }
  fclose(f);
  *size = n;
  return bytes;
}

static apkinfo_result* ScanFixture(const char* name, unsigned flags) {
  char* path = FixturePath(name);
  apkinfo_result* r = apkinfo_scan_file(path, flags);
  free(path);
  return r;
}

struct ExpectedRecord {
  const char* key;
  const char* packageName;
  const char* versionCode;
  const char* certDigest;
};

/* The records, by file and from memory, with and without the anomaly report. */
static void CheckRecords(const char* name, const struct ExpectedRecord* want, size_t count) {
  char* path = FixturePath(name);
  size_t size = 0;
  unsigned char* bytes = ReadAll(path, &size);
  CHECK(bytes != NULL);
  for (int form = 0; form < 4; ++form) {
    unsigned flags = (form & 1) ? APKINFO_SCAN_ANOMALIES : 0;
    apkinfo_result* r = form < 2 ? apkinfo_scan_file(path, flags) : apkinfo_scan_buffer(bytes, size, flags);
    CHECK(r != NULL);
    if (r == NULL) continue;
    CHECK(apkinfo_result_ok(r) == 1);
    CHECK(apkinfo_result_status(r) == APKINFO_OK);
    CHECK(apkinfo_result_error(r) == NULL);
    CHECK(apkinfo_record_count(r) == count);
    for (size_t i = 0; i < count; ++i) {
      CHECK_STR(apkinfo_record_key(r, i), want[i].key);
      CHECK_STR(apkinfo_record_package_name(r, i), want[i].packageName);
      CHECK_STR(apkinfo_record_version_code(r, i), want[i].versionCode);
      CHECK_STR(apkinfo_record_cert_digest(r, i), want[i].certDigest);
    }
    CHECK(apkinfo_record_key(r, count) == NULL);
    CHECK(apkinfo_record_cert_digest(r, (size_t)-1) == NULL);
    if (form < 2) {
      CHECK_STR(apkinfo_result_path(r), path);
    } else {
      CHECK(apkinfo_result_path(r) == NULL);
    }
    apkinfo_result_free(r);
  }
  free(bytes);
  free(path);
}

/* Whether libcrypto is mapped into this process. */
static int CryptoLoaded(void) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  if (maps == NULL) return -1;
  while (!found && fgets(line, sizeof line, maps) != NULL) found = strstr(line, "/libcrypto.so") != NULL;
  fclose(maps);
  return found;
}

/* Run alone, in a process of its own: a scan loads no cryptography, the
 * first scan with signers loads it, and reports them. */
static void CheckCryptoOnFirstUse(void) {
  apkinfo_result* r;
  CHECK(CryptoLoaded() == 0);
  r = ScanFixture("real/sample.apk", APKINFO_SCAN_ANOMALIES);
  CHECK(r != NULL && apkinfo_result_ok(r) && strstr(apkinfo_result_json(r), "\"signers\"") == NULL);
  apkinfo_result_free(r);
  CHECK(CryptoLoaded() == 0);
  r = ScanFixture("real/sample.apk", APKINFO_SCAN_SIGNERS);
  CHECK(r != NULL && apkinfo_result_ok(r) && strstr(apkinfo_result_json(r), "\"verdict\"") != NULL);
  apkinfo_result_free(r);
  CHECK(CryptoLoaded() == 1);
}

static void CheckVersion(void) { CHECK_STR(apkinfo_version(), APKINFO_EXPECTED_VERSION); }

static void CheckFixtureRecords(void) {
  static const struct ExpectedRecord sample[] = {{"aa4144cfe047e240ee7fd13d17d156dc", "com.example.sample", "12",
                                                  "7f2790749477824df161683d43ce4b74"}};
  static const struct ExpectedRecord twoSigners[] = {
      {"8fede579f5d6adecc8b171735ac1794b", "com.example.twosigners", "7", "5622f61a77944e4bd9b210db2a940eff"},
      {"6377d41dc31a5b40118b0add01a4091f", "com.example.twosigners", "7", "7f2790749477824df161683d43ce4b74"}};
  static const struct ExpectedRecord nonascii[] = {{"5c06be01c747761dfd41946a1cda8e78",
                                                    "com.ex\xc3\xa4mple.\xe5\xba\x94\xe7\x94\xa8", "9",
                                                    "7f2790749477824df161683d43ce4b74"}};
  CheckRecords("real/sample.apk", sample, 1);
  CheckRecords("real/two-signers.apk", twoSigners, 2);
  CheckRecords("real/nonascii.apk", nonascii, 1);
}

/* Each anomaly's parts, and none without the flag. */
static void CheckAnomalies(void) {
  apkinfo_result* r = ScanFixture("real/chain.apk", APKINFO_SCAN_ANOMALIES);
  CHECK(r != NULL && apkinfo_result_ok(r));
  CHECK(apkinfo_anomaly_count(r) == 2);
  CHECK_STR(apkinfo_anomaly_code(r, 0), "cert.multiple-certificates");
  CHECK_STR(apkinfo_anomaly_where(r, 0), "item 2 'META-INF/CHAINED.RSA', offset 0x38");
  CHECK_STR(apkinfo_anomaly_detail(r, 0), "2 certificates; the first is digested");
  CHECK_STR(apkinfo_anomaly_code(r, 1), "cert.signer-not-first-certificate");
  CHECK(apkinfo_anomaly_code(r, 2) == NULL);
  CHECK(apkinfo_anomaly_where(r, 2) == NULL);
  CHECK(apkinfo_anomaly_detail(r, 2) == NULL);
  apkinfo_result_free(r);

  r = ScanFixture("real/chain.apk", 0);
  CHECK(r != NULL && apkinfo_result_ok(r));
  CHECK(apkinfo_anomaly_count(r) == 0);
  CHECK(apkinfo_anomaly_code(r, 0) == NULL);
  apkinfo_result_free(r);

  /* A failed scan keeps its report. */
  r = ScanFixture("real/ec.apk", APKINFO_SCAN_ANOMALIES);
  CHECK(r != NULL && !apkinfo_result_ok(r));
  CHECK(apkinfo_anomaly_count(r) == 1);
  CHECK_STR(apkinfo_anomaly_code(r, 0), "apk.unread-signature-file");
  apkinfo_result_free(r);
}

/* Inputs that fail: the status, its text, no records. */
static void CheckFailures(void) {
  static const struct {
    const char* name;
    apkinfo_status status;
    const char* error;
  } cases[] = {
      {"real/ec.apk", APKINFO_NO_SIGNATURE, "no signature file"},       /* only an .EC block */
      {"real/unsigned.apk", APKINFO_NO_SIGNATURE, "no signature file"}, /* no META-INF at all */
      {"cert/leaf.der", APKINFO_NOT_ZIP, "not a zip archive"},          /* a certificate, no archive */
      {"real/no-such.apk", APKINFO_CANNOT_OPEN, "cannot open"},         /* missing file */
      {"real", APKINFO_CANNOT_OPEN, "cannot open"},                     /* a directory */
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    apkinfo_result* r = ScanFixture(cases[i].name, APKINFO_SCAN_ANOMALIES);
    CHECK(r != NULL);
    if (r == NULL) continue;
    CHECK(apkinfo_result_ok(r) == 0);
    if (apkinfo_result_status(r) != cases[i].status)
      fprintf(stderr, "%s: status %d, not %d\n", cases[i].name, (int)apkinfo_result_status(r), (int)cases[i].status);
    CHECK(apkinfo_result_status(r) == cases[i].status);
    CHECK_STR(apkinfo_result_error(r), cases[i].error);
    CHECK(apkinfo_record_count(r) == 0);
    CHECK(apkinfo_record_key(r, 0) == NULL);
    apkinfo_result_free(r);
  }

  /* A character device is refused unread, and never blocks or ends. */
  apkinfo_result* device = apkinfo_scan_file("/dev/zero", APKINFO_SCAN_ANOMALIES);
  CHECK(device != NULL && !apkinfo_result_ok(device) &&
        apkinfo_result_status(device) == APKINFO_NOT_REGULAR_FILE);
  if (device != NULL) CHECK_STR(apkinfo_result_error(device), "not a regular file");
  apkinfo_result_free(device);

  /* Memory that is no archive, and an empty buffer. */
  static const unsigned char junk[] = "PK\x03\x04 not really";
  apkinfo_result* r = apkinfo_scan_buffer(junk, sizeof junk, 0);
  CHECK(r != NULL && !apkinfo_result_ok(r) && apkinfo_result_status(r) == APKINFO_NOT_ZIP);
  apkinfo_result_free(r);
  r = apkinfo_scan_buffer(NULL, 0, APKINFO_SCAN_ANOMALIES);
  CHECK(r != NULL && !apkinfo_result_ok(r) && apkinfo_result_status(r) == APKINFO_NOT_ZIP);
  apkinfo_result_free(r);
}

/* Arguments the API refuses, and reads of a NULL result. */
static void CheckMisuse(void) {
  errno = 0;
  CHECK(apkinfo_scan_file(NULL, 0) == NULL && errno == EINVAL);
  errno = 0;
  CHECK(apkinfo_scan_buffer(NULL, 10, 0) == NULL && errno == EINVAL);
  errno = 0;
  CHECK(ScanFixture("real/sample.apk", 0x80u) == NULL && errno == EINVAL);
  errno = 0;
  CHECK(ScanFixture("real/sample.apk", APKINFO_SCAN_VERIFY) == NULL && errno == EINVAL);
  CHECK(apkinfo_result_ok(NULL) == 0);
  CHECK(apkinfo_result_error(NULL) == NULL);
  CHECK(apkinfo_result_path(NULL) == NULL);
  CHECK(apkinfo_record_count(NULL) == 0);
  CHECK(apkinfo_record_key(NULL, 0) == NULL);
  CHECK(apkinfo_anomaly_count(NULL) == 0);
  CHECK(apkinfo_anomaly_code(NULL, 0) == NULL);
  CHECK(apkinfo_result_json(NULL) == NULL);
  apkinfo_result_free(NULL);
}

/* The JSON of a buffer scan: the file's object with a null path. */
static void CheckBufferJSON(void) {
  char* path = FixturePath("real/sample.apk");
  size_t size = 0;
  unsigned char* bytes = ReadAll(path, &size);
  apkinfo_result* r = apkinfo_scan_buffer(bytes, size, APKINFO_SCAN_ANOMALIES);
  CHECK_STR(apkinfo_result_json(r),
            "{\"format\":1,\"path\":null,\"ok\":true,\"apk\":{\"package\":\"com.example.sample\",\"versionCode\":12,"
            "\"versionName\":\"1.0\",\"minSdkVersion\":21,\"targetSdkVersion\":30},"
            "\"records\":[{\"key\":\"aa4144cfe047e240ee7fd13d17d156dc\","
            "\"packageName\":\"com.example.sample\",\"versionCode\":\"12\","
            "\"certDigest\":\"7f2790749477824df161683d43ce4b74\"}],\"anomalies\":[]}");
  /* The same text each time it is asked for. */
  CHECK(apkinfo_result_json(r) == apkinfo_result_json(r));
  apkinfo_result_free(r);

  /* The signing view of memory is the file's. */
  r = apkinfo_scan_buffer(bytes, size, APKINFO_SCAN_ANOMALIES | APKINFO_SCAN_SIGNERS | APKINFO_SCAN_VERIFY);
  apkinfo_result* f = apkinfo_scan_file(path, APKINFO_SCAN_ANOMALIES | APKINFO_SCAN_SIGNERS | APKINFO_SCAN_VERIFY);
  const char* fromMemory = strstr(apkinfo_result_json(r), "\"signers\":");
  const char* fromFile = strstr(apkinfo_result_json(f), "\"signers\":");
  CHECK(fromMemory != NULL && fromFile != NULL && strcmp(fromMemory, fromFile) == 0);
  CHECK(fromFile != NULL && strstr(fromFile, "\"v1\":{\"status\":\"verified\"") != NULL);
  apkinfo_result_free(f);
  apkinfo_result_free(r);
  free(bytes);
  free(path);
}

static const char* const kThreadInputs[] = {"real/sample.apk", "real/two-signers.apk", "real/chain.apk",
                                            "real/ec.apk",     "real/nonascii.apk",    "cert/leaf.der"};
enum { kInputCount = sizeof kThreadInputs / sizeof kThreadInputs[0], kThreads = 8, kRounds = 25 };

static char* expectedJSON[kInputCount];
static unsigned char* inputBytes[kInputCount];
static size_t inputSizes[kInputCount];
static apkinfo_result* shared = NULL;
static const char* sharedJSON[kThreads];

static void* ScanInThread(void* arg) {
  size_t t = (size_t)arg;
  /* Every thread asks for the JSON of one result made elsewhere first. */
  sharedJSON[t] = apkinfo_result_json(shared);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < kInputCount; ++i) {
      size_t k = (i + t) % kInputCount;
      apkinfo_result* r = (round + (int)t) % 2 == 0
                              ? ScanFixture(kThreadInputs[k], APKINFO_SCAN_ANOMALIES)
                              : apkinfo_scan_buffer(inputBytes[k], inputSizes[k], APKINFO_SCAN_ANOMALIES);
      const char* json = apkinfo_result_json(r);
      /* The buffer form has a null path; compare what follows it. */
      const char* tail = json == NULL ? NULL : strstr(json, "\"ok\":");
      const char* wantTail = strstr(expectedJSON[k], "\"ok\":");
      CHECK(tail != NULL && strcmp(tail, wantTail) == 0);
      apkinfo_result_free(r);
    }
  }
  return NULL;
}

static void CheckThreads(void) {
  for (size_t i = 0; i < kInputCount; ++i) {
    apkinfo_result* r = ScanFixture(kThreadInputs[i], APKINFO_SCAN_ANOMALIES);
    expectedJSON[i] = strdup(apkinfo_result_json(r));
    apkinfo_result_free(r);
    char* path = FixturePath(kThreadInputs[i]);
    inputBytes[i] = ReadAll(path, &inputSizes[i]);
    free(path);
  }
  shared = ScanFixture("real/two-signers.apk", APKINFO_SCAN_ANOMALIES);
  pthread_t threads[kThreads];
  for (size_t t = 0; t < kThreads; ++t) CHECK(pthread_create(&threads[t], NULL, ScanInThread, (void*)t) == 0);
  for (size_t t = 0; t < kThreads; ++t) pthread_join(threads[t], NULL);
  for (size_t t = 0; t < kThreads; ++t) CHECK(sharedJSON[t] != NULL && sharedJSON[t] == sharedJSON[0]);
  CHECK(sharedJSON[0] != NULL && strstr(sharedJSON[0], "\"5622f61a77944e4bd9b210db2a940eff\"") != NULL);
  apkinfo_result_free(shared);
  for (size_t i = 0; i < kInputCount; ++i) {
    free(expectedJSON[i]);
    free(inputBytes[i]);
  }
}

/* APKINFO_SCAN_SUMMARY: the package's summary last, as `apkinfo info
 * --json` gives it with a null path: the label resolved from the resource
 * table, the localized ones, the verdict with APKINFO_SCAN_VERIFY. */
static void CheckSummary(void) {
  char* path = FixturePath("summary/labels.apk");
  apkinfo_result* r = apkinfo_scan_file(path, APKINFO_SCAN_SUMMARY);
  const char* json = apkinfo_result_json(r);
  CHECK(json != NULL && strstr(json, ",\"summary\":{\"format\":1,\"path\":null,\"ok\":true,"
                                     "\"package\":\"org.example.labels\",\"versionCode\":314,"
                                     "\"versionName\":\"3.1.4-beta\",") != NULL);
  CHECK(json != NULL && strstr(json, "\"label\":\"Fixture Labels\",\"labels\":{\"de\":\"Beschriftungen\",") != NULL);
  CHECK(json != NULL && strstr(json, "\"verdict\":\"not verified\"") != NULL);
  CHECK(json != NULL && json[strlen(json) - 2] == '}' && json[strlen(json) - 1] == '}');
  apkinfo_result_free(r);
  r = apkinfo_scan_file(path, APKINFO_SCAN_SUMMARY | APKINFO_SCAN_SIGNERS | APKINFO_SCAN_VERIFY);
  json = apkinfo_result_json(r);
  CHECK(json != NULL && strstr(json, "\"signing\":{\"schemes\":[\"v1\",\"v2\"],") != NULL);
  CHECK(json != NULL && strstr(json, "\"verdict\":\"verified\"}") != NULL);
  apkinfo_result_free(r);
  CHECK(apkinfo_scan_file(path, 1u << 4) == NULL && errno == EINVAL);
  free(path);
  /* A container: the base's summary with the package as Android installs
   * it; the set whose config.de another key signed fails, naming it. */
  path = FixturePath("splits/app.apks");
  r = apkinfo_scan_file(path, APKINFO_SCAN_SUMMARY);
  json = apkinfo_result_json(r);
  CHECK(json != NULL && strstr(json, "\"package\":\"com.example.splits\"") != NULL);
  CHECK(json != NULL && strstr(json, "\"splitPackage\":{\"format\":\"apks\",\"metadata\":{\"file\":\"toc.pb\"") != NULL);
  apkinfo_result_free(r);
  free(path);
  path = FixturePath("splits/otherkey.apks");
  r = apkinfo_scan_file(path, APKINFO_SCAN_SUMMARY | APKINFO_SCAN_SIGNERS | APKINFO_SCAN_VERIFY);
  json = apkinfo_result_json(r);
  CHECK(json != NULL && strstr(json, "\"verdict\":\"failed\",\"problems\":[{\"code\":\"split.signers-differ\","
                                     "\"apk\":\"splits/base-de.apk\"") != NULL);
  apkinfo_result_free(r);
  free(path);
}

int main(int argc, char** argv) {
  if (argc >= 2 && strncmp(argv[1], "json", 4) == 0) {
    unsigned flags = APKINFO_SCAN_ANOMALIES;
    if (strcmp(argv[1], "json-signers") == 0) flags |= APKINFO_SCAN_SIGNERS;
    if (strcmp(argv[1], "json-verify") == 0) flags |= APKINFO_SCAN_SIGNERS | APKINFO_SCAN_VERIFY;
    for (int i = 2; i < argc; ++i) {
      apkinfo_result* r = apkinfo_scan_file(argv[i], flags);
      if (r == NULL) return 2;
      printf("%s\n", apkinfo_result_json(r));
      apkinfo_result_free(r);
    }
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: %s check|threads|crypto FIXTURES_DIR | json PATH...\n", argv[0]);
    return 2;
  }
  fixtures = argv[2];
  if (strcmp(argv[1], "check") == 0) {
    CheckVersion();
    CheckFixtureRecords();
    CheckAnomalies();
    CheckFailures();
    CheckMisuse();
    CheckBufferJSON();
    CheckSummary();
  } else if (strcmp(argv[1], "threads") == 0) {
    CheckThreads();
  } else if (strcmp(argv[1], "crypto") == 0) {
    CheckCryptoOnFirstUse();
  } else {
    fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
