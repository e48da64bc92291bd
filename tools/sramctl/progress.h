// Progress of long work, for a person at a terminal: one line on standard error per step,
// "sramctl: COMMAND: ...". Quiet when standard error is not a terminal, and with --json, so that
// scripts and logs see only the outcome.
#ifndef TOOLS_SRAMCTL_PROGRESS_H
#define TOOLS_SRAMCTL_PROGRESS_H

#include <QString>

namespace sramctl {

bool standard_error_is_a_terminal();

class Progress {
public:
    Progress(const QString& command, bool json);

    bool shown() const { return shown_; }
    void step(const QString& text) const;

private:
    QString command_;
    bool shown_;
};

}  // namespace sramctl

#endif
