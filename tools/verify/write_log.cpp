/*
 * Replays the recorded writes in order over a copy of the starting XRAM and tests each one against
 * the state just before it. That state supplies the bank in force and the sectors the committed
 * directory uses, so a write that would damage the last commit is found without cutting the power.
 * Broken rules go to the tally as losses, and the pass continues after them.
 */
#include "tools/verify/write_log.h"

#include <algorithm>
#include <bitset>

#include "sramapp/directory.h"
#include "sramapp/stored_store.h"

namespace verify {
namespace {

using namespace sramapp;

// The physical sectors that the committed directory in `xram`, the whole of XRAM, gives to a
// file.
std::bitset<slot_count> committed_sectors(const Bytes& xram)
{
    return StoredStore::over_xram(xram.data() + header_offset).committed_sectors();
}

// The rule that write `w` breaks, or "". `previous`: the write before it, or null.
std::string broken_rule(const Write& w, const Write* previous, std::uint32_t current_bank,
                        const std::bitset<slot_count>& committed)
{
    const auto length = static_cast<std::uint32_t>(w.bytes.size());
    // A bank word may only follow a full directory write to the bank it names, so it never points
    // at a directory still being written. With no previous write this is a broken rule. The range
    // test on the named bank comes before its offset is computed.
    if (w.address == bank_word_offset && length == sizeof(std::uint32_t)) {
        const std::uint32_t named = load_u32_le(w.bytes.data());
        if (named >= bank_count || previous == nullptr ||
            previous->address != directory_bank_offset(named) ||
            previous->bytes.size() != directory_length)
            return "a bank word write that does not follow the directory write of its bank";
        return "";
    }
    if (w.address == directory_bank_offset(0) || w.address == directory_bank_offset(1)) {
        // The bank in force must stay intact until the bank word moves on, since it is what a
        // mount after a cut relies on.
        if (w.address == directory_bank_offset(current_bank))
            return "a directory write into the bank the device names";
        if (length != directory_length)
            return "a directory write of " + std::to_string(length) + " bytes";
        return "";
    }
    // Starting on a sector boundary and being no longer than a sector keeps the write inside one
    // physical sector, so testing the single number p is enough. A shorter write is allowed.
    if (w.address >= data_area_offset && w.address + length <= store_end &&
        (w.address - data_area_offset) % sector_size == 0 && length <= sector_size) {
        const std::uint32_t p = (w.address - data_area_offset) / sector_size;
        if (committed[p])
            return "a write into physical sector " + std::to_string(p) +
                   ", which the committed directory gives to a file";
        return "";
    }
    return "a write of " + std::to_string(length) + " bytes at " + std::to_string(w.address) +
           ", outside every region a workload may write";
}

}  // namespace

void check_write_log(const Recording& recording, Tally& tally)
{
    Bytes shadow = recording.start;
    std::bitset<slot_count> committed = committed_sectors(shadow);
    const Write* previous = nullptr;
    for (const Write& w : recording.writes) {
        ++tally.figures.logged_writes;
        // Judged before the write is applied to the shadow: a directory write is compared with the
        // bank named until now.
        const std::string why = broken_rule(
            w, previous, StoredHeader::from_bytes(shadow.data() + header_offset).bank_word,
            committed);
        if (!why.empty())
            tally.loss(why);
        std::copy(w.bytes.begin(), w.bytes.end(), shadow.data() + w.address);
        // A directory write alone does not change the committed sectors; they are read again only
        // once the bank word has moved, and the new set applies from the next write on.
        if (w.address == bank_word_offset)
            committed = committed_sectors(shadow);
        previous = &w;
    }
}

}  // namespace verify
