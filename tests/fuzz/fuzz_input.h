// The fuzz target's input, in four parts:
//
//   xram      the store's header and both directory banks as XRAM holds them (xram_part bytes)
//   settings  flags:u8 store_id:u32 slot_limit:u16 operations_length:u16
//   ops       operations_length bytes of operations
//   data      the rest: the bytes that writes store, taken in turn and from the start again when
//             they run out (zeros when there are none)
//
// Missing bytes read as zero. Every u16 and u32 is little-endian.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H
#define TESTS_FUZZ_FUZZ_INPUT_H

#include <cstdint>

#include "sramapp/directory.h"

namespace fuzz {

// Header and banks lie back to back in XRAM, from the header on.
inline constexpr std::uint32_t xram_part = sramapp::header_length + 2 * sramapp::directory_length;
static_assert(sramapp::header_offset + xram_part == sramapp::gap_offset);

// settings.flags
inline constexpr std::uint8_t format_first = 1;    // start with a format rather than a mount
inline constexpr std::uint8_t given_store_id = 2;  // use settings.store_id rather than the id in
                                                   // the current directory (7 without one)
inline constexpr std::uint32_t settings_length = 1 + 4 + 2 + 2;
inline constexpr std::uint32_t fallback_store_id = 7;

// Slot limits are taken modulo this: 0 to 500, and 501, which SramApp_Init refuses.
inline constexpr std::uint32_t slot_limit_choices = sramapp::slot_count + 2;

// Operations, one kind byte each (taken modulo kind_count) followed by its arguments:
//   write      index:u8 length:u16 offset:u32  (its bytes from the data part)
//   truncate   index:u8 new_size:u32
//   commit
//   read       index:u8 length:u16 offset:u32  (length modulo 2048)
//   file_read  number:i8 length:u16 offset:u32 (length modulo 8192)
//   size       index:u8
//   mount      slot_limit:u16
//   format     slot_limit:u16
//   uninit
//   fail       entry:u8 nth:u8 result:u8      a fault at the (nth % 8 + 1)-th call from now of
//                                              entry % 4 (open, read, write, close), answering
//                                              fault_results[result % 5]; a write stores its
//                                              bytes all the same when result / 5 is odd
//   power_cut  bytes:u16                       the power fails once that many more bytes are
//                                              written
//   power_on
enum Kind : std::uint8_t {
    write,
    truncate,
    commit,
    read,
    file_read,
    size,
    mount,
    format,
    uninit,
    fail,
    power_cut,
    power_on,
    kind_count
};

inline constexpr const char* kind_names[] = {"write",     "truncate", "commit",    "read",
                                             "file_read", "size",     "mount",     "format",
                                             "uninit",    "fail",     "power_cut", "power_on"};
static_assert(sizeof kind_names / sizeof kind_names[0] == kind_count, "a name for every kind");

// A fault's answers: failures of no particular meaning, the simulator's "no power", and busy,
// which an opening retries (after a pause of 1 ms) and any other call takes as a failure.
inline constexpr std::int32_t fault_results[] = {-7, 5, 9, -1, -4};
inline constexpr std::uint32_t fault_result_count = 5;
inline constexpr std::uint32_t fault_reach = 8;

}  // namespace fuzz

#endif
