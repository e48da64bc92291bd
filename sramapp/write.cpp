// Copy-on-write sector writes and truncation. Both change only the working state; the one
// device write of a sector write goes into the physical sector of the first free slot, which no
// file of the working or the committed directory uses.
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

}  // namespace
}  // namespace sramapp

std::uint32_t SramApp_UpdateSect(std::uint32_t index, const unsigned char* data,
                                 std::uint32_t length, std::uint32_t offset)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!store.mounted)
        return SRAMAPP_E_ARGUMENT;
    if (index >= file_count)
        return SRAMAPP_E_ARGUMENT;

    SramDirectory& directory = store.working_directory;
    // k: the file's sector that the write names; n: the length of the file's run. n is at most
    // 500 in a mounted store, so k + 1 and offset + length below cannot wrap.
    const std::uint32_t k = offset / sector_size;
    const std::uint32_t n = sector_count(directory.file_size[index]);
    if (k > n)
        return SRAMAPP_E_ARGUMENT;
    const bool inner = k + 1 < n;
    if (inner ? length != sector_size : length > sector_size)
        return SRAMAPP_E_ARGUMENT;
    if (offset % sector_size != 0)
        return SRAMAPP_E_ARGUMENT;
    // A last or appended sector of no bytes would leave the file one slot longer than its size
    // says, and every later file's run would start one slot early after the next mount.
    if (length == 0)
        return SRAMAPP_E_ARGUMENT;

    if (store.bank_word_unknown)
        return SRAMAPP_E_DEVICE;
    if (store.update_failed != 0)
        return SRAMAPP_OK;
    if (store.next_free_slot >= store.slot_limit) {
        store.update_failed = 1;
        return SRAMAPP_E_FULL;
    }

    const std::uint32_t fresh_slot = store.next_free_slot;
    if (!device_write(data, length, physical_sector_offset(directory.sector_map[fresh_slot]))) {
        store.update_failed = 1;
        return SRAMAPP_E_DEVICE;
    }

    const std::uint32_t run_start = store.first_sector[index];
    if (k == n) {
        // Bring the new sector to the first slot past the runs, then bubble it down to the end
        // of this file's run; the later runs each move up one slot, in order.
        swap_slots(fresh_slot, store.used_slots);
        for (std::uint32_t i = store.used_slots; i > run_start + n; --i)
            swap_slots(i, i - 1);
        grow_run(index);
    } else {
        // The replaced sector lands in fresh_slot, which becomes superseded below.
        swap_slots(fresh_slot, run_start + k);
    }
    if (!inner)
        directory.file_size[index] = offset + length;
    ++store.next_free_slot;
    return SRAMAPP_OK;
}

std::uint32_t SramApp_Truncate(std::uint32_t index, std::uint32_t new_size)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!store.mounted)
        return SRAMAPP_E_ARGUMENT;
    if (index >= file_count)
        return SRAMAPP_E_ARGUMENT;

    SramDirectory& directory = store.working_directory;
    const std::uint32_t n = sector_count(directory.file_size[index]);
    const std::uint32_t m = sector_count(new_size);
    if (m >= n)
        return SRAMAPP_E_ARGUMENT;

    // Move the later runs down by d slots; the d dropped sectors end right behind the runs, as
    // superseded slots, so nothing writes them before the next commit.
    const std::uint32_t d = n - m;
    for (std::uint32_t i = store.first_sector[index] + m; i + d < store.used_slots; ++i)
        swap_slots(i, i + d);
    for (std::uint32_t removed = 0; removed < d; ++removed)
        shrink_run(index);
    directory.file_size[index] = new_size;
    return SRAMAPP_OK;
}
