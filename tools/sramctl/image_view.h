// A store image read straight from its file, without the library: what check and map show.
#ifndef TOOLS_SRAMCTL_IMAGE_VIEW_H
#define TOOLS_SRAMCTL_IMAGE_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "sramapp/directory.h"
#include "sramapp/mount_rule.h"

namespace sramctl {

struct ImageView {
    bool readable = false;  // the file opened and covers the whole store
    std::string problem;    // why not, when it is not readable
    std::uint64_t file_size = 0;
    std::uint32_t magic = 0;
    std::uint32_t bank_word = 0;
    sramapp::SramDirectory directory{};  // the bank the bank word names, when it is 0 or 1
    std::uint32_t computed_checksum = 0;
    std::vector<std::uint32_t> duplicated;    // physical sectors named by more than one slot
    std::vector<std::uint32_t> missing;       // physical sectors named by no slot
    std::vector<std::uint32_t> out_of_range;  // slots naming a sector past the data area
    std::uint32_t total_sectors = 0;          // the files' sector counts added up

    bool has_magic() const { return magic == sramapp::magic; }
    bool bank_word_valid() const { return bank_word < sramapp::bank_count; }
    bool checksum_valid() const { return computed_checksum == directory.checksum; }
    bool map_valid() const { return duplicated.empty() && missing.empty() && out_of_range.empty(); }
    bool sizes_fit() const { return total_sectors <= sramapp::slot_count; }

    // What a mount with `store_id` would give, for an image that is readable.
    sramapp::MountVerdict verdict(std::uint32_t store_id) const;
    std::uint32_t mount_result(std::uint32_t store_id) const { return verdict(store_id).result; }
};

ImageView read_image(const std::string& path);

}  // namespace sramctl

#endif
