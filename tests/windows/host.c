/* A foreign host of apkinfo.dll, in plain C as the real host is: it loads
 * the module with LoadLibraryW, finds CreateParser by name and calls the
 * eleven operations by slot index through stdcall pointers with the object
 * first, reading every bool result as one byte. Expected values come from
 * the committed fixtures and from Windows itself (CryptoAPI MD5, the code
 * page calls), never from the module's own code.
 *
 *   host.exe SCENARIO FIXTURES_DIR [ENGINE_DIR [CODE CALLS]]
 *
 * Scenarios (each its own process, since the engine binding is attempted
 * once per process):
 *   slots        no engine: every slot, the real APKs, packets and replies
 *   bound        the recording vumo.dll of ENGINE_DIR loaded first: the
 *                module binds it, reads files through it, and stops and
 *                releases it when the module unloads
 *   bind-fails   a vumo.dll variant whose binding fails: last error CODE,
 *                the engine-control calls CALLS (joined with ',', or - for
 *                none), files read through Win32, the module's reference
 *                released
 *   late-engine  vumo.dll loaded after the first CreateParser: never used
 *   threads      ten threads in the first CreateParser: one binding
 *   codepage     run under a Chinese locale: records in code page 936
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zlib.h>

#include "apkinfo/IAPKParser.h"
#include "check.h"

/* The operation table, by slot. */
enum {
  kGetVersion = 0,
  kRelease = 1,
  kIsZipFile = 2,
  kReserved = 3,
  kParseFile = 4,
  kParseBuffer = 5,
  kBuildCloudQuery = 6,
  kParseCloudReply = 7,
  kGetRiskDescription = 8,
  kFreeBlob = 9,
  kFreeCloudQuery = 10
};

typedef int32_t(__stdcall* CreateParserFn)(void** out);
typedef int32_t(__stdcall* GetVersionFn)(void* self);
typedef void(__stdcall* ReleaseFn)(void* self);
typedef uint8_t(__stdcall* IsZipFileFn)(void* self, const wchar_t* path);
typedef uint8_t(__stdcall* ReservedFn)(void* self, uint32_t a, uint32_t b);
typedef uint8_t(__stdcall* ParseFileFn)(void* self, const wchar_t* path, void** out);
typedef uint8_t(__stdcall* ParseBufferFn)(void* self, const uint8_t* data, uint32_t size, void** out);
typedef uint8_t(__stdcall* BuildCloudQueryFn)(void* self, void* const* blobs, uint32_t count, int32_t flag,
                                              uint32_t unused, CloudPacket* out);
typedef uint8_t(__stdcall* ParseCloudReplyFn)(void* self, void* const* blobs, uint32_t count,
                                              const CloudPacket* reply, int32_t compressed, uint32_t unused,
                                              CloudResult* results);
typedef uint8_t(__stdcall* GetRiskDescriptionFn)(void* self, uint32_t mask, wchar_t* out, uint32_t capacity);
typedef void(__stdcall* FreeBlobFn)(void* self, void* blob);
typedef void(__stdcall* FreeCloudQueryFn)(void* self, CloudPacket* packet);

static void* Slot(void* object, int index) { return (*(void***)object)[index]; }

#define CALL(type, object, index, ...) ((type)Slot((object), (index)))((object), __VA_ARGS__)
#define CALL0(type, object, index) ((type)Slot((object), (index)))(object)

/* A bool read as one byte must be exactly 0 or 1. */
static int Bool(uint8_t b, const char* what) {
  CHECK(b == 0 || b == 1, "%s: bool byte %u", what, b);
  return b != 0;
}

static wchar_t g_fixtures[MAX_PATH];
static wchar_t g_engineDir[MAX_PATH];
static wchar_t g_scratch[MAX_PATH];
static HMODULE g_module;
static CreateParserFn g_createParser;

/* ---- small helpers ---------------------------------------------------- */

static void Widen(const char* in, wchar_t* out, int cap) {
  if (MultiByteToWideChar(CP_UTF8, 0, in, -1, out, cap) == 0) out[0] = 0;
}

/* A path argument: a Unix path under Wine lies on drive Z:. */
static void PathArgument(const char* arg, wchar_t* out) {
  wchar_t* p;
  if (arg[0] == '/') {
    wcscpy(out, L"Z:");
    Widen(arg, out + 2, MAX_PATH - 2);
  } else {
    Widen(arg, out, MAX_PATH);
  }
  for (p = out; *p; ++p)
    if (*p == L'/') *p = L'\\';
}

static void Join(wchar_t* out, const wchar_t* dir, const wchar_t* name) {
  _snwprintf(out, MAX_PATH, L"%ls\\%ls", dir, name);
  out[MAX_PATH - 1] = 0;
}

typedef struct Bytes {
  uint8_t* data;
  uint32_t size;
} Bytes;

static Bytes ReadAll(const wchar_t* path) {
  Bytes b = {NULL, 0};
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  DWORD size, got = 0;
  CHECK(h != INVALID_HANDLE_VALUE, "open %ls: error %lu", path, GetLastError());
  if (h == INVALID_HANDLE_VALUE) return b;
  size = GetFileSize(h, NULL);
  b.data = (uint8_t*)malloc(size ? size : 1);
  if (b.data && ReadFile(h, b.data, size, &got, NULL) && got == size) b.size = size;
  CloseHandle(h);
  CHECK(b.size == size, "read %ls", path);
  return b;
}

static int WriteAll(const wchar_t* path, const void* data, DWORD size) {
  DWORD put = 0;
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(h != INVALID_HANDLE_VALUE, "create %ls: error %lu", path, GetLastError());
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (size) WriteFile(h, data, size, &put, NULL);
  CloseHandle(h);
  CHECK(put == size, "write %ls", path);
  return put == size;
}

/* Nobody else holds the file open: an exclusive open succeeds. */
static int NotHeldOpen(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(h);
  return 1;
}

static uint32_t LE32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void MD5Hex(const void* data, DWORD size, char out[33]) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[16];
  DWORD len = sizeof digest;
  int i;
  out[0] = 0;
  if (!CryptAcquireContextW(&prov, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    CHECK(0, "CryptAcquireContextW: error %lu", GetLastError());
    return;
  }
  if (CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) && CryptHashData(hash, (const BYTE*)data, size, 0) &&
      CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0) && len == 16) {
    for (i = 0; i < 16; ++i) sprintf(out + 2 * i, "%02x", digest[i]);
  } else {
    CHECK(0, "MD5 through CryptoAPI failed");
  }
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
}

/* A bounded byte string for expected encodings. */
typedef struct Out {
  uint8_t data[4096];
  uint32_t size;
} Out;

static void PutRaw(Out* o, const void* p, uint32_t n) {
  if (n > sizeof o->data - o->size) {
    CHECK(0, "expected encoding too large");
    return;
  }
  memcpy(o->data + o->size, p, n);
  o->size += n;
}
static void PutBE32(Out* o, uint32_t v) {
  uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  PutRaw(o, b, 4);
}
static void PutTag(Out* o, uint8_t tag) { PutRaw(o, &tag, 1); }
static void PutInt(Out* o, int32_t v) { PutTag(o, 0x02); PutBE32(o, (uint32_t)v); }
static void PutHead(Out* o, uint32_t r) { PutTag(o, 0x05); PutBE32(o, r); }
static void PutString(Out* o, const char* s, uint32_t n) { PutTag(o, 0x04); PutBE32(o, n); PutRaw(o, s, n); }
static void PutText(Out* o, const char* s) { PutString(o, s, (uint32_t)strlen(s)); }

/* ---- expected records from the fixtures ------------------------------- */

typedef struct Expected {
  char apk[64];
  int hasRecord;           /* else the scan must fail */
  char packageUtf8[128];   /* as listed */
  char packageAnsi[128];   /* in this thread's ANSI code page */
  char versionCode[64];
  char certDigest[40];
  char key[40];
} Expected;

static Expected g_expected[32];
static int g_expectedCount;

static Expected* FindExpected(const char* apk) {
  int i;
  for (i = 0; i < g_expectedCount; ++i)
    if (strcmp(g_expected[i].apk, apk) == 0) return &g_expected[i];
  return NULL;
}

/* The narrow text the module stores: CP_THREAD_ACP, flags 0. */
static void ToThreadAnsi(const char* utf8, char* out, int cap) {
  wchar_t wide[128];
  Widen(utf8, wide, 128);
  if (WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, out, cap, NULL, NULL) == 0) out[0] = 0;
}

static void KeyOf(const char* package, const char* version, const char* digest, char key[33]) {
  char text[512];
  int n = _snprintf(text, sizeof text, "100_%s_%s_%s", package, version, digest);
  CHECK(n > 0 && n < (int)sizeof text, "key text too long");
  MD5Hex(text, (DWORD)n, key);
}

/* Reads a list of the form of expected.tsv (list: its path under real\\):
 * per APK, its first record row, or a failing scan. */
static void LoadExpectedList(const wchar_t* list) {
  wchar_t path[MAX_PATH];
  wchar_t under[MAX_PATH];
  Bytes b;
  char* text;
  char* line;
  char* next;
  _snwprintf(under, MAX_PATH, L"real\\%ls", list);
  Join(path, g_fixtures, under);
  b = ReadAll(path);
  if (!b.size) return;
  text = (char*)malloc(b.size + 1);
  memcpy(text, b.data, b.size);
  text[b.size] = 0;
  for (line = text; line && *line; line = next) {
    char* field[9];
    int n = 0;
    char* p = line;
    Expected* e;
    next = strchr(line, '\n');
    if (next) *next++ = 0;
    if (*line == '#' || *line == 0) continue;
    while (n < 9) {
      char* tab = strchr(p, '\t');
      field[n++] = p;
      if (!tab) break;
      *tab = 0;
      p = tab + 1;
    }
    if (n < 8) continue;
    if (strcmp(field[1], "record") != 0 && strcmp(field[1], "fail") != 0) continue;
    if (FindExpected(field[0])) continue; /* the blob carries the first record only */
    if (g_expectedCount == (int)(sizeof g_expected / sizeof g_expected[0])) break;
    e = &g_expected[g_expectedCount++];
    memset(e, 0, sizeof *e);
    strncpy(e->apk, field[0], sizeof e->apk - 1);
    e->hasRecord = strcmp(field[1], "record") == 0;
    if (e->hasRecord) {
      strncpy(e->packageUtf8, field[5], sizeof e->packageUtf8 - 1);
      ToThreadAnsi(e->packageUtf8, e->packageAnsi, sizeof e->packageAnsi);
      strncpy(e->versionCode, field[6], sizeof e->versionCode - 1);
      strncpy(e->certDigest, field[7], sizeof e->certDigest - 1);
      KeyOf(e->packageAnsi, e->versionCode, e->certDigest, e->key);
    }
  }
  free(text);
  free(b.data);
}

/* The made fixtures, the npm ones (two of which only Android's reading
 * reads: a UTF-8 manifest pool, lone extended timestamp blocks), the
 * block-signed ones and two split-package containers. */
static void LoadExpected(void) {
  LoadExpectedList(L"expected.tsv");
  CHECK(g_expectedCount >= 10, "expected.tsv lists %d APKs", g_expectedCount);
  LoadExpectedList(L"npm\\expected.tsv");
  CHECK(g_expectedCount >= 14, "npm\\expected.tsv not read");
  LoadExpectedList(L"block\\expected.tsv");
  CHECK(FindExpected("block/v2only.apk") && FindExpected("block/v3only.apk"), "block\\expected.tsv not read");
  LoadExpectedList(L"..\\splits\\expected.tsv");
  CHECK(FindExpected("../splits/app.apks") && FindExpected("../splits/app.xapk"), "splits\\expected.tsv not read");
}

/* ---- the module ------------------------------------------------------- */

static int LoadApkinfo(void) {
  wchar_t path[MAX_PATH];
  wchar_t* slash;
  GetModuleFileNameW(NULL, path, MAX_PATH);
  slash = wcsrchr(path, L'\\');
  if (slash) *slash = 0;
  wcscat(path, L"\\apkinfo.dll");
  g_module = LoadLibraryW(path);
  CHECK(g_module != NULL, "LoadLibraryW %ls: error %lu", path, GetLastError());
  if (!g_module) return 0;
  g_createParser = (CreateParserFn)(void (*)(void))GetProcAddress(g_module, "CreateParser");
  CHECK(g_createParser != NULL, "GetProcAddress CreateParser");
  /* The export is undecorated: no stdcall name. */
  CHECK(GetProcAddress(g_module, "_CreateParser@4") == NULL, "decorated export present");
  CHECK(GetProcAddress(g_module, "CreateParser@4") == NULL, "decorated export present");
  return g_createParser != NULL;
}

static void* NewParser(void) {
  void* parser = (void*)0x1;
  int32_t hr = g_createParser(&parser);
  CHECK(hr == 0, "CreateParser: 0x%08lx", (unsigned long)hr);
  CHECK(parser != NULL && parser != (void*)0x1, "CreateParser stored no parser");
  return hr == 0 ? parser : NULL;
}

/* ---- slots 0, 1, 3 ----------------------------------------------------- */

static void CheckSmallSlots(void* p) {
  void* q;
  CHECK(CALL0(GetVersionFn, p, kGetVersion) == 1, "GetVersion");
  CHECK(CALL0(GetVersionFn, p, kGetVersion) == 1, "GetVersion again");
  CHECK(!Bool(CALL(ReservedFn, p, kReserved, 0, 0), "Reserved"), "Reserved(0, 0)");
  CHECK(!Bool(CALL(ReservedFn, p, kReserved, 1, 2), "Reserved"), "Reserved(1, 2)");
  CHECK(!Bool(CALL(ReservedFn, p, kReserved, 0xFFFFFFFFu, 0x80000000u), "Reserved"), "Reserved(~0, 2^31)");

  /* A second parser is another object; Release with a null object does
   * nothing. */
  q = NewParser();
  CHECK(q != NULL && q != p, "second parser not distinct");
  CHECK(g_createParser(NULL) == (int32_t)0x80004005, "CreateParser with nowhere to store the parser");
  ((ReleaseFn)Slot(p, kRelease))(NULL);
  if (q) CALL0(ReleaseFn, q, kRelease);
}

/* ---- slot 2 ------------------------------------------------------------ */

static void CheckIsZipFile(void* p) {
  static const uint8_t kLocal[] = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00};
  static const uint8_t kEnd[] = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0};
  static const uint8_t kShort[] = {0x50, 0x4B, 0x03};
  struct {
    const wchar_t* name;
    const uint8_t* data;
    DWORD size;
    int zip;
    const char* why;
  } cases[] = {
      {L"zip-\x5E94\x7528-\x00E4.apk", kLocal, sizeof kLocal, 1, "local header signature, non-ASCII name"},
      {L"end-\x00E9.zip", kEnd, sizeof kEnd, 0, "an empty archive starts with the end record"},
      {L"short-\x6D4B.bin", kShort, sizeof kShort, 0, "three bytes are too short"},
      {L"empty-\x00FC", kShort, 0, 0, "an empty file"},
  };
  wchar_t path[MAX_PATH];
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Join(path, g_scratch, cases[i].name);
    if (!WriteAll(path, cases[i].data, cases[i].size)) continue;
    CHECK(Bool(CALL(IsZipFileFn, p, kIsZipFile, path), "IsZipFile") == cases[i].zip, "IsZipFile %ls: %s",
          cases[i].name, cases[i].why);
    CHECK(NotHeldOpen(path), "IsZipFile left %ls open", cases[i].name);
  }
  Join(path, g_scratch, L"missing-\x00E4.apk");
  CHECK(!Bool(CALL(IsZipFileFn, p, kIsZipFile, path), "IsZipFile"), "IsZipFile on a missing file");
  Join(path, g_fixtures, L"real\\sample.apk");
  CHECK(Bool(CALL(IsZipFileFn, p, kIsZipFile, path), "IsZipFile"), "IsZipFile on sample.apk");
}

/* ---- slot 8 ------------------------------------------------------------ */

static const wchar_t* const kRiskTexts[24] = {
    L"自动添加书签", L"强制开机自启动", L"恶意插件", L"容易引起死机",
    L"强制联网", L"卸载不干净", L"私自发短信", L"扣费提示不明显",
    L"发送恶意扣费短信", L"无法正常卸载", L"连接恶意扣费网站", L"盗取用户信息",
    L"诱导扣费操作", L"恶意群发短信", L"卸载时有恶意行为", L"默认开机自启动",
    L"默认联网无提示", L"收费软件", L"恶意木马", L"修改快捷方式和主页",
    L"影响安全软件使用", L"使用公用证书", L"使用有风险权限", L"使用与软件本身属性不符的风险权限",
};

static void JoinRisks(uint32_t mask, wchar_t* out) {
  int i;
  out[0] = 0;
  for (i = 0; i < 24; ++i)
    if (mask & (1u << i)) {
      wcscat(out, kRiskTexts[i]);
      wcscat(out, L";");
    }
}

/* The destination after the call: the expected text cut to capacity - 1,
 * its NUL, and the sentinel untouched behind it. */
static void CheckRisk(void* p, uint32_t mask, uint32_t capacity, const char* why) {
  wchar_t expected[1024];
  wchar_t buffer[1024];
  size_t n, i;
  JoinRisks(mask, expected);
  for (i = 0; i < 1024; ++i) buffer[i] = 0xAAAA;
  CHECK(Bool(CALL(GetRiskDescriptionFn, p, kGetRiskDescription, mask, buffer, capacity), "GetRiskDescription"),
        "GetRiskDescription(0x%08lx, %lu) false", (unsigned long)mask, (unsigned long)capacity);
  n = wcslen(expected);
  if (n > capacity - 1) n = capacity - 1;
  CHECK(memcmp(buffer, expected, n * sizeof(wchar_t)) == 0 && buffer[n] == 0,
        "GetRiskDescription(0x%08lx, %lu): %s", (unsigned long)mask, (unsigned long)capacity, why);
  CHECK(buffer[n + 1] == 0xAAAA, "GetRiskDescription(0x%08lx, %lu) wrote past its text", (unsigned long)mask,
        (unsigned long)capacity);
}

static void CheckRiskDescriptions(void* p) {
  wchar_t buffer[8];
  int i;
  /* Each text alone, byte-exact against the table above. */
  for (i = 0; i < 24; ++i) CheckRisk(p, 1u << i, 1000, "one text");
  CheckRisk(p, 0x000005, 1000, "bits 0 and 2, each with its ';'");
  CheckRisk(p, 0x000005, 8, "cut to the text of bit 0 and its ';'");
  CheckRisk(p, 0x000005, 13, "exactly fits");
  CheckRisk(p, 0x800000, 1000, "bit 23");
  CheckRisk(p, 0xFF000000u, 1000, "bits 24-31 have no text");
  CheckRisk(p, 0xFFFFFFFFu, 1000, "all 24 texts in id order");
  CheckRisk(p, 0xFFFFFFFFu, 1, "capacity 1 gives a lone NUL");
  CheckRisk(p, 0, 1000, "mask 0 gives the empty text");
  {
    wchar_t one[16];
    JoinRisks(0x000005, one);
    CHECK(wcslen(one) == 12, "the table's texts: mask 5 is 12 characters");
    JoinRisks(0x800000, one);
    CHECK(wcslen(one) == 17, "the table's texts: bit 23 is 17 characters");
  }
  /* Capacity 0, a negative capacity and a null destination write nothing. */
  for (i = 0; i < 8; ++i) buffer[i] = 0xAAAA;
  CHECK(Bool(CALL(GetRiskDescriptionFn, p, kGetRiskDescription, 5, buffer, 0), "GetRiskDescription"), "cap 0");
  CHECK(Bool(CALL(GetRiskDescriptionFn, p, kGetRiskDescription, 5, buffer, 0x80000000u), "GetRiskDescription"),
        "negative capacity");
  CHECK(Bool(CALL(GetRiskDescriptionFn, p, kGetRiskDescription, 5, NULL, 100), "GetRiskDescription"),
        "null destination");
  for (i = 0; i < 8; ++i) CHECK(buffer[i] == 0xAAAA, "capacity 0 or negative wrote unit %d", i);
}

/* ---- slots 4, 5, 9 ----------------------------------------------------- */

/* The blob a scan must give for the record that expected.tsv lists, built
 * here from the format: the little-endian header with the key, one encoded
 * record, two zero bytes and the trailing magic. Freed by the caller. */
static uint8_t* MakeBlob(const Expected* e, uint32_t* size) {
  Out payload;
  uint8_t* b;
  uint32_t length;
  payload.size = 0;
  PutHead(&payload, 35 + 32 + (uint32_t)strlen(e->packageAnsi) + (uint32_t)strlen(e->versionCode) + 32 + 5);
  PutString(&payload, e->key, 32);
  PutText(&payload, e->packageAnsi);
  PutText(&payload, e->versionCode);
  PutString(&payload, e->certDigest, 32);
  PutInt(&payload, 0);
  PutInt(&payload, 0);
  PutText(&payload, "Cloud");
  length = payload.size;
  *size = length + 55;
  b = (uint8_t*)calloc(1, *size);
  memcpy(b, "IKPA", 4);
  b[4] = 1;
  b[8] = (uint8_t)length;
  b[9] = (uint8_t)(length >> 8);
  b[10] = (uint8_t)(length >> 16);
  b[11] = (uint8_t)(length >> 24);
  b[12] = 1;
  memcpy(b + 16, e->key, 32);
  memcpy(b + 49, payload.data, length);
  memcpy(b + 51 + length, "IKPA", 4);
  return b;
}

/* The whole blob, byte for byte, against the one built from the record. */
static void CheckBlob(const char* apk, const uint8_t* b, const Expected* e) {
  uint32_t size, i;
  uint8_t* expected = MakeBlob(e, &size);
  if (memcmp(b, "IKPA", 4) != 0 || LE32(b + 8) + 55 != size) {
    CHECK(0, "%s: blob header or payload length %lu, expected %lu", apk, (unsigned long)LE32(b + 8),
          (unsigned long)size - 55);
  } else if (memcmp(b, expected, size) != 0) {
    for (i = 0; i < size && b[i] == expected[i]; ++i) {
    }
    CHECK(0, "%s: blob differs at byte %lu of %lu (package %s, version %s)", apk, (unsigned long)i,
          (unsigned long)size, e->packageUtf8, e->versionCode);
  } else {
    CHECK(1, "");
  }
  free(expected);
}

static uint32_t BlobSize(const void* blob) { return LE32((const uint8_t*)blob + 8) + 55; }

static const char* const kApks[] = {
    "sample.apk", "dsa.apk",   "two-signers.apk", "v1v2.apk",    "apksigner-two-signers.apk", "chain.apk",
    "hexversion.apk", "nonascii.apk", "noversion.apk", "ec.apk", "unsigned.apk",
    "npm/unlock.apk", "npm/unlock-utf8.apk", "npm/unicode-ime-timestamp.apk",
    /* Signed with v2 alone and v3 alone: the records are the block signers'. */
    "block/v2only.apk", "block/v3only.apk",
    /* Split-package containers, stored and deflated: the records are their base's. */
    "../splits/app.apks", "../splits/app.xapk",
};

/* The package name is narrow text in the calling thread's ANSI code page,
 * so the expected records of expected.tsv are converted with CP_THREAD_ACP.
 * That conversion is pinned here for the two code pages the tests run
 * under: in 1252 (Wine's default) 'ä' is E4 and the two Chinese characters,
 * which 1252 lacks, become '?'; in 936 'ä' becomes '?' and 应用 is
 * D3 A6 D3 C3. */
static void CheckAnsiPackageName(UINT codePage) {
  const Expected* e = FindExpected("nonascii.apk");
  const char* bytes = codePage == 1252 ? "com.ex\xE4mple.??" : "com.ex?mple.\xD3\xA6\xD3\xC3";
  CHECK(GetACP() == codePage, "ANSI code page %u, expected %u", GetACP(), codePage);
  CHECK(e && strcmp(e->packageAnsi, bytes) == 0, "nonascii.apk package in code page %u: %s", codePage,
        e ? e->packageAnsi : "(missing)");
}

/* Scans every real APK by path and from memory. */
static void CheckScans(void* p) {
  size_t i;
  for (i = 0; i < sizeof kApks / sizeof kApks[0]; ++i) {
    const char* apk = kApks[i];
    const Expected* e = FindExpected(apk);
    wchar_t name[64], path[MAX_PATH];
    void* byPath = (void*)0x1;
    void* byBuffer = (void*)0x1;
    int okPath, okBuffer;
    Bytes data;
    CHECK(e != NULL, "%s is not in expected.tsv", apk);
    if (!e) continue;
    Widen(apk, name, 64);
    for (wchar_t* c = name; *c; ++c)
      if (*c == L'/') *c = L'\\';
    _snwprintf(path, MAX_PATH, L"%ls\\real\\%ls", g_fixtures, name);
    okPath = Bool(CALL(ParseFileFn, p, kParseFile, path, &byPath), "ParseFile");
    data = ReadAll(path);
    okBuffer = Bool(CALL(ParseBufferFn, p, kParseBuffer, data.data, data.size, &byBuffer), "ParseBuffer");
    if (!e->hasRecord) {
      CHECK(!okPath && byPath == (void*)0x1, "%s: ParseFile must fail and leave out alone", apk);
      CHECK(!okBuffer && byBuffer == (void*)0x1, "%s: ParseBuffer must fail and leave out alone", apk);
    } else {
      CHECK(okPath && byPath != (void*)0x1 && byPath != NULL, "%s: ParseFile failed", apk);
      CHECK(okBuffer && byBuffer != (void*)0x1 && byBuffer != NULL, "%s: ParseBuffer failed", apk);
      if (okPath) CheckBlob(apk, (const uint8_t*)byPath, e);
      if (okPath && okBuffer)
        CHECK(BlobSize(byPath) == BlobSize(byBuffer) && memcmp(byPath, byBuffer, BlobSize(byPath)) == 0,
              "%s: ParseBuffer's blob differs from ParseFile's", apk);
      /* A record from the signing block goes to the cloud as any other: the
       * packet's body is the blob's payload. */
      if (okPath && strncmp(apk, "block/", 6) == 0) {
        CloudPacket packet = {NULL, 0};
        const uint32_t n = LE32((const uint8_t*)byPath + 8);
        CHECK(Bool(CALL(BuildCloudQueryFn, p, kBuildCloudQuery, &byPath, 1, 0, 0, &packet), "BuildCloudQuery"),
              "%s: BuildCloudQuery", apk);
        CHECK(packet.data && packet.length == 103 + 5 + n &&
                  memcmp(packet.data + 108, (const uint8_t*)byPath + 49, n) == 0,
              "%s: the packet's body is not the blob's payload", apk);
        CALL(FreeCloudQueryFn, p, kFreeCloudQuery, &packet);
      }
    }
    if (okBuffer) CALL(FreeBlobFn, p, kFreeBlob, byBuffer);
    if (okPath) CALL(FreeBlobFn, p, kFreeBlob, byPath);
    free(data.data);
  }
  CALL(FreeBlobFn, p, kFreeBlob, NULL);

  /* A scan through a non-ASCII path. */
  {
    wchar_t from[MAX_PATH], to[MAX_PATH];
    void* blob = (void*)0x1;
    const Expected* e = FindExpected("sample.apk");
    Join(from, g_fixtures, L"real\\sample.apk");
    Join(to, g_scratch, L"\x6837\x672C-\x00E9.apk");
    CHECK(CopyFileW(from, to, FALSE), "copy sample.apk");
    CHECK(Bool(CALL(ParseFileFn, p, kParseFile, to, &blob), "ParseFile"), "ParseFile through a non-ASCII path");
    if (blob != (void*)0x1 && e) {
      CheckBlob("sample.apk (non-ASCII path)", (const uint8_t*)blob, e);
      CALL(FreeBlobFn, p, kFreeBlob, blob);
    }
    CHECK(NotHeldOpen(to), "ParseFile left the archive open");
  }
}

/* ---- slots 6, 10 ------------------------------------------------------- */

static void CheckQuery(void* p, void* sample, void* dsa) {
  static const uint8_t kHeader[] = {
      0x05, 0x00, 0x00, 0x00, 0x62,                          /* header record, 98 bytes */
      0x02, 0x00, 0x00, 0x00, 0x09, 0x02, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0xBC, 0x61, 0x4E,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x86, 0xA0, /* five integers */
      0x04, 0x00, 0x00, 0x00, 0x08, '1', '2', '3', '4', '5', '6', '7', '8',
      0x04, 0x00, 0x00, 0x00, 0x05, '1', '.', '0', '.', '0',
      0x04, 0x00, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x20, /* the body digest follows at 63 */
  };
  void* blobs[3];
  CloudPacket packet, saved;
  uint32_t ls = LE32((const uint8_t*)sample + 8), ld = LE32((const uint8_t*)dsa + 8);
  uint32_t expectedSize = 103 + 5 + ls + ld + ls;
  char digest[33];
  const uint8_t* d;
  int flag;

  for (flag = 0; flag <= 7; flag += 7) {
    blobs[0] = sample;
    blobs[1] = dsa;
    blobs[2] = sample; /* the same blob twice gives two identical records */
    packet.data = NULL;
    packet.length = 0;
    CHECK(Bool(CALL(BuildCloudQueryFn, p, kBuildCloudQuery, blobs, 3, flag, 0xDEADBEEFu, &packet),
               "BuildCloudQuery"),
          "BuildCloudQuery flag %d", flag);
    if (!packet.data) continue;
    d = packet.data;
    CHECK(packet.length == expectedSize, "packet length %lu, expected %lu", (unsigned long)packet.length,
          (unsigned long)expectedSize);
    if (packet.length != expectedSize) continue;
    CHECK(memcmp(d, kHeader, sizeof kHeader) == 0, "packet header bytes 0-62");
    CHECK(d[95] == 1 && d[96] == 1 && d[97] == 1 && d[98] == 1 && d[99] == 1 && d[100] == (flag ? 1 : 0) &&
              d[101] == 1 && d[102] == 0,
          "packet flags, host flag %d", flag);
    CHECK(d[103] == 0x05 && ((uint32_t)d[104] << 24 | (uint32_t)d[105] << 16 | (uint32_t)d[106] << 8 | d[107]) ==
                                2 * ls + ld,
          "body record head");
    CHECK(memcmp(d + 108, (const uint8_t*)sample + 49, ls) == 0, "body: first payload");
    CHECK(memcmp(d + 108 + ls, (const uint8_t*)dsa + 49, ld) == 0, "body: second payload");
    CHECK(memcmp(d + 108 + ls + ld, (const uint8_t*)sample + 49, ls) == 0, "body: third payload");
    MD5Hex(d + 103, packet.length - 103, digest);
    CHECK(memcmp(d + 63, digest, 32) == 0, "body digest %.32s, expected %s", (const char*)d + 63, digest);
    /* The block's prefix: the magic and the length, just before the packet. */
    CHECK(memcmp(d - 8, "IKPA", 4) == 0 && LE32(d - 4) == packet.length, "packet block prefix");

    /* A pair whose length disagrees with the prefix is left alone. */
    saved = packet;
    packet.length -= 1;
    CALL(FreeCloudQueryFn, p, kFreeCloudQuery, &packet);
    CHECK(packet.data == saved.data && packet.length == saved.length - 1, "FreeCloudQuery took a wrong pair");
    packet.length = saved.length;
    CALL(FreeCloudQueryFn, p, kFreeCloudQuery, &packet);
    CHECK(packet.data == NULL && packet.length == 0, "FreeCloudQuery must clear the pair");
  }
  CALL(FreeCloudQueryFn, p, kFreeCloudQuery, NULL);

  /* Refusals leave the pair alone. */
  packet.data = (uint8_t*)0x1;
  packet.length = 77;
  CHECK(!Bool(CALL(BuildCloudQueryFn, p, kBuildCloudQuery, NULL, 1, 0, 0, &packet), "BuildCloudQuery"),
        "null blob array");
  CHECK(!Bool(CALL(BuildCloudQueryFn, p, kBuildCloudQuery, blobs, 0, 0, 0, &packet), "BuildCloudQuery"), "count 0");
  {
    /* A copy of a blob with its trailing magic displaced fails the check. */
    uint32_t size = BlobSize(sample);
    uint8_t* bad = (uint8_t*)malloc(size + 1);
    memcpy(bad, sample, size);
    bad[size] = bad[size - 1];
    memmove(bad + size - 3, bad + size - 4, 4);
    bad[size - 4] = 0;
    blobs[1] = bad;
    CHECK(!Bool(CALL(BuildCloudQueryFn, p, kBuildCloudQuery, blobs, 2, 0, 0, &packet), "BuildCloudQuery"),
          "a damaged blob fails the whole query");
    free(bad);
  }
  CHECK(packet.data == (uint8_t*)0x1 && packet.length == 77, "a refused query wrote its out pair");
}

/* ---- slot 7 ------------------------------------------------------------ */

static void Base64(const uint8_t* in, size_t n, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i;
  char* o = out;
  for (i = 0; i < n; i += 3) {
    uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    *o++ = i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  *o = 0;
}

static void PutEntry(Out* o, const char* key, int32_t level, const char* json, uint32_t bits) {
  char data[512];
  uint32_t kl = (uint32_t)strlen(key);
  Base64((const uint8_t*)json, strlen(json), data);
  PutHead(o, 25 + kl + (uint32_t)strlen(data));
  PutString(o, key, kl);
  PutInt(o, level);
  PutInt(o, 1234); /* the auxiliary value */
  PutText(o, data);
  PutInt(o, (int32_t)bits);
}

static void CheckReply(void* p, void* sample, void* dsa) {
  const char* sampleKey = (const char*)sample + 16;
  char upper[33];
  Out entries, reply;
  CloudResult results[3];
  CloudPacket pair;
  void* blobs[3] = {sample, dsa, sample};
  uint8_t packed[8192];
  int compressed;
  size_t i;

  /* The same key in upper case does not match; a second entry for the
   * sample is ignored; dsa has no entry. */
  for (i = 0; i < 33; ++i) upper[i] = (char)(sampleKey[i] >= 'a' && sampleKey[i] <= 'f' ? sampleKey[i] - 32 : sampleKey[i]);
  entries.size = 0;
  PutEntry(&entries, upper, 9, "{\"descr\":\"upper\"}", 0x99);
  PutEntry(&entries, sampleKey, 3, "x{\"descr\":\"\xE6\xB5\x8B\xE8\xAF\x95 risk\"} tail", 0x800005);
  PutEntry(&entries, sampleKey, 4, "{\"descr\":\"second\"}", 0x1);
  reply.size = 0;
  PutInt(&reply, 0);
  PutHead(&reply, entries.size);
  PutRaw(&reply, entries.data, entries.size);

  for (compressed = 0; compressed <= 1; ++compressed) {
    uLongf packedSize = sizeof packed;
    pair.data = reply.data;
    pair.length = reply.size;
    if (compressed) {
      CHECK(compress2(packed, &packedSize, reply.data, reply.size, 9) == Z_OK, "zlib compress2");
      pair.data = packed;
      pair.length = (uint32_t)packedSize;
    }
    memset(results, 0xCC, sizeof results);
    results[0].size = 524;
    CHECK(Bool(CALL(ParseCloudReplyFn, p, kParseCloudReply, blobs, 3, &pair, compressed, 0xDEADBEEFu, results),
               "ParseCloudReply"),
          "ParseCloudReply (compressed %d)", compressed);
    for (i = 0; i < 3; ++i) CHECK(results[i].size == 524, "result %u size", (unsigned)i);
    CHECK(results[0].level == 3 && results[0].bits == 0x800005, "sample: level %ld bits 0x%lx",
          (long)results[0].level, (unsigned long)results[0].bits);
    CHECK(wcscmp(results[0].description, L"\x6D4B\x8BD5 risk") == 0, "sample: description");
    CHECK(results[1].level == -1 && results[1].bits == 0 && results[1].description[0] == 0, "dsa: defaults");
    CHECK(results[2].level == 3 && results[2].bits == 0x800005 &&
              wcscmp(results[2].description, L"\x6D4B\x8BD5 risk") == 0,
          "the sample blob again");
  }

  /* Refusals leave the results alone. */
  {
    static const uint8_t kStatus1[] = {0x02, 0, 0, 0, 1, 0x05, 0, 0, 0, 0};
    static const uint8_t kEmpty[] = {0x02, 0, 0, 0, 0, 0x05, 0, 0, 0, 0};
    memset(results, 0xCC, sizeof results);
    results[0].size = 524;
    pair.data = (uint8_t*)kStatus1;
    pair.length = sizeof kStatus1;
    CHECK(!Bool(CALL(ParseCloudReplyFn, p, kParseCloudReply, blobs, 2, &pair, 0, 0, results), "ParseCloudReply"),
          "status 1 must fail");
    CHECK(results[0].level == (int32_t)0xCCCCCCCC && results[1].size == 0xCCCCCCCCu, "a failed reply wrote results");
    results[0].size = 523;
    pair.data = (uint8_t*)kEmpty;
    pair.length = sizeof kEmpty;
    CHECK(!Bool(CALL(ParseCloudReplyFn, p, kParseCloudReply, blobs, 2, &pair, 0, 0, results), "ParseCloudReply"),
          "a first size other than 524 must fail");
    results[0].size = 524;
    CHECK(Bool(CALL(ParseCloudReplyFn, p, kParseCloudReply, blobs, 2, &pair, 0, 0, results), "ParseCloudReply"),
          "an empty entry list");
    CHECK(results[0].level == -1 && results[1].level == -1 && results[1].size == 524 &&
              results[2].size == 0xCCCCCCCCu,
          "an empty list gives the defaults, for count results only");
  }
}

/* ---- the scenarios ----------------------------------------------------- */

static void ScenarioSlots(void) {
  void* p;
  uint32_t size;
  uint8_t* sample;
  uint8_t* dsa;
  /* No engine is loaded: the binding sets no error, so the host's own value
   * survives CreateParser. */
  CHECK(GetModuleHandleW(L"vumo.dll") == NULL, "no engine may be loaded here");
  SetLastError(0x2A2Au);
  p = NewParser();
  CHECK(GetLastError() == 0x2A2Au, "last error after CreateParser without engine: %lu", GetLastError());
  if (!p) return;
  CheckSmallSlots(p);
  CheckIsZipFile(p);
  CheckRiskDescriptions(p);
  CheckAnsiPackageName(1252);
  CheckScans(p);
  /* The cloud slots take blobs built here, as a scan of sample.apk and
   * dsa.apk gives them (CheckScans proves the two equal). */
  if (FindExpected("sample.apk") && FindExpected("dsa.apk")) {
    sample = MakeBlob(FindExpected("sample.apk"), &size);
    dsa = MakeBlob(FindExpected("dsa.apk"), &size);
    CheckQuery(p, sample, dsa);
    CheckReply(p, sample, dsa);
    free(sample);
    free(dsa);
  }
  CALL0(ReleaseFn, p, kRelease);
}

/* Under a Chinese locale (ANSI code page 936) the scan gives the package
 * name's GBK bytes. */
static void ScenarioCodePage(void) {
  static const char* const kNames[] = {"nonascii.apk", "sample.apk"};
  void* p = NewParser();
  size_t i;
  if (!p) return;
  CheckAnsiPackageName(936);
  for (i = 0; i < 2; ++i) {
    const Expected* e = FindExpected(kNames[i]);
    wchar_t name[64], path[MAX_PATH];
    void* blob = NULL;
    Bytes data;
    if (!e) continue;
    Widen(kNames[i], name, 64);
    _snwprintf(path, MAX_PATH, L"%ls\\real\\%ls", g_fixtures, name);
    if (CHECK(Bool(CALL(ParseFileFn, p, kParseFile, path, &blob), "ParseFile"), "%s: ParseFile", kNames[i])) {
      CheckBlob(kNames[i], (const uint8_t*)blob, e);
      CALL(FreeBlobFn, p, kFreeBlob, blob);
    }
    data = ReadAll(path);
    if (CHECK(Bool(CALL(ParseBufferFn, p, kParseBuffer, data.data, data.size, &blob), "ParseBuffer"),
              "%s: ParseBuffer", kNames[i])) {
      CheckBlob(kNames[i], (const uint8_t*)blob, e);
      CALL(FreeBlobFn, p, kFreeBlob, blob);
    }
    free(data.data);
  }
  CALL0(ReleaseFn, p, kRelease);
}

/* The engine double's call log (VUMO_TEST_LOG), one line per call. */
static wchar_t g_engineLog[MAX_PATH];

static char* ReadLog(void) {
  HANDLE h = CreateFileW(g_engineLog, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  DWORD size, got = 0;
  char* text;
  if (h == INVALID_HANDLE_VALUE) {
    text = (char*)malloc(1);
    text[0] = 0;
    return text;
  }
  size = GetFileSize(h, NULL);
  text = (char*)malloc(size + 1);
  if (!ReadFile(h, text, size, &got, NULL)) got = 0;
  text[got] = 0;
  CloseHandle(h);
  return text;
}

/* Lines whose first word is `call`. */
static int LogCount(const char* call) {
  char* text = ReadLog();
  char* line = text;
  size_t n = strlen(call);
  int count = 0;
  while (*line) {
    char* end = strchr(line, '\n');
    if (strncmp(line, call, n) == 0 && (line[n] == ' ' || line[n] == '\n' || line[n] == 0)) ++count;
    if (!end) break;
    line = end + 1;
  }
  free(text);
  return count;
}

/* The engine-control calls of the log (first words Start*, Stop*, Core*,
 * CheckCoreVersion), joined with ',', the CoreAttach argument kept. */
static void ControlCalls(char* out, size_t cap) {
  char* text = ReadLog();
  char* line = text;
  out[0] = 0;
  while (*line) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;
    if (strncmp(line, "Start", 5) == 0 || strncmp(line, "Stop", 4) == 0 || strncmp(line, "Core", 4) == 0 ||
        strcmp(line, "CheckCoreVersion") == 0) {
      if (out[0] && strlen(out) + 1 < cap) strcat(out, ",");
      if (strlen(out) + strlen(line) < cap) strcat(out, line);
    }
    if (!end) break;
    line = end + 1;
  }
  free(text);
}

/* The share mode and flags of the last VfCreateFileW line. */
static void LastCreate(unsigned long* share, unsigned long* flags) {
  char* text = ReadLog();
  char* at = NULL;
  char* p = text;
  *share = *flags = 0xFFFFFFFFul;
  while ((p = strstr(p, "VfCreateFileW ")) != NULL) at = p++;
  if (at) {
    char* s = strstr(at, " share=0x");
    char* f = strstr(at, " flags=0x");
    if (s) *share = strtoul(s + 9, NULL, 16);
    if (f) *flags = strtoul(f + 9, NULL, 16);
  }
  free(text);
}

/* Loads the test engine as a host does before its first CreateParser, with
 * its call log in the scratch folder. */
static HMODULE LoadEngine(void) {
  wchar_t path[MAX_PATH];
  HMODULE engine;
  Join(g_engineLog, g_scratch, L"engine.log");
  DeleteFileW(g_engineLog);
  SetEnvironmentVariableW(L"VUMO_TEST_LOG", g_engineLog);
  Join(path, g_engineDir, L"vumo.dll");
  engine = LoadLibraryW(path);
  CHECK(engine != NULL, "LoadLibraryW %ls: error %lu", path, GetLastError());
  return engine;
}

static void ScenarioBound(void) {
  HMODULE engine = LoadEngine();
  void* p;
  wchar_t path[MAX_PATH];
  void* blob = (void*)0x1;
  unsigned long share, flags;
  char calls[256];
  if (!engine) return;
  SetLastError(0x2A2Au);
  p = NewParser();
  CHECK(GetLastError() == 0, "last error after a successful binding: %lu", GetLastError());
  if (!p) return;
  ControlCalls(calls, sizeof calls);
  CHECK(strcmp(calls, "CoreAttach 0,CheckCoreVersion,StartCore,StartRegCore") == 0, "binding calls: %s", calls);

  /* IsZipFile and a scan read through the engine. */
  Join(path, g_fixtures, L"real\\sample.apk");
  CHECK(Bool(CALL(IsZipFileFn, p, kIsZipFile, path), "IsZipFile"), "IsZipFile through the engine");
  CHECK(LogCount("VfCreateFileW") == 1 && LogCount("VfReadFile") == 1 && LogCount("VfCloseHandle") == 1,
        "IsZipFile did not read through the engine");
  LastCreate(&share, &flags);
  CHECK(share == (FILE_SHARE_READ | FILE_SHARE_DELETE) && flags == 0, "IsZipFile open: share 0x%lx flags 0x%lx",
        share, flags);
  if (CHECK(Bool(CALL(ParseFileFn, p, kParseFile, path, &blob), "ParseFile"), "ParseFile through the engine")) {
    CHECK(LogCount("VfCreateFileW") == 2 && LogCount("VfSetFilePointer") >= 1 && LogCount("VfReadFile") > 1 &&
              LogCount("VfCloseHandle") == 2,
          "ParseFile did not read through the engine");
    LastCreate(&share, &flags);
    CHECK(share == FILE_SHARE_READ && flags == FILE_ATTRIBUTE_NORMAL, "zip open: share 0x%lx flags 0x%lx", share,
          flags);
    if (FindExpected("sample.apk")) CheckBlob("sample.apk (engine)", (const uint8_t*)blob, FindExpected("sample.apk"));
    CALL(FreeBlobFn, p, kFreeBlob, blob);
  }
  CALL0(ReleaseFn, p, kRelease);
  CHECK(LogCount("VfWriteFile") == 0 && LogCount("CoreDetach") == 0 && LogCount("StopCore") == 0,
        "an engine call the module never makes");

  /* The module holds a reference of its own: the engine stays loaded when
   * the host lets go of its own, until the module unloads and stops it. */
  FreeLibrary(engine);
  CHECK(GetModuleHandleW(L"vumo.dll") != NULL, "the module released the bound engine");
  CHECK(FreeLibrary(g_module), "FreeLibrary apkinfo.dll");
  g_module = NULL;
  ControlCalls(calls, sizeof calls);
  CHECK(strcmp(calls, "CoreAttach 0,CheckCoreVersion,StartCore,StartRegCore,StopCore,StopRegCore") == 0,
        "teardown calls: %s", calls);
  CHECK(GetModuleHandleW(L"vumo.dll") == NULL, "the module kept the engine after it unloaded");
}

/* A variant whose binding fails: the expected last error and control calls
 * come from the command line. */
static void ScenarioBindFails(DWORD code, const char* expectedCalls) {
  HMODULE engine = LoadEngine();
  void* p;
  wchar_t path[MAX_PATH];
  char calls[256];
  if (!engine) return;
  SetLastError(0x2A2Au);
  p = NewParser();
  CHECK(GetLastError() == code, "last error after a failed binding: %lu, expected %lu", GetLastError(), code);
  if (!p) return;
  ControlCalls(calls, sizeof calls);
  CHECK(strcmp(calls, expectedCalls) == 0, "binding calls: [%s], expected [%s]", calls, expectedCalls);
  Join(path, g_fixtures, L"real\\sample.apk");
  CHECK(Bool(CALL(IsZipFileFn, p, kIsZipFile, path), "IsZipFile"), "IsZipFile through Win32");
  CHECK(LogCount("VfCreateFileW") == 0, "an unbound engine was called");
  CALL0(ReleaseFn, p, kRelease);
  /* The module released the reference it took: the host's was the last. */
  FreeLibrary(engine);
  CHECK(GetModuleHandleW(L"vumo.dll") == NULL, "the module kept a reference to an engine it did not bind");
}

static void ScenarioLateEngine(void) {
  HMODULE engine;
  void* p;
  void* q;
  wchar_t path[MAX_PATH];
  p = NewParser();
  engine = LoadEngine();
  if (!p || !engine) return;
  SetLastError(0x2A2Au);
  q = NewParser();
  CHECK(GetLastError() == 0x2A2Au, "the binding ran again: last error %lu", GetLastError());
  Join(path, g_fixtures, L"real\\sample.apk");
  if (q) CHECK(Bool(CALL(IsZipFileFn, q, kIsZipFile, path), "IsZipFile"), "IsZipFile through Win32");
  CHECK(LogCount("CoreAttach") == 0 && LogCount("VfCreateFileW") == 0,
        "an engine loaded after the first CreateParser was used");
  if (q) CALL0(ReleaseFn, q, kRelease);
  CALL0(ReleaseFn, p, kRelease);
  FreeLibrary(engine);
  CHECK(GetModuleHandleW(L"vumo.dll") == NULL, "the module took a reference to a late engine");
}

/* Ten threads call CreateParser at once: one binding attempt in all. */
static volatile LONG g_go;

static DWORD WINAPI CreateOnThread(LPVOID out) {
  while (!g_go) Sleep(0);
  if (g_createParser((void**)out) != 0) *(void**)out = NULL;
  return 0;
}

static void ScenarioThreads(void) {
  HMODULE engine = LoadEngine();
  HANDLE threads[10];
  void* parsers[10];
  int i, j;
  if (!engine) return;
  for (i = 0; i < 10; ++i) {
    parsers[i] = NULL;
    threads[i] = CreateThread(NULL, 0, CreateOnThread, &parsers[i], 0, NULL);
    CHECK(threads[i] != NULL, "CreateThread");
  }
  InterlockedExchange(&g_go, 1);
  WaitForMultipleObjects(10, threads, TRUE, INFINITE);
  for (i = 0; i < 10; ++i) {
    CloseHandle(threads[i]);
    CHECK(parsers[i] != NULL, "thread %d made no parser", i);
    for (j = 0; j < i; ++j) CHECK(parsers[i] != parsers[j], "threads %d and %d got one parser", i, j);
  }
  CHECK(LogCount("CoreAttach") == 1 && LogCount("StartRegCore") == 1, "binding attempts: %d",
        LogCount("CoreAttach"));
  for (i = 0; i < 10; ++i)
    if (parsers[i]) CALL0(ReleaseFn, parsers[i], kRelease);
  /* The process ends with the module and its bound engine still loaded, as
   * a host that simply exits leaves them: the teardown then runs at process
   * exit and must let the process end normally. */
  g_module = NULL;
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "";
  DWORD n;
  if (argc < 3) {
    fprintf(stderr, "usage: host SCENARIO FIXTURES_DIR [ENGINE_DIR [CODE CALLS]]\n");
    return 2;
  }
  PathArgument(argv[2], g_fixtures);
  if (argc > 3) PathArgument(argv[3], g_engineDir);
  n = GetTempPathW(MAX_PATH, g_scratch);
  CHECK(n > 0 && n < MAX_PATH - 40, "GetTempPathW");
  {
    wchar_t wide[32];
    Widen(scenario, wide, 32);
    /* One folder per scenario and engine variant: ctest runs them at once. */
    const wchar_t* variant = wcsrchr(g_engineDir, L'\\');
    _snwprintf(g_scratch + n, MAX_PATH - n, L"apkinfo-%ls-%ls", wide, variant ? variant + 1 : L"");
    g_scratch[MAX_PATH - 1] = 0;
  }
  /* The scratch folder of an earlier run is used again; whatever a run
   * reads back it writes afresh. */
  if (!CreateDirectoryW(g_scratch, NULL)) {
    DWORD error = GetLastError();
    CHECK(error == ERROR_ALREADY_EXISTS, "create the scratch folder: error %lu", error);
  }

  if (LoadApkinfo()) {
    LoadExpected();
    if (strcmp(scenario, "slots") == 0) {
      ScenarioSlots();
    } else if (strcmp(scenario, "bound") == 0 && argc > 3) {
      ScenarioBound();
    } else if (strcmp(scenario, "bind-fails") == 0 && argc > 5) {
      ScenarioBindFails(strtoul(argv[4], NULL, 10), strcmp(argv[5], "-") == 0 ? "" : argv[5]);
    } else if (strcmp(scenario, "late-engine") == 0 && argc > 3) {
      ScenarioLateEngine();
    } else if (strcmp(scenario, "codepage") == 0) {
      ScenarioCodePage();
    } else if (strcmp(scenario, "threads") == 0 && argc > 3) {
      ScenarioThreads();
    } else {
      CHECK(0, "unknown scenario or missing arguments: %s", scenario);
    }
  }
  if (g_module) FreeLibrary(g_module);
  return CheckSummary(scenario);
}
