// The store's two device calls, in the store's own unsigned terms. Every store offset and length
// fits the device object's int arguments: the store ends at 0x87000.
#ifndef SRAMAPP_DEVICE_IO_H
#define SRAMAPP_DEVICE_IO_H

#include <cstdint>

#include "platform/io/sram.h"
#include "sramapp/directory.h"

namespace sramapp {

static_assert(store_end <= 0x7FFFFFFF, "store offsets fit the device object's int address");

// True when the device filled all `length` bytes.
inline bool device_read(void* destination, std::uint32_t length, std::uint32_t offset)
{
    return sram.Read(static_cast<unsigned char*>(destination), static_cast<int>(length),
                     static_cast<int>(offset)) == 0;
}

// True when the device reports that all `length` bytes are stored.
inline bool device_write(const void* source, std::uint32_t length, std::uint32_t offset)
{
    return sram.Write(static_cast<const unsigned char*>(source), static_cast<int>(length),
                      static_cast<int>(offset)) == 0;
}

}  // namespace sramapp

#endif
