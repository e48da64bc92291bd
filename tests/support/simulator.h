// Test helpers over the simulated QuorApi: its call log as a vector, and typed views of XRAM.
#ifndef TESTS_SUPPORT_SIMULATOR_H
#define TESTS_SUPPORT_SIMULATOR_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "support/pattern.h"

// Stands in the global namespace, beside QuorSimCall, so that argument-dependent lookup finds it
// when googletest or std::vector compares two logs. The result counts too: a failed transfer
// differs from a successful one at the same place.
inline bool operator==(const QuorSimCall& a, const QuorSimCall& b)
{
    return a.entry == b.entry && a.address == b.address && a.length == b.length &&
           a.result == b.result;
}

// googletest picks this up to print a call in a failed comparison. The entry indexes the name
// table unchecked, so it must be a real QuorSimEntry value.
inline std::ostream& operator<<(std::ostream& out, const QuorSimCall& call)
{
    return out << quorsim_entry_names[call.entry] << "(" << call.address << ", " << call.length
               << ") -> " << call.result;
}

namespace sim {

// A copy of the log as it stands, so later device calls or a cleared log do not change it.
inline std::vector<QuorSimCall> calls()
{
    std::vector<QuorSimCall> log(quorsim_call_count());
    for (std::uint32_t i = 0; i < log.size(); ++i)
        quorsim_call(i, &log[i]);
    return log;
}

// The transfers of the log, opens and closes left out.
inline std::vector<QuorSimCall> transfers()
{
    std::vector<QuorSimCall> result;
    for (const QuorSimCall& call : calls())
        if (call.entry == QUORSIM_READ || call.entry == QUORSIM_WRITE)
            result.push_back(call);
    return result;
}

// Builds an expected record to compare with transfers(); a result of 0 is the default.
inline QuorSimCall transfer(QuorSimEntry entry, std::uint32_t address, std::uint32_t length,
                            std::int32_t result = 0)
{
    return QuorSimCall{entry, static_cast<std::int32_t>(address), static_cast<std::int32_t>(length),
                       result};
}

inline QuorSimCall read(std::uint32_t address, std::uint32_t length, std::int32_t result = 0)
{
    return transfer(QUORSIM_READ, address, length, result);
}

inline QuorSimCall write(std::uint32_t address, std::uint32_t length, std::int32_t result = 0)
{
    return transfer(QUORSIM_WRITE, address, length, result);
}

// Points into the live XRAM: access through it bypasses the device calls and leaves no log entry.
// The offset is not checked.
inline unsigned char* at(std::uint32_t offset)
{
    return quorsim_xram() + offset;
}

inline std::uint32_t u32(std::uint32_t offset)
{
    return sramapp::load_u32_le(at(offset));
}

inline void set_u32(std::uint32_t offset, std::uint32_t value)
{
    sramapp::store_u32_le(at(offset), value);
}

inline std::uint32_t bank_word()
{
    return u32(sramapp::bank_word_offset);
}

// A copy: changing it reaches XRAM only through set_bank().
inline sramapp::SramDirectory bank(std::uint32_t b)
{
    sramapp::SramDirectory directory;
    std::memcpy(&directory, at(sramapp::directory_bank_offset(b)), sizeof directory);
    return directory;
}

// Stores the record as given, checksum included, so a caller that changes a field decides whether
// the checksum still matches.
inline void set_bank(std::uint32_t b, const sramapp::SramDirectory& directory)
{
    std::memcpy(at(sramapp::directory_bank_offset(b)), &directory, sizeof directory);
}

// XRAM as it is now, for comparing regions before and after.
inline std::vector<unsigned char> snapshot()
{
    return std::vector<unsigned char>(quorsim_xram(), quorsim_xram() + quorsim_xram_size());
}

// `before` comes from snapshot(); offset + length must stay within its size, as nothing checks it.
inline bool same_region(const std::vector<unsigned char>& before, std::uint32_t offset,
                        std::uint32_t length)
{
    return std::memcmp(before.data() + offset, at(offset), length) == 0;
}

// Fills all of XRAM with bytes that no store writes by chance.
inline void fill_with_pattern()
{
    const Bytes bytes = pattern(quorsim_xram_size(), 0xE5);
    std::memcpy(quorsim_xram(), bytes.data(), bytes.size());
}

}  // namespace sim

#endif
