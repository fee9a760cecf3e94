/* The Windows test programs' own checks (GoogleTest does not cross-build):
 * CHECK(condition, printf format, ...) reports a failing check with its
 * place and goes on; CheckSummary prints the tally and gives the exit code. */
#ifndef APKINFO_TESTS_WINDOWS_CHECK_H
#define APKINFO_TESTS_WINDOWS_CHECK_H

#include <stdarg.h>
#include <stdio.h>

static int g_checks;
static int g_failures;

static int CheckAt(int ok, const char* file, int line, const char* format, ...) {
  ++g_checks;
  if (!ok) {
    va_list args;
    ++g_failures;
    fprintf(stdout, "%s:%d: FAILED: ", file, line);
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
  }
  return ok;
}

#define CHECK(condition, ...) CheckAt((condition) ? 1 : 0, __FILE__, __LINE__, __VA_ARGS__)

static int CheckSummary(const char* name) {
  printf("%s: %d checks, %d failed\n", name, g_checks, g_failures);
  fflush(stdout);
  return g_failures == 0 && g_checks > 0 ? 0 : 1;
}

#endif
