// The rule that decides whether a stored store mounts, in one place: the mount applies it to
// what it reads from the device, and the tools and the fuzz target apply it to image bytes, so
// that a tool can never call a store good that the library would refuse, or the other way round.
//
// A mount reads the header first and the directory only when the header passes, so the rule has
// two steps. Each gives the result code the mount returns and, for people, the reason in words.
#ifndef SRAMAPP_MOUNT_RULE_H
#define SRAMAPP_MOUNT_RULE_H

#include <cstdint>

#include "sramapp/directory.h"
#include "sramapp/sramapp.h"

namespace sramapp {

struct MountVerdict {
    std::uint32_t result;  // SRAMAPP_OK, or the result code of the mount's refusal
    const char* reason;    // why it is refused, one phrase; empty when result is SRAMAPP_OK

    bool accepted() const { return result == SRAMAPP_OK; }
};

// The header's two words. Accepted means: the bank word names a bank, whose directory comes next.
inline MountVerdict judge_header(std::uint32_t magic_word, std::uint32_t bank_word)
{
    if (magic_word != magic)
        return {SRAMAPP_E_UNFORMATTED, "the header does not carry the magic"};
    if (bank_word >= bank_count)
        return {SRAMAPP_E_CORRUPT, "the bank word is neither 0 nor 1"};
    return {SRAMAPP_OK, ""};
}

// The directory of the bank that the bank word names, for a mount that expects `store_id`.
// A directory that this store wrote always passes the last two tests; one that does not would
// send later reads and writes past the map, or to XRAM outside the store.
inline MountVerdict judge_directory(const SramDirectory& directory, std::uint32_t store_id)
{
    if (compute_checksum(directory) != directory.checksum)
        return {SRAMAPP_E_CORRUPT, "the directory checksum does not match"};
    if (directory.format_version != format_version)
        return {SRAMAPP_E_MISMATCH, "the format version differs"};
    if (directory.store_id != store_id)
        return {SRAMAPP_E_MISMATCH, "the store id differs"};
    if (!sector_map_is_permutation(directory))
        return {SRAMAPP_E_CORRUPT, "the sector map does not name every physical sector once"};
    if (total_sector_count(directory) > slot_count)
        return {SRAMAPP_E_CORRUPT, "the files need more sectors than the store has"};
    return {SRAMAPP_OK, ""};
}

}  // namespace sramapp

#endif
