// The fault replay: the workload again for each device call it made, with that call failing
// (an opening, a transfer, a close, and a write that stores its bytes and still fails), the model
// following the store's answers; at the end a mount must hold the model's last commit.
#ifndef TOOLS_VERIFY_FAULT_REPLAY_H
#define TOOLS_VERIFY_FAULT_REPLAY_H

#include "tools/verify/judging.h"
#include "tools/verify/workload.h"

namespace verify {

void fail_everywhere(const Recording& recording, Tally& tally);

}  // namespace verify

#endif
