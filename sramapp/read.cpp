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
    const std::uint32_t slot = store.first_sector[index] + offset / sector_size;
    return physical_sector_offset(store.working_directory.sector_map[slot]);
}

}  // namespace
}  // namespace sramapp

std::uint32_t SramApp_Read(std::uint32_t index, unsigned char* destination, std::uint32_t length,
                           std::uint32_t offset)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!store.mounted)
        return SRAMAPP_E_ARGUMENT;
    if (index >= file_count || length > sector_size || offset % sector_size != 0 ||
        offset >= store.working_directory.file_size[index])
        return SRAMAPP_E_ARGUMENT;
    return device_read(destination, length, file_sector_offset(index, offset)) ? SRAMAPP_OK
                                                                               : SRAMAPP_E_DEVICE;
}

std::uint32_t SramApp_fileRead(std::int32_t file_number, unsigned char* destination,
                               std::uint32_t length, std::uint32_t offset)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (length == 0)
        return SRAMAPP_OK;
    if (!store.mounted)
        return SRAMAPP_E_ARGUMENT;

    // File number 0 wraps to an index of 2^32 - 1 and fails the index test.
    const std::uint32_t index = static_cast<std::uint32_t>(file_number) - 1u;
    std::uint32_t position = offset % sector_size;
    std::uint32_t sector_start = offset - position;
    std::uint32_t delivered = 0;
    std::uint32_t remaining = length;
    unsigned char sector[sector_size];
    for (;;) {
        {
            Platform::IO::DeviceLock sector_lock;
            if (index >= file_count)
                return SRAMAPP_E_ARGUMENT;
            if (sector_start >= store.working_directory.file_size[index])
                return SRAMAPP_E_ARGUMENT;
            if (!device_read(sector, sector_size, file_sector_offset(index, sector_start)))
                return SRAMAPP_E_DEVICE;
        }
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

std::uint32_t SramApp_Size(std::uint32_t index)
{
    using namespace sramapp;
    Platform::IO::DeviceLock lock;
    if (!store.mounted || index >= file_count)
        return 0;
    return store.working_directory.file_size[index];
}
