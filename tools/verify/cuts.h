// The cut strategies: where the power fails inside the recorded writes of a workload. For each
// cut the XRAM image is the starting image plus the writes before it plus what the strategy
// keeps of the one in progress; the store must mount and hold exactly the state in force, and
// then take a write and a commit (during which the second-cuts strategy cuts the power again).
#ifndef TOOLS_VERIFY_CUTS_H
#define TOOLS_VERIFY_CUTS_H

#include <random>

#include "tools/verify/judging.h"
#include "tools/verify/verifier.h"
#include "tools/verify/workload.h"

namespace verify {

// Applies the strategies of settings.cuts to every recorded write, in the table's order.
// `random` chooses the second cuts' byte counts.
void cut_everywhere(const Recording& recording, const Settings& settings, std::uint32_t seed,
                    std::mt19937& random, Tally& tally);

}  // namespace verify

#endif
