// A QuorApi that lacks QuorWriteXRAM. None of its entry points may ever be called: the device
// object must refuse a library that misses any of the four. It leaves its traces in the
// environment, which outlives the library when the device object unloads it:
//   INCOMPLETE_QUORAPI_LOADS   how many times it has been loaded
//   INCOMPLETE_QUORAPI_CALLED  set when one of its entry points was called
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#  include <windows.h>
#endif

#include "platform/io/quorapi.h"

namespace {

void set_variable(const char* name, const char* value)
{
#if defined(_WIN32)
    // The process's own environment block, which every module sees, whatever its C run-time.
    SetEnvironmentVariableA(name, value);
#else
    setenv(name, value, 1);
#endif
}

int variable(const char* name)
{
#if defined(_WIN32)
    char value[16] = {};
    return GetEnvironmentVariableA(name, value, sizeof value) > 0 ? std::atoi(value) : 0;
#else
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
#endif
}

std::int32_t called()
{
    set_variable("INCOMPLETE_QUORAPI_CALLED", "1");
    return 0;
}

struct CountLoads {
    CountLoads()
    {
        // No std::to_string: its unique symbols would keep the library from ever unloading.
        char count[16];
        std::snprintf(count, sizeof count, "%d", variable("INCOMPLETE_QUORAPI_LOADS") + 1);
        set_variable("INCOMPLETE_QUORAPI_LOADS", count);
    }
} count_loads;

}  // namespace

#if defined(_WIN32)
#  define ENTRY extern "C" __declspec(dllexport) std::int32_t QUORAPI_CALL
#else
#  define ENTRY extern "C" __attribute__((visibility("default"))) std::int32_t QUORAPI_CALL
#endif

ENTRY QuorInitXRAM(std::uint32_t*, std::int32_t)
{
    return called();
}

ENTRY QuorReadXRAM(std::uint32_t, std::int32_t, unsigned char*, std::int32_t)
{
    return called();
}

ENTRY QuorUninitXRAM(std::uint32_t)
{
    return called();
}
