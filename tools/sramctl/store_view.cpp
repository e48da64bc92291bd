/*
 * Reads the store in two steps and gathers what a report needs to explain its state. The header
 * comes first because its bank word selects the directory to read. The sector map is then tallied
 * to find sectors named twice, never, or out of range. These findings do not enter the verdict,
 * which is judged from the header and the directory.
 */
#include "tools/sramctl/store_view.h"

#include "tools/sramctl/outcome.h"
#include "tools/sramctl/target.h"

namespace sramctl {

using namespace sramapp;

MountVerdict StoreView::verdict(std::uint32_t store_id) const
{
    const MountVerdict header = judge_header(magic, bank_word);
    return header.accepted() ? judge_directory(directory, store_id) : header;
}

StoreView read_store_view()
{
    StoreView view;
    unsigned char header[header_length] = {};
    if (!read_xram(header_offset, header, header_length))
        throw Failure{exit_failed, "cannot read the store's header: " + describe(SRAMAPP_E_DEVICE),
                      qint64{SRAMAPP_E_DEVICE}, QJsonValue::Null};
    view.magic = load_u32_le(header + (magic_offset - header_offset));
    view.bank_word = load_u32_le(header + (bank_word_offset - header_offset));
    // Without a valid header, directory_read stays false and the lists stay empty because nothing
    // was examined.
    if (!judge_header(view.magic, view.bank_word).accepted())
        return view;
    if (!read_xram(directory_bank_offset(view.bank_word), &view.directory, directory_length))
        throw Failure{exit_failed,
                      "cannot read directory bank " + QString::number(view.bank_word) + ": " +
                          describe(SRAMAPP_E_DEVICE),
                      qint64{SRAMAPP_E_DEVICE}, QJsonValue::Null};
    view.directory_read = true;
    view.computed_checksum = compute_checksum(view.directory);
    view.total_sectors = total_sector_count(view.directory);

    std::uint32_t named[slot_count] = {};
    for (std::uint32_t s = 0; s < slot_count; ++s) {
        const std::uint16_t p = view.directory.sector_map[s];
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
