// The rules on the write log: one pass over a workload's recorded writes checks that between two
// commits no write touches the header (but for a commit's bank word, right after the directory
// write of the bank it names), the bank the device names, or a physical sector that the last
// committed directory gives to a file.
#ifndef TOOLS_VERIFY_WRITE_LOG_H
#define TOOLS_VERIFY_WRITE_LOG_H

#include "tools/verify/judging.h"
#include "tools/verify/workload.h"

namespace verify {

// Counts each write in figures.logged_writes and each broken rule as a loss.
void check_write_log(const Recording& recording, Tally& tally);

}  // namespace verify

#endif
