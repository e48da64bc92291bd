// The exported functions of a store that keeps the rules of docs/api.md and no more
// (support/plain_store.h).
#include "support/plain_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/io/device_lock.h"
#include "platform/io/quorapi.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/mount_rule.h"
#include "sramapp/sramapp.h"

namespace Quor = Platform::IO::Quor;

// The simulator's entry points, called directly: this store has no device object.
extern "C" {
QUORSIM_EXPORT std::int32_t QUORAPI_CALL QuorInitXRAM(Quor::XramHandle* handle, std::int32_t mode);
QUORSIM_EXPORT std::int32_t QUORAPI_CALL QuorReadXRAM(Quor::XramHandle handle, std::int32_t address,
                                                      unsigned char* buffer, std::int32_t length);
QUORSIM_EXPORT std::int32_t QUORAPI_CALL QuorWriteXRAM(Quor::XramHandle handle,
                                                       std::int32_t address,
                                                       const unsigned char* buffer,
                                                       std::int32_t length);
QUORSIM_EXPORT std::int32_t QUORAPI_CALL QuorUninitXRAM(Quor::XramHandle handle);
}

// Recursive, so a thread that already holds it can lock it again without deadlock. It stays
// outside the unnamed namespace because other code refers to it by name.
QMutex exclusive_sram_access(QMutex::Recursive);

namespace {

using sramapp::file_count;
using sramapp::sector_count;
using sramapp::sector_size;
using sramapp::slot_count;
using sramapp::SramDirectory;

// Null means that nobody listens.
void (*device_call_listener)(bool) = nullptr;

// Each path out of device_read and device_write ends here, so the listener hears of each device
// call exactly once, after the handle is closed or the opening has failed.
bool finish_call(bool succeeded)
{
    if (device_call_listener != nullptr)
        device_call_listener(succeeded);
    return succeeded;
}

// Opens and closes the device around a single transfer, so no handle outlives the call. A failed
// opening leaves nothing to close.
bool device_read(void* destination, std::uint32_t length, std::uint32_t address)
{
    Quor::XramHandle handle = 0;
    if (QuorInitXRAM(&handle, Quor::open_mode) != 0)
        return finish_call(false);
    const bool read = QuorReadXRAM(handle, static_cast<std::int32_t>(address),
                                   static_cast<unsigned char*>(destination),
                                   static_cast<std::int32_t>(length)) == 0;
    // Closed in a statement of its own, not inside the && below, which would skip the close after
    // a failed read. A failed close fails the whole call, even when the bytes arrived.
    const bool closed = QuorUninitXRAM(handle) == 0;
    return finish_call(read && closed);
}

bool device_write(const void* source, std::uint32_t length, std::uint32_t address)
{
    Quor::XramHandle handle = 0;
    if (QuorInitXRAM(&handle, Quor::open_mode) != 0)
        return finish_call(false);
    const bool written = QuorWriteXRAM(handle, static_cast<std::int32_t>(address),
                                       static_cast<const unsigned char*>(source),
                                       static_cast<std::int32_t>(length)) == 0;
    const bool closed = QuorUninitXRAM(handle) == 0;
    return finish_call(written && closed);
}

// Changes are made to `working` alone; `committed` is the directory that a rollback returns to.
// Both maps list the same sectors in different orders, because changes only swap or rotate slots.
struct Store {
    SramDirectory working{};
    SramDirectory committed{};
    // Slots [0, used) hold the files' runs, back to back; [used, next_free) were given up since
    // the last commit; [next_free, slot_limit) are free.
    std::uint32_t used = 0;
    std::uint32_t next_free = 0;
    std::uint32_t slot_limit = slot_count;
    // Starts at 1 so that the first commit of a format goes to bank 0.
    std::uint32_t active_bank = 1;
    bool mounted = false;
    bool write_failed = false;
};

// The one store of the process. The exported functions that use it take the DeviceLock first; the
// helpers here rely on that.
Store store;

// Runs have no stored start: it is the sum of the sector counts of the files before. With
// 1024-byte sectors, sizes 3000 and 1500 put files 0, 1 and 2 at slots 0, 3 and 5.
std::uint32_t run_start(std::uint32_t index)
{
    std::uint32_t start = 0;
    for (std::uint32_t j = 0; j < index; ++j)
        start += sector_count(store.working.file_size[j]);
    return start;
}

void count_runs()
{
    store.used = sramapp::total_sector_count(store.working);
    store.next_free = store.used;
}

// Needs no device call, since changed data went to sectors outside the committed runs. Recounting
// also makes the slots taken since the last commit free again.
void roll_back()
{
    store.working = store.committed;
    count_runs();
    store.write_failed = false;
}

// The directory into the other bank, then the bank word; any failure rolls back and answers 1.
std::uint32_t commit()
{
    // After a failed write, nothing goes to the device: the changes since the last commit are
    // dropped and the answer is still SRAMAPP_OK. Only the write that failed reported the error.
    if (store.write_failed) {
        roll_back();
        return SRAMAPP_OK;
    }
    // The checksum must be taken after the last change to `working` and before the directory is
    // written, or a mount would not find it matching.
    store.working.checksum = sramapp::compute_checksum(store.working);
    const std::uint32_t next_bank = store.active_bank == 0 ? 1 : 0;
    unsigned char word[4];
    sramapp::store_u32_le(word, next_bank);
    // The order matters: the bank in use stays untouched until the other one holds a whole
    // directory, and only then does the bank word name it. The || keeps the bank word from being
    // written after a failed directory.
    if (!device_write(&store.working, sramapp::directory_length,
                      sramapp::directory_bank_offset(next_bank)) ||
        !device_write(word, sizeof word, sramapp::bank_word_offset)) {
        roll_back();
        return SRAMAPP_E_DEVICE;
    }
    store.active_bank = next_bank;
    store.committed = store.working;
    // The given-up sectors belonged to the directory just replaced, so they can be handed out from
    // now on.
    store.next_free = store.used;
    return SRAMAPP_OK;
}

std::uint32_t format(std::uint32_t store_id)
{
    store.working = SramDirectory{};
    // Starts with slot s naming sector s. Each sector must appear exactly once, as later changes
    // only reorder the map.
    for (std::uint32_t s = 0; s < slot_count; ++s)
        store.working.sector_map[s] = static_cast<std::uint16_t>(s);
    store.working.format_version = sramapp::format_version;
    store.working.store_id = store_id;
    count_runs();
    if (commit() != SRAMAPP_OK)
        return SRAMAPP_E_DEVICE;
    // The magic follows the commit, so a blank device does not pass for formatted before it has a
    // directory and a bank word.
    unsigned char magic[4];
    sramapp::store_u32_le(magic, sramapp::magic);
    static const unsigned char gap[sramapp::gap_length] = {};
    if (!device_write(magic, sizeof magic, sramapp::magic_offset) ||
        !device_write(gap, sizeof gap, sramapp::gap_offset))
        return SRAMAPP_E_DEVICE;
    return SRAMAPP_OK;
}

std::uint32_t mount(std::uint32_t store_id)
{
    unsigned char header[sramapp::header_length];
    if (!device_read(header, sizeof header, sramapp::header_offset))
        return SRAMAPP_E_DEVICE;
    const std::uint32_t bank = sramapp::load_u32_le(header + 4);
    // Judged before the bank number is used to work out a directory's address.
    const sramapp::MountVerdict header_verdict =
        sramapp::judge_header(sramapp::load_u32_le(header), bank);
    if (!header_verdict.accepted())
        return header_verdict.result;
    if (!device_read(&store.working, sramapp::directory_length,
                     sramapp::directory_bank_offset(bank)))
        return SRAMAPP_E_DEVICE;
    const sramapp::MountVerdict verdict = sramapp::judge_directory(store.working, store_id);
    if (!verdict.accepted())
        return verdict.result;
    store.active_bank = bank;
    store.committed = store.working;
    count_runs();
    return SRAMAPP_OK;
}

bool is_mounted_file(std::uint32_t index)
{
    return store.mounted && index < file_count;
}

// The offset must lie inside the file; otherwise the slot belongs to a later run or to none.
std::uint32_t sector_address(std::uint32_t index, std::uint32_t offset)
{
    return sramapp::physical_sector_offset(
        store.working.sector_map[run_start(index) + offset / sector_size]);
}

}  // namespace

namespace plain_store {

void set_device_call_listener(void (*listener)(bool succeeded))
{
    device_call_listener = listener;
}

}  // namespace plain_store

std::uint32_t SramApp_Init(int format_store, std::uint32_t store_id, std::uint32_t slot_limit)
{
    Platform::IO::DeviceLock lock;
    if (slot_limit > slot_count)
        return SRAMAPP_E_ARGUMENT;
    // Drops any earlier mount and its uncommitted changes. A slot limit out of range is refused
    // before this and leaves the store as it was.
    store = Store{};
    store.slot_limit = slot_limit;
    const std::uint32_t result = format_store != 0 ? format(store_id) : mount(store_id);
    store.mounted = result == SRAMAPP_OK;
    return result;
}

std::uint32_t SramApp_UpdateSect(std::uint32_t index, const unsigned char* data,
                                 std::uint32_t length, std::uint32_t offset)
{
    Platform::IO::DeviceLock lock;
    if (!is_mounted_file(index) || offset % sector_size != 0)
        return SRAMAPP_E_ARGUMENT;
    const std::uint32_t k = offset / sector_size;
    const std::uint32_t n = sector_count(store.working.file_size[index]);
    // No gaps: k may be at most n, which appends. Only the last or an appended sector may be
    // short. For a file of 2500 bytes, n is 3: sectors 0 and 1 need 1024 bytes, 2 and 3 take 1 to
    // 1024.
    if (k > n || (k + 1 < n && length != sector_size) || length == 0 || length > sector_size)
        return SRAMAPP_E_ARGUMENT;
    // Once a write has failed, later valid ones are accepted but not stored, until a commit rolls
    // everything back.
    if (store.write_failed)
        return SRAMAPP_OK;
    if (store.next_free >= store.slot_limit) {
        store.write_failed = true;
        return SRAMAPP_E_FULL;
    }
    std::uint16_t* map = store.working.sector_map;
    const std::uint32_t fresh = store.next_free;
    // Data goes to a free sector, never over the old one, which the committed directory may still
    // name. The map changes only after the write succeeded.
    if (!device_write(data, length, sramapp::physical_sector_offset(map[fresh]))) {
        store.write_failed = true;
        return SRAMAPP_E_DEVICE;
    }
    const std::uint32_t target = run_start(index) + k;
    if (k == n) {
        // Appended: the fresh sector ends the file's run, and every later run moves up a slot.
        std::swap(map[fresh], map[store.used]);
        // With used 5, next_free 7 and a run ending before slot 3, the swap brings the fresh
        // sector from slot 7 to 5; the rotation moves it to 3 and shifts slots 3 and 4 to 4 and 5.
        std::rotate(map + target, map + store.used, map + store.used + 1);
        ++store.used;
    } else {
        // The replaced sector lands in slot `fresh`, which counts as given up once next_free moves
        // past it.
        std::swap(map[fresh], map[target]);
    }
    // Writing the last sector can also shorten the file: 100 bytes at offset 2048 of a 2500-byte
    // file leave 2148. A sector further in keeps the size.
    if (k + 1 >= n)
        store.working.file_size[index] = offset + length;
    ++store.next_free;
    return SRAMAPP_OK;
}

std::uint32_t SramApp_Sync(void)
{
    Platform::IO::DeviceLock lock;
    if (!store.mounted)
        return SRAMAPP_E_ARGUMENT;
    return commit();
}

std::uint32_t SramApp_Truncate(std::uint32_t index, std::uint32_t new_size)
{
    Platform::IO::DeviceLock lock;
    if (!is_mounted_file(index))
        return SRAMAPP_E_ARGUMENT;
    const std::uint32_t n = sector_count(store.working.file_size[index]);
    const std::uint32_t m = sector_count(new_size);
    // At least one sector must go: 3000 bytes can become 1000, but not 2500, which still takes
    // three sectors. An empty file is always refused.
    if (m >= n)
        return SRAMAPP_E_ARGUMENT;
    // The dropped sectors go behind the runs, given up until the next commit.
    std::uint16_t* map = store.working.sector_map;
    const std::uint32_t start = run_start(index);
    std::rotate(map + start + m, map + start + n, map + store.used);
    // next_free stays, so the dropped sectors are not reused before a commit or rollback.
    store.used -= n - m;
    store.working.file_size[index] = new_size;
    return SRAMAPP_OK;
}

std::uint32_t SramApp_Read(std::uint32_t index, unsigned char* destination, std::uint32_t length,
                           std::uint32_t offset)
{
    Platform::IO::DeviceLock lock;
    if (!is_mounted_file(index) || length > sector_size || offset % sector_size != 0 ||
        offset >= store.working.file_size[index])
        return SRAMAPP_E_ARGUMENT;
    return device_read(destination, length, sector_address(index, offset)) ? SRAMAPP_OK
                                                                           : SRAMAPP_E_DEVICE;
}

std::uint32_t SramApp_fileRead(std::int32_t file_number, unsigned char* destination,
                               std::uint32_t length, std::uint32_t offset)
{
    Platform::IO::DeviceLock lock;
    if (length == 0)
        return SRAMAPP_OK;
    // File numbers start at 1 here. Number 0 wraps to the largest index and fails the range check
    // below.
    const std::uint32_t index = static_cast<std::uint32_t>(file_number) - 1u;
    if (!is_mounted_file(index))
        return SRAMAPP_E_ARGUMENT;
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t at = offset + done;
        const std::uint32_t start = at - at % sector_size;
        // Tests the sector's start, not the position, so a read may run on to the end of the last
        // sector. Parts copied before an error stay in the destination.
        if (start >= store.working.file_size[index])
            return SRAMAPP_E_ARGUMENT;
        unsigned char sector[sector_size];
        if (!device_read(sector, sector_size, sector_address(index, start)))
            return SRAMAPP_E_DEVICE;
        // Reading 100 bytes at offset 1000 takes 24 from sector 0, then 76 from sector 1.
        const std::uint32_t part = std::min(length - done, start + sector_size - at);
        std::memcpy(destination + done, sector + (at - start), part);
        done += part;
    }
    return SRAMAPP_OK;
}

// An unmounted store or an index out of range answers 0, the same as an empty file.
std::uint32_t SramApp_Size(std::uint32_t index)
{
    Platform::IO::DeviceLock lock;
    return is_mounted_file(index) ? store.working.file_size[index] : 0;
}

// Has no handle to release, and leaves the store mounted with its uncommitted changes.
std::uint32_t SramApp_Uninit(void)
{
    return SRAMAPP_OK;
}
