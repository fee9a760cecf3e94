// DOS date/time and calendar time to FILETIME (100 ns units since 1601-01-01).
// Invalid fields fail and leave the output untouched, as on Windows.
#include "platform/win32.h"

#include <errno.h>

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since m - 1 indexes the table unchecked. February 1900 has 28 days, February
// 2000 has 29.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to y-m-d (proleptic Gregorian).
int64_t DaysSince1601(int y, int m, int d) {
  // Civil-from-days inverse, shifted so that March is the first month.
  int64_t yy = y - (m <= 2 ? 1 : 0);
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t mp = (m + 9) % 12;
  // Days before month mp, with March as 0: April has mp 1 and (153 + 2) / 5 = 31. The leap day
  // falls at the end of such a year, so it shifts no other month.
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1601-01-01, era 4 and doe 306 give 584388 + 306 - 719468 = -134774, which the last step
  // brings to 0.
  int64_t daysSince1970 = era * 146097 + doe - 719468;
  return daysSince1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

bool Compose(int year, int month, int day, int hour, int minute, int second, int ms, LPFILETIME out) {
  // The month test must come before DaysInMonth, which would otherwise index outside its table.
  // The year limits keep seconds non-negative for the unsigned cast and ticks below 2^63.
  if (out == nullptr || year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59 || ms > 999 ||
      hour < 0 || minute < 0 || second < 0 || ms < 0) {
    errno = ERROR_INVALID_PARAMETER;
    return false;
  }
  int64_t seconds = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000u + static_cast<uint64_t>(ms) * 10000u;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

}  // namespace

BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME fileTime) {
  // 0x5821 splits into day 1, month 1 and 44 years after 1980: 2024-01-01. A zero date has month
  // 0, so Compose rejects it.
  int day = fatDate & 0x1F;
  int month = (fatDate >> 5) & 0x0F;
  int year = 1980 + (fatDate >> 9);
  // Stored in 2-second units: 29 means 58, while 30 and 31 give 60 and 62, which Compose rejects.
  int second = (fatTime & 0x1F) * 2;
  int minute = (fatTime >> 5) & 0x3F;
  int hour = fatTime >> 11;
  return Compose(year, month, day, hour, minute, second, 0, fileTime) ? TRUE : FALSE;
}

// wDayOfWeek is not read, so a weekday that disagrees with the date makes no difference.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
  if (st == nullptr) {
    errno = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  return Compose(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond,
                 st->wMilliseconds, fileTime)
             ? TRUE
             : FALSE;
}
