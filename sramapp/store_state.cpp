/*
 * Keeps the store's shared state and derives the slot layout from file sizes, which a mount and a
 * rollback both rely on.
 */
#include "sramapp/store_state.h"

#include <cassert>

namespace sramapp {

// Constant-initialised: usable by any unit's static initialisation, and never allocated.
StoreState store;

void reset_store_state()
{
    // SramApp_Init sets the new limit before this reset, so it must survive.
    const std::uint32_t slot_limit = store.slot_limit;
    const bool initialized = store.initialized;
    store = StoreState{};
    store.slot_limit = slot_limit;
    store.initialized = initialized;
}

void rebuild_first_sectors()
{
    assert(total_sector_count(store.working_directory) <= slot_count &&
           "the sizes need at most the store's sectors");
    const auto& sizes = store.working_directory.file_size;
    // If files 0 and 1 need 2 and 3 sectors, their successors start at slots 2 and 5.
    for (std::uint32_t i = 1; i < file_count; ++i)
        store.first_sector[i] =
            static_cast<std::uint16_t>(store.first_sector[i - 1] + sector_count(sizes[i - 1]));
    store.used_slots = static_cast<std::uint16_t>(store.first_sector[file_count - 1] +
                                                  sector_count(sizes[file_count - 1]));
    // No slot counts as superseded after a rebuild.
    store.next_free_slot = store.used_slots;
}

void rollback_to_committed()
{
    store.working_directory = store.committed_directory;
    // Must follow the copy, since it reads the restored sizes.
    rebuild_first_sectors();
    store.update_failed = 0;
}

}  // namespace sramapp
