/* Line logs of the stand-in programs. Each line starts with milliseconds since the machine started, so
   the end-to-end tests can order what different programs saw; lines are flushed at once because the
   tests read the logs while the programs run. */
#ifndef WINKIT_LOG_H
#define WINKIT_LOG_H

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* winkitLog;

#if defined(__GNUC__)
#define WINKIT_MAYBE_UNUSED __attribute__((unused))
#else
#define WINKIT_MAYBE_UNUSED
#endif

/* Opens the log named by the environment variable, appending; without it nothing is written. */
WINKIT_MAYBE_UNUSED static void WinkitOpenLog(const wchar_t* variable) {
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(variable, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        winkitLog = _wfopen(path, L"ab");
}

WINKIT_MAYBE_UNUSED static void WinkitLog(const char* format, ...) {
    va_list args;
    if (!winkitLog)
        return;
    fprintf(winkitLog, "%llu ", (unsigned long long)GetTickCount64());
    va_start(args, format);
    vfprintf(winkitLog, format, args);
    va_end(args);
    fputc('\n', winkitLog);
    fflush(winkitLog);
}

/* A whole-number environment setting, or the fallback when it is unset or not a number. */
WINKIT_MAYBE_UNUSED static long WinkitEnvNumber(const wchar_t* variable, long fallback) {
    wchar_t text[64];
    wchar_t* end = NULL;
    long value;
    DWORD n = GetEnvironmentVariableW(variable, text, 64);
    if (n == 0 || n >= 64)
        return fallback;
    value = wcstol(text, &end, 0);
    return (end && *end == 0) ? value : fallback;
}

/* UTF-8 for the logs. */
WINKIT_MAYBE_UNUSED static void WinkitUtf8(const wchar_t* text, char* out, int size) {
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL) == 0 && size > 0)
        out[0] = 0;
}

#endif
