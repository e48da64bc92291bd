// Stands in for Qt's QMutex::lock in the test program, which takes precedence over Qt Core's for
// every caller in the process outside Qt Core, the libraries under test included. A lock of
// exclusive_sram_access that cannot be had at once is counted before it waits; every lock is
// then Qt's own.
#include "support/lock_waits.h"

#include <dlfcn.h>

#include <QMutex>

#include <atomic>

#include "platform/io/sram.h"

namespace {

std::atomic<unsigned long> waits{0};

using LockFn = void (*)(QMutex*);

// Qt Core's QMutex::lock, the next definition after this program's.
LockFn qt_lock()
{
    static const auto lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "_ZN6QMutex4lockEv"));
    return lock;
}

}  // namespace

unsigned long lock_waits()
{
    return waits.load();
}

void reset_lock_waits()
{
    waits.store(0);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    if (this == &exclusive_sram_access) {
        if (tryLock(0))
            return;
        ++waits;
    }
    qt_lock()(this);
}
