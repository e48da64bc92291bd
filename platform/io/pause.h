// The pause between two attempts to open a busy device.
//
// On Windows this is the kernel's Sleep(1). Elsewhere it is a 1 ms nanosleep, made through the
// C library's nanosleep so that tests can count pauses by interposing it instead of timing them.
#ifndef PLATFORM_IO_PAUSE_H
#define PLATFORM_IO_PAUSE_H

namespace Platform {
namespace IO {

void pause_one_millisecond();

}  // namespace IO
}  // namespace Platform

#endif
