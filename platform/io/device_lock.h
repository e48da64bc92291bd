// Holds exclusive_sram_access for a scope, as QMutexLocker does, for the store's functions and
// for other code that calls the device object.
//
// A ThreadSanitizer build also tells the sanitizer about every lock and unlock: the system's Qt
// is not built for it, so without these annotations the mutex, and with it every ordering it
// makes between threads, would be invisible to it.
#ifndef PLATFORM_IO_DEVICE_LOCK_H
#define PLATFORM_IO_DEVICE_LOCK_H

#include <QMutex>

#include "platform/io/sram.h"

#if defined(__SANITIZE_THREAD__)
#  define SRAMAPP_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define SRAMAPP_TSAN 1
#  endif
#endif

#if defined(SRAMAPP_TSAN)
#  include <sanitizer/tsan_interface.h>
#endif

namespace Platform {
namespace IO {

class DeviceLock {
public:
    DeviceLock()
    {
#if defined(SRAMAPP_TSAN)
        __tsan_mutex_pre_lock(&exclusive_sram_access, __tsan_mutex_write_reentrant);
        exclusive_sram_access.lock();
        __tsan_mutex_post_lock(&exclusive_sram_access, __tsan_mutex_write_reentrant, 0);
#else
        exclusive_sram_access.lock();
#endif
    }

    ~DeviceLock()
    {
#if defined(SRAMAPP_TSAN)
        __tsan_mutex_pre_unlock(&exclusive_sram_access, 0);
        exclusive_sram_access.unlock();
        __tsan_mutex_post_unlock(&exclusive_sram_access, 0);
#else
        exclusive_sram_access.unlock();
#endif
    }

    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
};

}  // namespace IO
}  // namespace Platform

#endif
