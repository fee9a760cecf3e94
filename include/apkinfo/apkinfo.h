/* apkinfo.h: the C API of libapkinfo.so for programs that embed the scan.
 *
 * It stands beside the host interface of IAPKParser.h, which stays what it
 * is, and gives what that interface keeps inside its opaque blob: every record
 * of a scan (key, package name, version code, certificate digest), the reason
 * a scan failed, the anomaly report, and the result as the JSON object that
 * `apkinfo scan --json` prints for one input.
 *
 *   apkinfo_result *r = apkinfo_scan_file("app.apk", APKINFO_SCAN_ANOMALIES);
 *   if (r == NULL) { perror("apkinfo"); return 1; }
 *   if (apkinfo_result_ok(r))
 *     for (size_t i = 0; i < apkinfo_record_count(r); ++i)
 *       printf("%s %s\n", apkinfo_record_package_name(r, i), apkinfo_record_cert_digest(r, i));
 *   else
 *     printf("failed: %s\n", apkinfo_result_error(r));
 *   apkinfo_result_free(r);
 *
 * Linux (POSIX) builds of the library only; the Windows DLL exports
 * CreateParser alone.
 *
 * Text: every string the API answers is NUL-terminated UTF-8 (bytes of a name
 * that are not valid UTF-8 become U+FFFD), except apkinfo_result_path, which
 * gives back the path's bytes as they were passed. Paths are the bytes the
 * operating system takes.
 *
 * Threads: every function may be called from any number of threads at once.
 * A result is immutable once made: any number of threads may read the same
 * result at once; apkinfo_result_free must not race with its readers.
 *
 * Lifetimes: a string answered for a result lives as long as the result. The
 * scan keeps no reference to the path or the buffer it was given. The
 * functions that read a result answer 0 or NULL for a NULL result
 * (apkinfo_result_status: APKINFO_CANNOT_OPEN).
 */
#ifndef APKINFO_APKINFO_H
#define APKINFO_APKINFO_H

#include <stddef.h>

#if defined(__GNUC__)
#define APKINFO_EXPORT __attribute__((visibility("default")))
#else
#define APKINFO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, "MAJOR.MINOR.PATCH" (e.g. "1.0.0"); a static string. */
APKINFO_EXPORT const char *apkinfo_version(void);

/* Options of a scan, or-ed together. None changes the records or the
 * outcome. */
enum {
  /* Also collect the anomaly report: the malformations the scan met. */
  APKINFO_SCAN_ANOMALIES = 1u << 0,
  /* Also read the signing view (as `apkinfo scan --signers`): the signature
   * schemes, their signers and certificates, and Android's verdict, given in
   * the JSON object as "signers"; with APKINFO_SCAN_ANOMALIES its sign.*
   * anomalies follow the scan's. */
  APKINFO_SCAN_SIGNERS = 1u << 1,
  /* With APKINFO_SCAN_SIGNERS: verify every signature (`--verify`), which
   * reads and digests every entry. */
  APKINFO_SCAN_VERIFY = 1u << 2,
  /* Also summarise the package (as `apkinfo info`): its identity, label and
   * icon resolved from its resources, SDK levels, permissions, features,
   * components, native code, signers and size, given in the JSON object as
   * "summary" (the object of `apkinfo info --json` with a null path; with
   * APKINFO_SCAN_VERIFY its verdict is verified). */
  APKINFO_SCAN_SUMMARY = 1u << 3
};

/* Why a scan failed; APKINFO_OK for a scan that gave records. The values are
 * stable; apkinfo_result_error gives the matching text. */
typedef enum apkinfo_status {
  APKINFO_OK = 0,
  APKINFO_CANNOT_OPEN = 1,          /* "cannot open" */
  APKINFO_NOT_ZIP = 2,              /* "not a zip archive" */
  APKINFO_DAMAGED_ARCHIVE = 3,      /* "damaged archive" */
  APKINFO_MANIFEST_TOO_LARGE = 4,   /* "manifest too large" (above 1 MiB) */
  APKINFO_SIGNATURE_TOO_LARGE = 5,  /* "signature file too large" (above 64 KiB) */
  APKINFO_NO_MANIFEST = 6,          /* "no manifest" */
  APKINFO_NO_SIGNATURE = 7,         /* "no signature file" */
  APKINFO_MANIFEST_FIELDS = 8,      /* "manifest fields not found" */
  APKINFO_NO_DIGEST = 9,            /* "no certificate digest" */
  APKINFO_NOT_REGULAR_FILE = 10,    /* "not a regular file": a FIFO, socket or device, never read */
  APKINFO_TOO_LARGE = 11,           /* "too large (more than 2 GiB)" */
  APKINFO_OUT_OF_MEMORY = 12,       /* "out of memory": this input could not be read within the memory there is */
  APKINFO_CANNOT_READ = 13          /* "cannot read": the bytes do not all read (the Python package: a mapped file that shrank) */
} apkinfo_status;

/* The outcome of one scan: opaque, made by a scan, released by
 * apkinfo_result_free. */
typedef struct apkinfo_result apkinfo_result;

/* Scans the APK at path (a NUL-terminated file name) once. flags: the
 * APKINFO_SCAN_* options or-ed together, or 0. Answers a new result, also
 * when the scan fails (read it with apkinfo_result_ok); NULL only when path
 * is NULL, flags has an unknown bit or APKINFO_SCAN_VERIFY without
 * APKINFO_SCAN_SIGNERS (errno EINVAL), or memory ran out (errno ENOMEM). */
APKINFO_EXPORT apkinfo_result *apkinfo_scan_file(const char *path, unsigned flags);

/* The same for an APK of size bytes at data, which are only read, and only
 * during the call. data may be NULL when size is 0. A buffer of 4 GiB or
 * more fails as APKINFO_CANNOT_OPEN. */
APKINFO_EXPORT apkinfo_result *apkinfo_scan_buffer(const void *data, size_t size, unsigned flags);

/* Releases a result and every string it answered; NULL is ignored. */
APKINFO_EXPORT void apkinfo_result_free(apkinfo_result *result);

/* 1 when the scan gave at least one record (exactly when IAPKParser's
 * ParseFile would answer true), 0 otherwise. */
APKINFO_EXPORT int apkinfo_result_ok(const apkinfo_result *result);

/* Why the scan failed, or APKINFO_OK. */
APKINFO_EXPORT apkinfo_status apkinfo_result_status(const apkinfo_result *result);

/* The reason as text ("not a zip archive"), NULL when the scan is ok. */
APKINFO_EXPORT const char *apkinfo_result_error(const apkinfo_result *result);

/* The path the result was scanned from, byte for byte; NULL for a buffer. */
APKINFO_EXPORT const char *apkinfo_result_path(const apkinfo_result *result);

/* The records, one per signature file that yields a certificate digest, in
 * the archive's item order; 0 when the scan failed. */
APKINFO_EXPORT size_t apkinfo_record_count(const apkinfo_result *result);

/* The fields of record index (from 0); NULL when index is not below
 * apkinfo_record_count. key and cert_digest are 32 lower-case hexadecimal
 * digits; version_code is the manifest's text and may be empty. */
APKINFO_EXPORT const char *apkinfo_record_key(const apkinfo_result *result, size_t index);
APKINFO_EXPORT const char *apkinfo_record_package_name(const apkinfo_result *result, size_t index);
APKINFO_EXPORT const char *apkinfo_record_version_code(const apkinfo_result *result, size_t index);
APKINFO_EXPORT const char *apkinfo_record_cert_digest(const apkinfo_result *result, size_t index);

/* The anomalies met, in the order met; 0 when the scan was made without
 * APKINFO_SCAN_ANOMALIES. Also a failed scan has them. */
APKINFO_EXPORT size_t apkinfo_anomaly_count(const apkinfo_result *result);

/* The parts of anomaly index (from 0); NULL when index is not below
 * apkinfo_anomaly_count. code is stable ("zip.crc-mismatch"); where names
 * the place ("item 2 'META-INF/CERT.RSA', offset 0x38"); detail says what
 * was seen. */
APKINFO_EXPORT const char *apkinfo_anomaly_code(const apkinfo_result *result, size_t index);
APKINFO_EXPORT const char *apkinfo_anomaly_where(const apkinfo_result *result, size_t index);
APKINFO_EXPORT const char *apkinfo_anomaly_detail(const apkinfo_result *result, size_t index);

/* The result as one JSON object on one line, without a line end: for a file
 * scanned with APKINFO_SCAN_ANOMALIES (as the tool scans), exactly the line
 * `apkinfo scan --json` prints for it ("path", then "pathBytes", the name's
 * bytes in hexadecimal, when the name is not valid UTF-8; "ok", "records",
 * "apk", the package's identity, "error" when not ok, "anomalies"), and with
 * APKINFO_SCAN_SIGNERS (and VERIFY) the line of `apkinfo scan --json
 * --signers [--verify]` ("signers"); with APKINFO_SCAN_SUMMARY "summary"
 * last; for a buffer "path" is null.
 * NULL only when memory ran out (errno ENOMEM). */
APKINFO_EXPORT const char *apkinfo_result_json(const apkinfo_result *result);

#ifdef __cplusplus
}
#endif

#endif
