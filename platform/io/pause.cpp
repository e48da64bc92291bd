/*
 * Sleeps through the platform's own call; a signal may cut the nanosleep short, and nothing
 * resumes it.
 */
#include "platform/io/pause.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <time.h>
#endif

namespace Platform {
namespace IO {

void pause_one_millisecond()
{
#if defined(_WIN32)
    ::Sleep(1);
#else
    const timespec one_millisecond{0, 1000000};
    ::nanosleep(&one_millisecond, nullptr);
#endif
}

}  // namespace IO
}  // namespace Platform
