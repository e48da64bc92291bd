// A QuorApi that lacks QuorWriteXRAM. None of its entry points may ever be called: the device
// object must refuse a library that misses any of the four. It leaves its traces in the process
// environment, which outlives the library when the device object unloads it:
//   INCOMPLETE_QUORAPI_LOADS   how many times it has been loaded
//   INCOMPLETE_QUORAPI_CALLED  set when one of its entry points was called
// (No std::to_string or the like here: their unique symbols would keep the library from ever
// unloading.)
#include <cstdint>

#include "platform/io/quorapi.h"
#include "support/environment.h"
#include "support/stand_in_export.h"

namespace {

std::int32_t called()
{
    write_variable("INCOMPLETE_QUORAPI_CALLED", 1);
    return 0;
}

struct CountLoads {
    CountLoads()
    {
        write_variable("INCOMPLETE_QUORAPI_LOADS", read_variable("INCOMPLETE_QUORAPI_LOADS") + 1);
    }
} count_loads;

}  // namespace

#define ENTRY STAND_IN_EXPORT std::int32_t QUORAPI_CALL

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
