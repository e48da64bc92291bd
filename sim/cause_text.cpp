/*
 * Turns the last nonzero answer of an entry point into a sentence, and only when it is asked for.
 * note_failure keeps the call, its reason and the busy streak and marks the words stale;
 * last_words then has describe_failure build them once and hands out the stored string. The reason
 * must be in `pending` before note_failure runs, which takes it and leaves `pending` empty.
 */
#include "sim/cause_text.h"

#include <cstdio>
#include <utility>

namespace quorsim {

std::string describe_failure(const Failure& failure)
{
    // Indexed by call.entry, so the order must follow the entry numbers.
    static const char* const names[] = {"opening", "read", "write", "close"};
    const QuorSimCall& call = failure.call;
    const std::string said =
        std::string(names[call.entry]) + " answered " + std::to_string(call.result);
    std::string reason;
    switch (failure.reason.kind) {
    case Reason::none:
        break;
    case Reason::fixed:
        reason = std::string(": ") + failure.reason.fixed_words;
        break;
    case Reason::made:
        reason = ": " + failure.reason.made_words;
        break;
    case Reason::outside:
        reason = ": the transfer of " + std::to_string(call.length) + " bytes at " +
                 std::to_string(call.address) + " reaches outside XRAM (" +
                 std::to_string(failure.reason.reach) + " bytes)";
        break;
    }
    // Three busy openings over 2500 ms read "stayed busy for 2.5 s, 3 openings answered busy".
    if (call.entry == QUORSIM_OPEN && call.result == QUORSIM_BUSY) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(failure.busy_ms) / 1000);
        return "XRAM access stayed busy for " + std::string(seconds) + " s, " +
               std::to_string(failure.busy_streak) + " openings answered busy" + reason;
    }
    // -1 is the power's answer unless a fault armed it.
    if (call.result == QUORSIM_NO_POWER && failure.reason.kind == Reason::none)
        return said + ": the power is cut";
    if (call.result == QUORSIM_NOT_OPEN && failure.reason.kind == Reason::none)
        return said + ": XRAM access is not open";
    return said + reason;
}

void Causes::note_failure(const QuorSimCall& call)
{
    if (call.entry == QUORSIM_OPEN && call.result == QUORSIM_BUSY) {
        const auto now = std::chrono::steady_clock::now();
        // The first busy answer starts the clock, so a streak of one reports 0 ms.
        if (busy_streak++ == 0)
            busy_since = now;
        failure.busy_streak = busy_streak;
        failure.busy_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - busy_since).count();
    }
    failure.call = call;
    // Swapping hands over made_words without copying the string.
    std::swap(failure.reason, pending);
    pending.clear();
    described = false;
}

const std::string& Causes::last_words()
{
    // `described` starts true with `last` empty, which gives "" before any failure.
    if (!described) {
        last = describe_failure(failure);
        described = true;
    }
    return last;
}

}  // namespace quorsim
