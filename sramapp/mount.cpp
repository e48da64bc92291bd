// SramApp_Init and SramApp_Uninit: format a new store, or mount the one that XRAM holds.
#include <cassert>

#if !defined(_WIN32)
#  include <pthread.h>
#endif

#include "platform/io/device_lock.h"
#include "platform/io/store_claim.h"
#include "platform/io/store_owners.h"
#include "sramapp/device_io.h"
#include "sramapp/mount_rule.h"
#include "sramapp/sramapp.h"
#include "sramapp/store_state.h"
#include "sramapp/stored_store.h"

namespace sramapp {
namespace {

// Four writes, in this order, stopping at the first that fails: the directory and the bank
// word (through the commit), the magic, the gap. Nothing is read; bank 1 and the data area are
// left alone.
std::uint32_t format_store(std::uint32_t store_id)
{
    SramDirectory& directory = store.working_directory;
    // The identity map over every slot, whatever the slot limit. The sizes are 0 already.
    for (std::uint32_t s = 0; s < slot_count; ++s)
        directory.sector_map[s] = static_cast<std::uint16_t>(s);
    directory.format_version = format_version;
    directory.store_id = store_id;

    // The new directory is a whole store in memory; its commit runs like any other.
    // active_bank is 1 here, so it goes to bank 0 and the bank word becomes 0.
    if (commit() != SRAMAPP_OK)
        return SRAMAPP_E_DEVICE;

    unsigned char magic_bytes[sizeof magic];
    store_u32_le(magic_bytes, magic);
    if (!device_write(magic_bytes, sizeof magic_bytes, magic_offset))
        return SRAMAPP_E_DEVICE;

    static const unsigned char zero_gap[gap_length] = {};
    if (!device_write(zero_gap, gap_length, gap_offset))
        return SRAMAPP_E_DEVICE;
    return SRAMAPP_OK;
}

// Two reads: the header, then the directory that its bank word names, each judged by the mount
// rule as it arrives; the directory goes straight into the working state, with no copy.
std::uint32_t mount_store(std::uint32_t store_id)
{
    unsigned char header[header_length] = {};
    if (!device_read(header, header_length, header_offset))
        return SRAMAPP_E_DEVICE;
    const StoredHeader stored = StoredHeader::from_bytes(header);
    const MountVerdict header_verdict = stored.verdict();
    // A header with the magic hands its bank word to the state even when it names no bank.
    if (header_verdict.result != SRAMAPP_E_UNFORMATTED)
        store.active_bank = stored.bank_word;
    if (!header_verdict.accepted())
        return header_verdict.result;

    SramDirectory& directory = store.working_directory;
    if (!device_read(&directory, directory_length, directory_bank_offset(store.active_bank)))
        return SRAMAPP_E_DEVICE;
    const MountVerdict directory_verdict = judge_directory(directory, store_id);
    if (!directory_verdict.accepted())
        return directory_verdict.result;

    store.committed_directory = directory;
    rebuild_first_sectors();
    assert(slot_partition_holds(store) && "the slots are partitioned after a mount");
    return SRAMAPP_OK;
}

#if !defined(_WIN32)
// A child forked by an owner has the parent's mounted store and may commit to it, so it is made
// an owner too before the parent's fork returns; where that fails, its store is not mounted
// until it mounts again.
void mark_forked_child()
{
    if (!Platform::IO::StoreOwners::remark_after_fork())
        store.mounted = false;
}
#endif

// The first call in the process prepares the device object; every later one resets the state.
// Then the claim on XRAM, and a format or a mount; the store is mounted afterwards only if that
// succeeded.
std::uint32_t start_store(int format, std::uint32_t store_id)
{
    // A process that has the store mounted, and has been its owner since, is not held up by a
    // service that holds the XRAM now: no change can have begun beside it.
    const bool was_mounted = store.mounted;
    if (!store.initialized) {
        // The state still has its values at load, which are those of a reset.
        if (sram.Init() != 0)
            return SRAMAPP_E_DEVICE;
#if !defined(_WIN32)
        pthread_atfork(Platform::IO::StoreOwners::prepare_fork,
                       Platform::IO::StoreOwners::parent_after_fork, mark_forked_child);
#endif
        store.initialized = true;
    } else {
        reset_store_state();
    }

    // Before the first device call, so that a service tool which starts now either sees this
    // process as the store's owner or has its service lock taken before the claim looks.
    std::uint32_t result = SRAMAPP_E_DEVICE;
    if (Platform::IO::claim_store(was_mounted) == 0)
        result = format != 0 ? format_store(store_id) : mount_store(store_id);
    store.mounted = result == SRAMAPP_OK;
    return result;
}

}  // namespace
}  // namespace sramapp

// The exported functions: each takes the device lock, applies its refusals, and calls the
// routines above, which take no lock of their own.

std::uint32_t SramApp_Init(int format, std::uint32_t store_id, std::uint32_t slot_limit)
{
    Platform::IO::DeviceLock lock;
    // A rejected limit changes nothing, so a usable store stays usable.
    if (slot_limit > sramapp::slot_count)
        return SRAMAPP_E_ARGUMENT;
    sramapp::store.slot_limit = slot_limit;
    return sramapp::start_store(format, store_id);
}

std::uint32_t SramApp_Uninit(void)
{
    Platform::IO::DeviceLock lock;
    return sram.Uninit() == 0 ? SRAMAPP_OK : SRAMAPP_E_DEVICE;
}
