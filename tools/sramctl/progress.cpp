/*
 * Writes step lines to standard error, deciding once, at construction, whether to show them: that
 * takes both a terminal and a command without JSON.
 */
#include "tools/sramctl/progress.h"

#include <cstdio>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace sramctl {

bool standard_error_is_a_terminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

Progress::Progress(const QString& command, bool json)
    : command_(command)
    , shown_(!json && standard_error_is_a_terminal())
{
}

void Progress::step(const QString& text) const
{
    if (!shown_)
        return;
    std::fprintf(stderr, "sramctl: %s: %s\n", command_.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    // Flushed at once, so the line is out before the work that follows it.
    std::fflush(stderr);
}

}  // namespace sramctl
