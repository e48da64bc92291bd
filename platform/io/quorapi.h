// The board's hardware-access library, QuorApi, as this system calls it.
//
// QuorApi is loaded at run time by its bare file name and reached through four entry points.
// This header states only what the device object relies on: the names, the argument order and
// the results 0 (success) and -4 (busy, from opening). Everything else about the library is its
// own business. The simulated QuorApi implements the same four entry points from this header.
#ifndef PLATFORM_IO_QUORAPI_H
#define PLATFORM_IO_QUORAPI_H

#include <cstdint>

// The board library uses the platform's default C calling convention.
#if defined(_WIN32)
#  define QUORAPI_CALL __cdecl
#else
#  define QUORAPI_CALL
#endif

namespace Platform {
namespace IO {
namespace Quor {

// The opaque handle that opening XRAM access fills in and the other three entry points take.
using XramHandle = std::uint32_t;

// Open XRAM access: fills in *handle. The second argument is always open_mode.
using InitXramFn = std::int32_t(QUORAPI_CALL*)(XramHandle* handle, std::int32_t mode);
// Copy length bytes of XRAM at address into buffer.
using ReadXramFn = std::int32_t(QUORAPI_CALL*)(XramHandle handle, std::int32_t address,
                                               unsigned char* buffer, std::int32_t length);
// Store length bytes from buffer (only read) into XRAM at address.
using WriteXramFn = std::int32_t(QUORAPI_CALL*)(XramHandle handle, std::int32_t address,
                                                const unsigned char* buffer, std::int32_t length);
// Close XRAM access.
using UninitXramFn = std::int32_t(QUORAPI_CALL*)(XramHandle handle);
// Optional, and not a board's: which XRAM this library reaches, as a name that every process
// reaching the same XRAM gets alike; null when no other process can reach it, or when the library
// keeps other processes off it itself (the simulator). A library without it reaches the one
// device of the machine.
using XramNameFn = const char*(QUORAPI_CALL*)();

inline constexpr const char library_name[] = "QuorApi";
inline constexpr const char init_xram_name[] = "QuorInitXRAM";
inline constexpr const char read_xram_name[] = "QuorReadXRAM";
inline constexpr const char write_xram_name[] = "QuorWriteXRAM";
inline constexpr const char uninit_xram_name[] = "QuorUninitXRAM";
inline constexpr const char xram_name_name[] = "QuorXramName";

// The integer passed to QuorInitXRAM beside the handle pointer.
inline constexpr std::int32_t open_mode = 8;
// QuorInitXRAM's answer while another user holds the device; the call may be repeated.
inline constexpr std::int32_t result_busy = -4;
inline constexpr std::int32_t result_ok = 0;

}  // namespace Quor
}  // namespace IO
}  // namespace Platform

#endif
