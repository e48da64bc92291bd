// The calls the entry points received: the log of the last QUORSIM_LOG_CAPACITY of them, kept in
// a ring so that a long run stays within a fixed amount of memory.
#ifndef SIM_CALL_LOG_H
#define SIM_CALL_LOG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/quorsim.h"

namespace quorsim {

// The entry points, numbered as QuorSimEntry numbers them, each with its name.
constexpr int entry_count = sizeof quorsim_entry_names / sizeof quorsim_entry_names[0];
static_assert(entry_count == QUORSIM_CLOSE + 1, "a name for each entry point");

// The last QUORSIM_LOG_CAPACITY calls in a ring, oldest first, and a count of the older calls it
// dropped to make room.
class CallLog {
public:
    static constexpr std::size_t capacity = QUORSIM_LOG_CAPACITY;

    void push_back(const QuorSimCall& call)
    {
        if (calls_.size() < capacity) {
            calls_.push_back(call);
            return;
        }
        calls_[oldest_] = call;
        oldest_ = (oldest_ + 1) % capacity;
        ++dropped_;
    }
    std::size_t size() const { return calls_.size(); }
    // Call i, counted from the oldest kept; i < size().
    const QuorSimCall& operator[](std::size_t i) const { return calls_[(oldest_ + i) % capacity]; }
    std::uint64_t dropped() const { return dropped_; }
    void clear()
    {
        calls_.clear();
        oldest_ = 0;
        dropped_ = 0;
    }

private:
    std::vector<QuorSimCall> calls_;
    std::size_t oldest_ = 0;  // where the oldest call lies once the ring is full
    std::uint64_t dropped_ = 0;
};

}  // namespace quorsim

#endif
