// A process-wide variable as a small number, shared by every module of the process whatever its
// C run-time: the incomplete QuorApi leaves its traces this way, and its test reads them.
#ifndef TESTS_SUPPORT_ENVIRONMENT_H
#define TESTS_SUPPORT_ENVIRONMENT_H

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#  include <windows.h>
#endif

// The variable's value as a number; 0 when it is not set.
inline int read_variable(const char* name)
{
#if defined(_WIN32)
    char value[16] = {};
    return GetEnvironmentVariableA(name, value, sizeof value) > 0 ? std::atoi(value) : 0;
#else
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
#endif
}

inline void write_variable(const char* name, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
#if defined(_WIN32)
    SetEnvironmentVariableA(name, text);
#else
    setenv(name, text, 1);
#endif
}

#endif
