// Reads of the working directory: they see every change since the last commit.
#include <algorithm>
#include <cstring>

#include "platform/io/device_lock.h"
#include "sramapp/device_io.h"
#include "sramapp/sramapp.h"
#include "sramapp/store_state.h"

namespace sramapp {
namespace {

// XRAM offset of the sector of file `index` that holds byte `offset`, which the caller has
// found below the file's size.
std::uint32_t file_sector_offset(std::uint32_t index, std::uint32_t offset)
{
    return slot_sector_offset(store.first_sector[index] + offset / sector_size);
}

// `length` bytes of the file's sector at `offset`, straight into `destination`.
std::uint32_t read_sector(std::uint32_t index, unsigned char* destination, std::uint32_t length,
                          std::uint32_t offset)
{
    return device_read(destination, length, file_sector_offset(index, offset)) ? SRAMAPP_OK
                                                                               : SRAMAPP_E_DEVICE;
}

// The whole file sector that begins at `sector_start` into `sector`, if the file reaches it.
std::uint32_t read_whole_sector(std::uint32_t index, std::uint32_t sector_start,
                                unsigned char* sector)
{
    // A second hold, nested in the call's own, around each sector's range test and device read.
    // The call's hold already keeps other threads out for the whole range, so this one costs
    // only a count of the recursive mutex; it makes every sector read a locked bracket of its
    // own, which stays sound should the call's hold ever be narrowed, and it is one reason why
    // exclusive_sram_access must stay recursive.
    Platform::IO::DeviceLock sector_lock;
    if (sector_start >= store.working_directory.file_size[index])
        return SRAMAPP_E_ARGUMENT;
    return read_sector(index, sector, sector_size, sector_start);
}

// Any byte range of file `index`, sector by sector; the sectors before a failing one stay
// delivered.
std::uint32_t read_range(std::uint32_t index, unsigned char* destination, std::uint32_t length,
                         std::uint32_t offset)
{
    std::uint32_t position = offset % sector_size;
    std::uint32_t sector_start = offset - position;
    std::uint32_t delivered = 0;
    std::uint32_t remaining = length;
    unsigned char sector[sector_size];
    for (;;) {
        const std::uint32_t result = read_whole_sector(index, sector_start, sector);
        if (result != SRAMAPP_OK)
            return result;
        const std::uint32_t n = std::min(remaining, sector_size - position);
        std::memcpy(destination + delivered, sector + position, n);
        delivered += n;
        remaining -= n;
        if (remaining == 0)
            return SRAMAPP_OK;
        position = 0;
        sector_start += sector_size;
    }
}

}  // namespace
}  // namespace sramapp

// The exported functions: each takes the device lock, applies its refusals, and calls the
// routines above, which take no lock of their own but the one nested hold of read_whole_sector.

std::uint32_t SramApp_Read(std::uint32_t index, unsigned char* destination, std::uint32_t length,
                           std::uint32_t offset)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!is_mounted_file(index))
        return SRAMAPP_E_ARGUMENT;
    if (length > sector_size || offset % sector_size != 0 ||
        offset >= store.working_directory.file_size[index])
        return SRAMAPP_E_ARGUMENT;
    return read_sector(index, destination, length, offset);
}

std::uint32_t SramApp_fileRead(std::int32_t file_number, unsigned char* destination,
                               std::uint32_t length, std::uint32_t offset)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (length == 0)
        return SRAMAPP_OK;
    // File number 0 wraps to an index of 2^32 - 1 and fails the index test.
    const std::uint32_t index = static_cast<std::uint32_t>(file_number) - 1u;
    if (!is_mounted_file(index))
        return SRAMAPP_E_ARGUMENT;
    return read_range(index, destination, length, offset);
}

std::uint32_t SramApp_Size(std::uint32_t index)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    return is_mounted_file(index) ? store.working_directory.file_size[index] : 0;
}
