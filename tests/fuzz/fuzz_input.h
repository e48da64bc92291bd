// The fuzz target's input: the store's header and both directory banks as XRAM holds them,
// then one byte that chooses the store id of the mount, then a sequence of operations.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H
#define TESTS_FUZZ_FUZZ_INPUT_H

#include <cstdint>

#include "sramapp/directory.h"

namespace fuzz {

// Header and banks lie back to back in XRAM, from the header on.
inline constexpr std::uint32_t xram_part = sramapp::header_length + 2 * sramapp::directory_length;
static_assert(sramapp::header_offset + xram_part == sramapp::gap_offset);

// The store id byte: even, the id in the current directory itself; odd, this one.
inline constexpr std::uint32_t other_store_id = 7;

// Operations, one kind byte each (taken modulo kind_count) followed by its arguments:
//   write     index:u8 length:u16 offset:u32   (data: the bytes that follow, as far as they go)
//   truncate  index:u8 new_size:u32
//   commit
//   read      index:u8 length:u16 offset:u32
//   file_read number:i8 length:u16 offset:u32
//   size      index:u8
//   mount
enum Kind : std::uint8_t { write, truncate, commit, read, file_read, size, mount, kind_count };

}  // namespace fuzz

#endif
