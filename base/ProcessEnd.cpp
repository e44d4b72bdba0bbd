/*
 * Flushes the C streams first because TerminateProcess skips that; elsewhere code is simply
 * returned.
 */
#include "base/ProcessEnd.h"

#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

int FinishProcess(int code)
{
    std::fflush(nullptr);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}
