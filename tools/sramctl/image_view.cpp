/*
 * Loads a store image into an ImageView and works out which sectors its directory names twice, not
 * at all or out of range. read_image sets readable near its end, so an early return carries a
 * problem instead. verdict judges the header before the directory, which is loaded only for a
 * valid bank word.
 */
#include "tools/sramctl/image_view.h"

#include <fstream>

#include "sramapp/mount_rule.h"

namespace sramctl {

using namespace sramapp;

MountVerdict ImageView::verdict(std::uint32_t store_id) const
{
    const MountVerdict header = judge_header(magic, bank_word);
    return header.accepted() ? judge_directory(directory, store_id) : header;
}

ImageView read_image(const std::string& path)
{
    ImageView view;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        view.problem = "cannot open " + path;
        return view;
    }
    view.file_size = static_cast<std::uint64_t>(file.tellg());
    if (view.file_size < store_end) {
        view.problem = path + " holds " + std::to_string(view.file_size) +
                       " bytes, too few for a store (it ends at byte " + std::to_string(store_end) +
                       ")";
        return view;
    }
    unsigned char header[header_length];
    file.seekg(header_offset);
    file.read(reinterpret_cast<char*>(header), header_length);
    view.magic = load_u32_le(header + (magic_offset - header_offset));
    view.bank_word = load_u32_le(header + (bank_word_offset - header_offset));
    if (view.bank_word_valid()) {
        file.seekg(directory_bank_offset(view.bank_word));
        file.read(reinterpret_cast<char*>(&view.directory), directory_length);
    }
    // A failed seek or read sticks in the stream, so this one test covers all of them.
    if (!file) {
        view.problem = "cannot read " + path;
        return view;
    }
    view.readable = true;
    view.computed_checksum = compute_checksum(view.directory);
    view.total_sectors = total_sector_count(view.directory);

    std::uint32_t named[slot_count] = {};
    for (std::uint32_t s = 0; s < slot_count; ++s) {
        const std::uint16_t p = view.directory.sector_map[s];
        // The count is tested before it goes up, so a sector is listed on its second naming and
        // not again: three slots naming 7 add 7 once.
        if (p >= slot_count)
            view.out_of_range.push_back(s);
        else if (named[p]++ == 1)
            view.duplicated.push_back(p);
    }
    for (std::uint32_t p = 0; p < slot_count; ++p) {
        if (named[p] == 0)
            view.missing.push_back(p);
    }
    return view;
}

}  // namespace sramctl
