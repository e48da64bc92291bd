// The store as the target's XRAM holds it, read without the library's mount: what check and map
// show, and what a refused mount is explained with. Whether it mounts is decided by the mount's
// own rule (sramapp/mount_rule.h); the rest is detail for people.
#ifndef TOOLS_SRAMCTL_STORE_VIEW_H
#define TOOLS_SRAMCTL_STORE_VIEW_H

#include <cstdint>
#include <vector>

#include "sramapp/directory.h"
#include "sramapp/mount_rule.h"

namespace sramctl {

struct StoreView {
    std::uint32_t magic = 0;
    std::uint32_t bank_word = 0;
    bool directory_read = false;         // the bank word names a bank, and its directory is here
    sramapp::SramDirectory directory{};  // the current directory, when directory_read
    std::uint32_t computed_checksum = 0;
    std::vector<std::uint32_t> duplicated;    // physical sectors named by more than one slot
    std::vector<std::uint32_t> missing;       // physical sectors named by no slot
    std::vector<std::uint32_t> out_of_range;  // slots naming a sector past the data area
    std::uint32_t total_sectors = 0;          // the files' sector counts added up

    bool has_magic() const { return magic == sramapp::magic; }
    bool bank_word_valid() const { return bank_word < sramapp::bank_count; }
    bool checksum_valid() const { return computed_checksum == directory.checksum; }
    bool sizes_fit() const { return total_sectors <= sramapp::slot_count; }

    // What a mount with `store_id` gives, and why.
    sramapp::MountVerdict verdict(std::uint32_t store_id) const;
};

// Reads the header and, when the header passes, the current directory, through the device
// object. Throws Failure when a read fails.
StoreView read_store_view();

}  // namespace sramctl

#endif
