// The commit: the working directory into the bank that does not hold the committed copy, then
// the bank word that names it. The bank word write is the commit point.
#include <cassert>

#include "platform/io/device_lock.h"
#include "sramapp/device_io.h"
#include "sramapp/sramapp.h"
#include "sramapp/store_state.h"

namespace sramapp {
namespace {

std::uint32_t other_bank(std::uint32_t bank)
{
    return bank == 0 ? 1 : 0;
}

bool write_bank_word(std::uint32_t bank)
{
    unsigned char word[sizeof(std::uint32_t)];
    store_u32_le(word, bank);
    return device_write(word, sizeof word, bank_word_offset);
}

enum class BankWord { written, unchanged, unknown };

// A bank word write that reports failure may still have stored the word: a close can fail
// after a good transfer, and a failing transfer can land all the same. Asks the device.
BankWord read_back_bank_word(std::uint32_t previous_bank, std::uint32_t next_bank)
{
    unsigned char word[sizeof(std::uint32_t)] = {};
    if (!device_read(word, sizeof word, bank_word_offset))
        return BankWord::unknown;
    const std::uint32_t value = load_u32_le(word);
    if (value == next_bank)
        return BankWord::written;
    if (value == previous_bank)
        return BankWord::unchanged;
    return BankWord::unknown;
}

}  // namespace

std::uint32_t commit()
{
    if (store.bank_word_unknown) {
        // The device may name either bank: writing either could destroy the committed copy.
        rollback_to_committed();
        return SRAMAPP_E_DEVICE;
    }
    if (store.update_failed != 0) {
        rollback_to_committed();
        return SRAMAPP_OK;
    }

    SramDirectory& directory = store.working_directory;
    assert(slot_partition_holds(store) && "the slots are partitioned before a commit");
    directory.checksum = compute_checksum(directory);

    const std::uint32_t previous_bank = store.active_bank;
    const std::uint32_t next_bank = other_bank(previous_bank);
    if (!device_write(&directory, directory_length, directory_bank_offset(next_bank))) {
        rollback_to_committed();
        return SRAMAPP_E_DEVICE;
    }

    store.active_bank = next_bank;
    if (!write_bank_word(next_bank)) {
        const BankWord found = read_back_bank_word(previous_bank, next_bank);
        if (found != BankWord::written) {
            store.active_bank = previous_bank;
            store.bank_word_unknown = found == BankWord::unknown;
            rollback_to_committed();
            return SRAMAPP_E_DEVICE;
        }
    }

    store.next_free_slot = store.used_slots;
    store.committed_directory = directory;
    assert(slot_partition_holds(store) && "the slots are partitioned after a commit");
    return SRAMAPP_OK;
}

}  // namespace sramapp

// The exported function: takes the device lock, refuses a store that is not mounted, commits.
std::uint32_t SramApp_Sync(void)
{
    Platform::IO::DeviceLock lock;
    if (!sramapp::store.mounted)
        return SRAMAPP_E_ARGUMENT;
    return sramapp::commit();
}
