// Copy-on-write sector writes and truncation. Both change only the working state; the one
// device write of a sector write goes into the physical sector of the first free slot, which no
// file of the working or the committed directory uses.
#include <cassert>
#include <utility>

#include "platform/io/device_lock.h"
#include "sramapp/device_io.h"
#include "sramapp/sramapp.h"
#include "sramapp/store_state.h"

namespace sramapp {
namespace {

void swap_slots(std::uint32_t a, std::uint32_t b)
{
    std::swap(store.working_directory.sector_map[a], store.working_directory.sector_map[b]);
}

// File `index`'s run gets one slot longer: every later run starts one slot further on.
void grow_run(std::uint32_t index)
{
    for (std::uint32_t j = index + 1; j < file_count; ++j)
        ++store.first_sector[j];
    ++store.used_slots;
}

// File `index`'s run gets one slot shorter: every later run starts one slot earlier.
void shrink_run(std::uint32_t index)
{
    for (std::uint32_t j = index + 1; j < file_count; ++j)
        --store.first_sector[j];
    --store.used_slots;
}

// Which of its file's sectors a sector write names: one inside the file, written whole; the
// file's last sector, or the one right after it, written with 1 to 1024 bytes.
enum class Target { refused, inner, last, appended };

// The argument rules of a sector write to file `index` (0 to 15).
Target sector_write_target(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
{
    // k: the file's sector that the write names; n: the length of the file's run. n is at most
    // 500 in a mounted store, so k + 1 here and offset + length in write_sector cannot wrap.
    const std::uint32_t k = offset / sector_size;
    const std::uint32_t n = sector_count(store.working_directory.file_size[index]);
    if (offset % sector_size != 0 || k > n)
        return Target::refused;
    if (k + 1 < n)
        return length == sector_size ? Target::inner : Target::refused;
    // A last or appended sector of no bytes would leave the file one slot longer than its size
    // says, and every later file's run would start one slot early after the next mount.
    if (length == 0 || length > sector_size)
        return Target::refused;
    return k == n ? Target::appended : Target::last;
}

// Makes the physical sector of `fresh_slot`, just written, sector k of file `index`: in place of
// the sector it replaces, which ends in `fresh_slot`, or appended to the file's run.
void place_sector(std::uint32_t index, std::uint32_t k, Target target, std::uint32_t fresh_slot)
{
    const std::uint32_t run_start = store.first_sector[index];
    if (target == Target::appended) {
        // Bring the new sector to the first slot past the runs, then bubble it down to the end
        // of this file's run, whose length is k; the later runs each move up one slot, in order.
        swap_slots(fresh_slot, store.used_slots);
        for (std::uint32_t i = store.used_slots; i > run_start + k; --i)
            swap_slots(i, i - 1);
        grow_run(index);
    } else {
        swap_slots(fresh_slot, run_start + k);
    }
}

// A sector write whose arguments passed the rules. Once a write has failed, the rest of them
// until the next commit do nothing: that commit drops every change anyway.
std::uint32_t write_sector(std::uint32_t index, const unsigned char* data, std::uint32_t length,
                           std::uint32_t offset, Target target)
{
    if (store.bank_word_unknown)
        return SRAMAPP_E_DEVICE;
    if (store.update_failed != 0)
        return SRAMAPP_OK;
    if (store.next_free_slot >= store.slot_limit) {
        store.update_failed = 1;
        return SRAMAPP_E_FULL;
    }

    SramDirectory& directory = store.working_directory;
    const std::uint32_t fresh_slot = store.next_free_slot;
    const std::uint32_t fresh_offset = slot_sector_offset(fresh_slot);
    // Copy-on-write: the sector written lies past every run of the working directory, whose
    // map names it only once, and no file of the committed directory holds it.
    assert(fresh_slot >= store.used_slots &&
           outside_committed_files(store, directory.sector_map[fresh_slot]) &&
           "a write takes a sector that no file of either directory holds");
    assert(slot_partition_holds(store) && "the slots are partitioned before a write");
    if (!device_write(data, length, fresh_offset)) {
        store.update_failed = 1;
        return SRAMAPP_E_DEVICE;
    }
    place_sector(index, offset / sector_size, target, fresh_slot);
    if (target != Target::inner)
        directory.file_size[index] = offset + length;
    ++store.next_free_slot;
    assert(slot_partition_holds(store) && "the slots are partitioned after a write");
    return SRAMAPP_OK;
}

// Shortens file `index` to `new_size`, which needs fewer sectors than the file has.
void truncate_file(std::uint32_t index, std::uint32_t new_size)
{
    SramDirectory& directory = store.working_directory;
    const std::uint32_t n = sector_count(directory.file_size[index]);
    const std::uint32_t m = sector_count(new_size);
    // Move the later runs down by d slots; the d dropped sectors end right behind the runs, as
    // superseded slots, so nothing writes them before the next commit.
    const std::uint32_t d = n - m;
    for (std::uint32_t i = store.first_sector[index] + m; i + d < store.used_slots; ++i)
        swap_slots(i, i + d);
    for (std::uint32_t removed = 0; removed < d; ++removed)
        shrink_run(index);
    directory.file_size[index] = new_size;
    assert(slot_partition_holds(store) && "the slots are partitioned after a truncation");
}

}  // namespace
}  // namespace sramapp

// The exported functions: each takes the device lock, applies its refusals, and calls the
// routines above, which take no lock of their own.

std::uint32_t SramApp_UpdateSect(std::uint32_t index, const unsigned char* data,
                                 std::uint32_t length, std::uint32_t offset)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!is_mounted_file(index))
        return SRAMAPP_E_ARGUMENT;
    const Target target = sector_write_target(index, length, offset);
    if (target == Target::refused)
        return SRAMAPP_E_ARGUMENT;
    return write_sector(index, data, length, offset, target);
}

std::uint32_t SramApp_Truncate(std::uint32_t index, std::uint32_t new_size)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!is_mounted_file(index))
        return SRAMAPP_E_ARGUMENT;
    if (sector_count(new_size) >= sector_count(store.working_directory.file_size[index]))
        return SRAMAPP_E_ARGUMENT;
    truncate_file(index, new_size);
    return SRAMAPP_OK;
}
