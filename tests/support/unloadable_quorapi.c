/* A QuorApi that the system really unmaps once the last reference to it goes. The simulator
 * is C++ and, on Linux, stays mapped for the life of the process, which would hide a binding
 * that holds no reference of its own. This one is plain C without a constructor, a destructor
 * or anything else that pins it: the four entry points over a small XRAM in a static array,
 * and unloadable_quorapi_calls(), how many entry point calls it has received since it was
 * mapped (its test reads that through the loader). */
#include <stdint.h>
#include <string.h>

#include "support/stand_in_export.h"

/* The entry points in the board library's calling convention (platform/io/quorapi.h, which is
 * C++). */
#if defined(_WIN32)
#  define ENTRY STAND_IN_EXPORT int32_t __cdecl
#else
#  define ENTRY STAND_IN_EXPORT int32_t
#endif

/* Covers the whole store, which ends at byte 552960. */
#define XRAM_SIZE 0x90000u
#define ISSUED_HANDLE 0x7E570001u
#define NOT_OPEN (-3)
#define OUT_OF_RANGE (-2)

static unsigned char xram[XRAM_SIZE];
static int open_now;
static uint32_t calls;

static int32_t transfer_check(uint32_t handle, int32_t address, int32_t length)
{
    ++calls;
    if (!open_now || handle != ISSUED_HANDLE)
        return NOT_OPEN;
    if (address < 0 || length < 0 || (uint32_t)address + (uint32_t)length > XRAM_SIZE)
        return OUT_OF_RANGE;
    return 0;
}

STAND_IN_EXPORT uint32_t unloadable_quorapi_calls(void)
{
    return calls;
}

ENTRY QuorInitXRAM(uint32_t* handle, int32_t mode)
{
    (void)mode;
    ++calls;
    *handle = ISSUED_HANDLE;
    open_now = 1;
    return 0;
}

ENTRY QuorReadXRAM(uint32_t handle, int32_t address, unsigned char* buffer, int32_t length)
{
    const int32_t refused = transfer_check(handle, address, length);
    if (refused == 0)
        memcpy(buffer, xram + address, (size_t)length);
    return refused;
}

ENTRY QuorWriteXRAM(uint32_t handle, int32_t address, const unsigned char* buffer, int32_t length)
{
    const int32_t refused = transfer_check(handle, address, length);
    if (refused == 0)
        memcpy(xram + address, buffer, (size_t)length);
    return refused;
}

ENTRY QuorUninitXRAM(uint32_t handle)
{
    ++calls;
    if (!open_now || handle != ISSUED_HANDLE)
        return NOT_OPEN;
    open_now = 0;
    return 0;
}
