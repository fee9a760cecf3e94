// The one door to the operating system: the subset of Win32 that the module
// uses. On Windows it is the real API; elsewhere platform/posix implements the
// same names with the Win32 constant values and result meanings (HANDLE holds
// a file descriptor, NAME.dll stands for libNAME.so, last error is errno, the
// ANSI code page is UTF-8, LoadStringW reads the compiled-in string table).
#ifndef APKINFO_PLATFORM_WIN32_H
#define APKINFO_PLATFORM_WIN32_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlwapi.h>

// A wide (WCHAR) string or character literal: WCHAR is wchar_t here.
#define APKINFO_WTEXT_(s) L##s
#define WTEXT(s) APKINFO_WTEXT_(s)

// A narrow file name as UTF-16 (see the POSIX declaration): on Windows a
// narrow name is ANSI text.
inline int PathToWideChar(LPCSTR path, int pathCount, LPWSTR wide, int wideCount) {
  return MultiByteToWideChar(CP_ACP, 0, path, pathCount, wide, wideCount);
}

#else  // POSIX

#include <pthread.h>
#include <stdint.h>

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef char16_t WCHAR;
typedef char CHAR;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef WORD* LPWORD;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef BOOL* LPBOOL;
typedef intptr_t INT_PTR;
typedef INT_PTR (*FARPROC)();

#define WINAPI
#define TRUE 1
#define FALSE 0

// A wide (WCHAR) string or character literal: WCHAR is char16_t here. Code
// shared with Windows writes WTEXT("...") rather than u"..." or L"...".
#define APKINFO_WTEXT_(s) u##s
#define WTEXT(s) APKINFO_WTEXT_(s)

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Where a positional read starts (ReadFile with an OVERLAPPED on a handle
// opened for ordinary reads): the offset's low and high 32 bits. The other
// members are kept for the layout and never used.
typedef struct _OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// A signed 64-bit count; only the whole value is used.
typedef union _LARGE_INTEGER {
  int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

typedef int16_t SHORT;

typedef struct _COORD {
  SHORT X;
  SHORT Y;
} COORD;

typedef struct _SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
} SMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

// A recursive mutex, as a Win32 critical section is.
typedef struct _CRITICAL_SECTION {
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define MAX_PATH 260

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

#define ALL_PROCESSOR_GROUPS 0xFFFFu

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define CP_ACP 0u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_HANDLE_EOF 38u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

#define S_OK ((int32_t)0)
#define E_FAIL ((int32_t)0x80004005)

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// Files. The handle carries a file descriptor: (HANDLE)(intptr_t)fd.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// With an OVERLAPPED the read starts at its offset (pread) and, as on Windows
// for a handle opened for ordinary reads, completes before the call returns;
// an offset at or past the end answers FALSE with ERROR_HANDLE_EOF.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL CloseHandle(HANDLE object);
DWORD GetFileType(HANDLE file);

// Console. The standard handles are descriptors 0, 1 and 2; GetConsoleMode
// succeeds only for a terminal (mode then receives 0: no modes are modelled).
HANDLE GetStdHandle(DWORD stdHandle);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
// A terminal's size: columns in dwSize.X and srWindow (Left 0, Right
// columns - 1), rows in dwSize.Y and srWindow; the cursor and attributes are
// not modelled (0); rows may be 0 when the terminal knows only its width.
// Fails for anything but a terminal that reports its columns.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);

// Modules and libraries. NAME.dll is the shared object libNAME.so (a bare name
// without extension gets .dll first, as on Windows). GetModuleHandleW finds an
// object already loaded, by the last component of its path, and takes no
// reference; a handle is the dlopen handle of the object.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// The thread's last-error value, which is errno.
void SetLastError(DWORD code);
DWORD GetLastError(void);

// Code pages. CP_ACP and CP_THREAD_ACP are UTF-8; invalid input becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                        LPWSTR wide, int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount,
                        LPSTR multiByte, int multiByteCount, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar);

// File names. A name is bytes, and every byte string converts to UTF-16 and
// back unchanged: its valid UTF-8 is text, and every other byte B (0x80 to
// 0xFF) becomes the lone surrogate U+DC00 + B, which the calls that take a
// path (CreateFileW, LoadLibraryW, GetModuleHandleW) turn back into B; what
// GetModuleFileNameW answers is converted the same way. Counts and results
// as for MultiByteToWideChar.
int PathToWideChar(LPCSTR path, int pathCount, LPWSTR wide, int wideCount);

// Times.
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME fileTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);

// Resources: the module's compiled-in string table (one per process image, so
// the instance handle is ignored).
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// Shell path helper: the last '.' that no backslash or space follows, or the
// terminating NUL when there is none.
LPWSTR PathFindExtensionW(LPCWSTR path);

// Threads and synchronisation. GetActiveProcessorCount counts the
// processors this process may run on (its affinity), whatever the group.
DWORD GetActiveProcessorCount(WORD groupNumber);
void Sleep(DWORD milliseconds);
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);

#endif  // _WIN32

#endif  // APKINFO_PLATFORM_WIN32_H
