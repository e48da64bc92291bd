// Stands in for the C library's nanosleep in the test program, which takes precedence over the C
// library for every caller in the process. Counts the requests for exactly one millisecond, tells
// the listener of each, and still sleeps, so the pause is real.
#include "support/pause_counter.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {
std::atomic<unsigned long> pauses{0};
std::atomic<void (*)()> listener{nullptr};
}  // namespace

unsigned long one_millisecond_pauses()
{
    return pauses.load();
}

void reset_pause_count()
{
    pauses.store(0);
}

void set_pause_listener(void (*on_pause)())
{
    listener.store(on_pause);
}

extern "C" __attribute__((visibility("default"))) int nanosleep(const struct timespec* request,
                                                                struct timespec* remaining)
{
    if (request != nullptr && request->tv_sec == 0 && request->tv_nsec == 1000000) {
        ++pauses;
        if (void (*on_pause)() = listener.load())
            on_pause();
    }
    const int error = clock_nanosleep(CLOCK_REALTIME, 0, request, remaining);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}
