/*
 * Replays a recorded workload once for each of its device calls, with that call made to fail, and
 * twice for a write. Each replay starts from the recorded image, mounts it, arms one fault and
 * runs the operations in order, while a fresh FileModel follows the answers. The first wrong
 * answer ends a replay with a loss; otherwise the store is compared with the model's last commit.
 * Replays share only the tally.
 */
#include "tools/verify/fault_replay.h"

#include <algorithm>
#include <array>

#include "sramapp/sramapp.h"

namespace verify {
namespace {

// What the failing call answers: any nonzero result but busy (-4), which the device object
// would retry; the store tells no failure from another.
constexpr std::int32_t failed_open = -7;
constexpr std::int32_t failed_transfer = 5;
constexpr std::int32_t failed_close = 9;

std::int32_t failure_of(std::int32_t entry)
{
    switch (entry) {
    case QUORSIM_OPEN:
        return failed_open;
    case QUORSIM_CLOSE:
        return failed_close;
    default:
        return failed_transfer;
    }
}

std::uint64_t calls_of(std::int32_t entry)
{
    QuorSimCounters counters{};
    quorsim_counters(&counters);
    switch (entry) {
    case QUORSIM_OPEN:
        return counters.opens;
    case QUORSIM_READ:
        return counters.reads;
    case QUORSIM_WRITE:
        return counters.writes;
    default:
        return counters.closes;
    }
}

void replay_with_fault(const Recording& recording, std::int32_t entry, std::uint32_t nth,
                       bool store_anyway, Tally& tally)
{
    ++tally.figures.fault_points;
    const std::string where = std::string("a failing ") + quorsim_entry_names[entry] +
                              " at its call " + std::to_string(nth) +
                              (store_anyway ? " that stored its bytes" : "");
    // The simulator is global, so each replay resets it before copying in the starting image.
    quorsim_reset();
    quorsim_set_logging(0);
    std::copy(recording.start.begin(), recording.start.end(), quorsim_xram());
    FileModel model;
    if (SramApp_Init(0, store_id, recording.slot_limit) != SRAMAPP_OK)
        return tally.loss(where + ": the start does not mount");
    model.mounted(recording.snapshots[0], recording.slot_limit);

    // The mount may already have made such calls: after 3 reads, a fault at read 2 fires when the
    // counter reaches 5.
    const std::uint64_t fires_at = calls_of(entry) + nth;
    quorsim_fail_at(entry, nth, failure_of(entry), store_anyway ? 1 : 0);
    bool fired_before = false;
    for (const Op& op : recording.ops) {
        const std::uint32_t bank_before = xram_bank_word();
        const std::uint32_t answer = run_op(op);
        // True for one operation only, the one during which the counter reaches the target.
        const bool fired = !fired_before && calls_of(entry) >= fires_at;
        fired_before = fired_before || fired;
        std::string why;
        if (!judge(op, answer, fired, bank_before, model, &why))
            return tally.loss(where + ": " + why);
    }
    // Cleared first, so that no armed fault can disturb the final comparison.
    quorsim_clear_faults();
    const std::string found = mismatch(model.committed(), recording.slot_limit);
    if (!found.empty())
        tally.loss(where + ": after the final commit, " + found);
}

}  // namespace

void fail_everywhere(const Recording& recording, Tally& tally)
{
    std::array<std::uint32_t, 4> seen{};
    for (const QuorSimCall& call : recording.calls) {
        // Calls are numbered per entry: open, read, read gives open 1, read 1, read 2.
        const std::uint32_t nth = ++seen[static_cast<std::size_t>(call.entry)];
        replay_with_fault(recording, call.entry, nth, false, tally);
        if (call.entry == QUORSIM_WRITE)
            replay_with_fault(recording, call.entry, nth, true, tally);
    }
}

}  // namespace verify
