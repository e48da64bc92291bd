// Why the entry points gave the answers they gave besides 0: kept as the facts that the simulator
// has at the time, and put in words only when quorsim_last_cause asks, so that a failing call
// builds no string it does not need.
#ifndef SIM_CAUSE_TEXT_H
#define SIM_CAUSE_TEXT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "sim/call_log.h"
#include "sim/quorsim.h"

namespace quorsim {

// Why an answer besides 0 is being given: in words that never change, in words built at the time
// (a path, the system's words), or as the size of XRAM that a transfer reached past.
struct Reason {
    enum Kind : std::uint8_t { none, fixed, made, outside } kind = none;
    const char* fixed_words = "";  // fixed: words that never change
    std::string made_words;        // made: words built at the time
    std::uint64_t reach = 0;       // outside: XRAM's size, which the transfer reached past

    void clear()
    {
        kind = none;
        made_words.clear();
    }
    void say(const char* words)
    {
        clear();
        kind = fixed;
        fixed_words = words;
    }
    void say(std::string words)
    {
        kind = made;
        made_words = std::move(words);
    }
    void say_outside(std::uint64_t xram_reach)
    {
        clear();
        kind = outside;
        reach = xram_reach;
    }
};

// An answer besides 0, with what its words need.
struct Failure {
    QuorSimCall call{};
    Reason reason;
    std::uint32_t busy_streak = 0;  // busy openings: how many in a row, this one included
    std::int64_t busy_ms = 0;       // and for how long the device had answered busy
};

// What the simulator can say about its answers beyond their numbers.
struct Causes {
    Reason pending;         // the reason for the answer being made; answer() takes it
    Failure failure;        // the last answer that was not 0
    bool described = true;  // `last` holds the words for `failure`
    std::string last;       // the words, once asked for
    QuorSimCall last_call[entry_count] = {};
    std::uint32_t busy_streak = 0;  // openings answered busy in a row
    std::chrono::steady_clock::time_point busy_since;

    // An answer besides 0 becomes the last one, with the pending reason; its words wait until
    // asked for. Out of the way of the calls that succeed.
    void note_failure(const QuorSimCall& call);
    // The words for the last answer besides 0, or "" before any.
    const std::string& last_words();
};

// The words for an answer that is not 0, from the reason it was given.
std::string describe_failure(const Failure& failure);

}  // namespace quorsim

#endif
