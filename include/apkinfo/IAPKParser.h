// apkinfo host interface: what a host compiles against to load the module,
// obtain a parser through CreateParser and call its eleven operations by slot.
// The operation table order is part of the binary interface; never reorder it.
#ifndef APKINFO_IAPKPARSER_H
#define APKINFO_IAPKPARSER_H

#include <stdint.h>

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define APKINFO_CALL __stdcall
#else
#define APKINFO_CALL
#endif

#ifdef _WIN32
typedef wchar_t APKINFO_WCHAR;
#elif defined(__cplusplus)
typedef char16_t APKINFO_WCHAR;
#else
typedef uint16_t APKINFO_WCHAR;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A result blob made by ParseFile/ParseBuffer: opaque to the host, released
// only through FreeBlob.
typedef struct APKInfoBlob APKInfoBlob;

// {pointer, length}: a query packet handed out by BuildCloudQuery (released
// through FreeCloudQuery) or a reply handed in to ParseCloudReply.
typedef struct CloudPacket {
  uint8_t* data;
  uint32_t length;
} CloudPacket;

// One entry per blob, filled by ParseCloudReply. The host sets size = 524 in
// the first element; the module writes it into every element.
typedef struct CloudResult {
  uint32_t size;
  int32_t level;
  uint32_t bits;
  APKINFO_WCHAR description[256];
} CloudResult;

#ifdef __cplusplus
static_assert(sizeof(CloudResult) == 524, "CloudResult is 524 bytes");
#endif

#ifdef __cplusplus
}  // extern "C"

// The parser. No virtual destructor and no reference count: the object is
// destroyed only through Release (slot 1).
struct IAPKParser {
  virtual int32_t APKINFO_CALL GetVersion() = 0;                                  // slot 0
  virtual void APKINFO_CALL Release() = 0;                                        // slot 1
  virtual bool APKINFO_CALL IsZipFile(const APKINFO_WCHAR* path) = 0;             // slot 2
  virtual bool APKINFO_CALL Reserved(uint32_t a, uint32_t b) = 0;                 // slot 3
  virtual bool APKINFO_CALL ParseFile(const APKINFO_WCHAR* path,
                                      APKInfoBlob** out) = 0;                     // slot 4
  virtual bool APKINFO_CALL ParseBuffer(const uint8_t* data, uint32_t size,
                                        APKInfoBlob** out) = 0;                   // slot 5
  virtual bool APKINFO_CALL BuildCloudQuery(APKInfoBlob* const* blobs, uint32_t count,
                                            int32_t flag, uint32_t unused,
                                            CloudPacket* out) = 0;                // slot 6
  virtual bool APKINFO_CALL ParseCloudReply(APKInfoBlob* const* blobs, uint32_t count,
                                            const CloudPacket* reply, int32_t compressed,
                                            uint32_t unused,
                                            CloudResult* results) = 0;            // slot 7
  virtual bool APKINFO_CALL GetRiskDescription(uint32_t riskMask, APKINFO_WCHAR* out,
                                               uint32_t capacity) = 0;            // slot 8
  virtual void APKINFO_CALL FreeBlob(APKInfoBlob* blob) = 0;                      // slot 9
  virtual void APKINFO_CALL FreeCloudQuery(CloudPacket* packet) = 0;              // slot 10
};

extern "C" {
#endif

// Makes a parser: 0 (S_OK) with *out set, or E_FAIL (0x80004005) with *out
// untouched. The first call in a process binds the engine library once.
#ifdef __cplusplus
int32_t APKINFO_CALL CreateParser(IAPKParser** out);
#else
int32_t APKINFO_CALL CreateParser(void** out);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // APKINFO_IAPKPARSER_H
