// The store's one process-wide state, and the routines that reset, rebuild, roll back and commit
// it.
//
// Everything here is read and changed only with exclusive_sram_access held; none of these
// routines takes the lock itself. Internal to the library: nothing here is exported.
//
// Slots of working_directory.sector_map, in order:
//   [0, used_slots)               the runs of files 0 to 15, back to back
//   [used_slots, next_free_slot)  superseded: left a run since the last commit; not written
//                                 before the next commit or rollback
//   [next_free_slot, 500)         free: named by no file of either directory; copy-on-write
//                                 writes take them in order while next_free_slot < slot_limit
#ifndef SRAMAPP_STORE_STATE_H
#define SRAMAPP_STORE_STATE_H

#include <cassert>
#include <cstdint>

#include "sramapp/directory.h"

namespace sramapp {

struct StoreState {
    // Every change since the last commit; all operations read and change only this copy.
    SramDirectory working_directory{};
    // As last mounted or committed; only a rollback reads it.
    SramDirectory committed_directory{};
    // first_sector[i]: the slot at which file i's run begins; entry 0 is always 0.
    std::uint16_t first_sector[file_count]{};
    // Slots owned by files: the sum of the sector counts of all 16 files.
    std::uint16_t used_slots = 0;
    // The slot whose physical sector the next copy-on-write write takes.
    std::uint16_t next_free_slot = 0;
    // 1: a write found no free slot or failed; the next commit drops the changes instead.
    std::uint32_t update_failed = 0;
    // The bank that holds the committed directory on the device: the bank word's value.
    std::uint32_t active_bank = 1;
    // Slots, counted from slot 0, that copy-on-write writes may use.
    std::uint32_t slot_limit = slot_count;
    // The first SramApp_Init has prepared the device object.
    bool initialized = false;

    // The last SramApp_Init returned 0: the state describes a store that the device holds.
    // Until then every operation but SramApp_Init, SramApp_Uninit and SramApp_Size is refused.
    bool mounted = false;
    // A commit's bank word write failed and reading it back did not tell which bank the device
    // names. Device writes are refused until the next SramApp_Init settles it from the device.
    bool bank_word_unknown = false;
};

// The state at load is the state that reset_store_state produces, with slot_limit 500 and
// initialized false.
extern StoreState store;

// Back to the values at load, except slot_limit and initialized. No device access.
void reset_store_state();
// first_sector, used_slots and next_free_slot from the sizes in working_directory. Expects the
// sizes to need at most 500 sectors in all, which a mount checks before it calls this.
void rebuild_first_sectors();
// Drops every change since the last commit. No device access.
void rollback_to_committed();
// The commit behind SramApp_Sync and the format (commit.cpp): the working directory into the
// bank that does not hold the committed copy, then the bank word. After a failed sector write
// it drops every change since the last commit instead and returns SRAMAPP_OK. A device write
// that fails, or a bank word that is unknown, gives SRAMAPP_E_DEVICE after the same rollback.
std::uint32_t commit();

// The state's invariants, for the assertions of builds without NDEBUG. Inline and called only
// inside assert(), so that a build with NDEBUG holds no code of them.

// The runs of files 0 to 15 lie back to back from slot 0, each as long as its file's sector
// count, and the superseded and free slots follow them: first_sector, used_slots and
// next_free_slot as the working directory's sizes say.
inline bool runs_lie_back_to_back(const StoreState& state)
{
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        if (state.first_sector[i] != slot)
            return false;
        // At most 16 times 2^22 sectors in all: no overflow.
        slot += sector_count(state.working_directory.file_size[i]);
    }
    return slot == state.used_slots && state.used_slots <= state.next_free_slot &&
           state.next_free_slot <= slot_count;
}

// The slot partition: the runs back to back, and a sector map that names each physical sector
// 0 to 499 exactly once, so that no two slots share a sector.
inline bool slot_partition_holds(const StoreState& state)
{
    return runs_lie_back_to_back(state) && sector_map_is_permutation(state.working_directory);
}

// True when physical sector `p` belongs to no file of the committed directory.
inline bool outside_committed_files(const StoreState& state, std::uint32_t p)
{
    const std::uint32_t committed_slots = total_sector_count(state.committed_directory);
    for (std::uint32_t s = 0; s < committed_slots && s < slot_count; ++s)
        if (state.committed_directory.sector_map[s] == p)
            return false;
    return true;
}

// XRAM offset of the physical sector that slot `slot` of the working directory names: always a
// sector of the data area.
inline std::uint32_t slot_sector_offset(std::uint32_t slot)
{
    assert(slot < slot_count && "a slot of the sector map");
    const std::uint32_t p = store.working_directory.sector_map[slot];
    assert(p < slot_count && "a physical sector of the data area");
    return physical_sector_offset(p);
}

// True when the store is mounted and `index` names one of its files: the refusal that every
// operation on a file applies first.
inline bool is_mounted_file(std::uint32_t index)
{
    return store.mounted && index < file_count;
}

}  // namespace sramapp

#endif
