/*
 * Copies a store's region out of the device, picks a file's bytes out of such a copy, writes a
 * saved copy back, and points the bank word at the other directory when the current one is
 * damaged. Recovery takes two calls: plan_recovery only reads and fills in a plan, and
 * apply_recovery writes the bank that the plan names. The lock is let go between them, so a plan
 * describes the store as it was when read.
 */
#include "tools/service/store_region.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QMutexLocker>

namespace sramservice {

using namespace sramapp;

namespace {

// Byte 0 of `region` is XRAM region_offset, so XRAM 0x9410 is byte 0x10. An offset below
// region_offset would wrap round.
const unsigned char* at(const unsigned char* region, std::uint32_t offset)
{
    return region + (offset - region_offset);
}

}  // namespace

int read_region(Platform::IO::Sram& device, unsigned char* region)
{
    QMutexLocker lock(&exclusive_sram_access);
    return device.Read(region, static_cast<int>(region_length), static_cast<int>(region_offset));
}

QByteArray directory_file(const SramDirectory& directory, std::uint32_t index,
                          const unsigned char* data_area)
{
    std::uint32_t slot = 0;
    // Each step adds at most the slots that are left, so sizes from a damaged directory cannot
    // carry `slot` past slot_count. If files 0 and 1 take 2 and 3 sectors, file 2 starts at slot
    // 5.
    for (std::uint32_t i = 0; i < index && slot < slot_count; ++i)
        slot += std::min(sector_count(directory.file_size[i]), slot_count - slot);
    const std::uint32_t size = directory.file_size[index];
    QByteArray contents;
    for (std::uint32_t k = 0; k < sector_count(size) && slot < slot_count; ++k, ++slot) {
        const std::uint16_t p = directory.sector_map[slot];
        if (p >= slot_count)
            break;
        contents.append(reinterpret_cast<const char*>(data_area) + std::size_t{p} * sector_size,
                        static_cast<int>(sector_size));
    }
    contents.truncate(
        static_cast<int>(std::min(size, static_cast<std::uint32_t>(contents.size()))));
    return contents;
}

bool region_is_blank(const unsigned char* region)
{
    return std::all_of(region, region + region_length, [](unsigned char b) { return b == 0; });
}

int restore_region(Platform::IO::Sram& device, const unsigned char* region, int* failed_write,
                   const std::function<void(int)>& before_write)
{
    QMutexLocker lock(&exclusive_sram_access);
    static const unsigned char zeros[4] = {};
    int index = 0;
    for (const RestoreWrite& write : restore_writes) {
        // Called with the lock held, so it must not wait for another thread that needs the device.
        if (before_write)
            before_write(index);
        // A clearing entry takes its bytes from the 4-byte array, so it may not be longer than
        // that.
        const unsigned char* bytes = write.clears ? zeros : at(region, write.offset);
        const int result =
            device.Write(bytes, static_cast<int>(write.length), static_cast<int>(write.offset));
        if (result != 0) {
            if (failed_write != nullptr)
                *failed_write = index;
            return result;
        }
        ++index;
    }
    if (failed_write != nullptr)
        *failed_write = -1;
    return 0;
}

// A refusal is not an error: it returns 0 with `possible` false and the reason set. Nonzero means
// only that the read failed.
int plan_recovery(Platform::IO::Sram& device, std::uint32_t store_id, RecoveryPlan* plan)
{
    *plan = RecoveryPlan{};
    // Laid out as the start of a region: the header and both banks.
    std::vector<unsigned char> start(header_and_banks_length);
    {
        QMutexLocker lock(&exclusive_sram_access);
        const int result = device.Read(start.data(), static_cast<int>(start.size()),
                                       static_cast<int>(region_offset));
        if (result != 0)
            return result;
    }
    const StoredStore stored = StoredStore::over_xram(start.data());
    plan->bank_word = stored.header().bank_word;
    plan->current = stored.verdict(store_id);
    if (!stored.has_current()) {
        // Without the magic there is no store; with a bank word that names no bank there is no
        // telling which directory is the later one.
        plan->reason = plan->current.result == SRAMAPP_E_UNFORMATTED
                           ? "the header does not carry the magic: there is no store to recover"
                           : "the bank word names neither bank, so which directory is the later "
                             "commit cannot be told";
        return 0;
    }
    if (plan->current.accepted()) {
        plan->reason = "the current directory mounts: there is nothing to recover";
        return 0;
    }
    // Set ahead of the refusals below, so a refused plan still carries the id. A directory whose
    // checksum fails is not asked for it, since the id may be damaged too.
    if (stored.checksum_valid() && stored.current().store_id != store_id)
        plan->other_store_id = stored.current().store_id;
    if (plan->current.result != SRAMAPP_E_CORRUPT) {
        plan->reason = "the current directory is intact but belongs to another store id or "
                       "format version";
        return 0;
    }
    plan->other_bank = stored.header().other_bank();
    plan->other = stored.other();
    if (!stored.other_verdict(store_id).accepted()) {
        plan->reason = "the other bank does not hold a directory that mounts either";
        return 0;
    }
    plan->possible = true;
    return 0;
}

// Meant only for a plan whose `possible` is true, which the caller checks: a default plan names
// bank 0. The damaged directory stays in its bank, as only the bank word changes.
int apply_recovery(Platform::IO::Sram& device, const RecoveryPlan& plan)
{
    unsigned char word[4];
    store_u32_le(word, plan.other_bank);
    QMutexLocker lock(&exclusive_sram_access);
    return device.Write(word, sizeof word, static_cast<int>(bank_word_offset));
}

}  // namespace sramservice
