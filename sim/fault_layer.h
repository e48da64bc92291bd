// The faults the simulator injects: calls armed to answer a result of their own, busy openings,
// and the power cut with its byte budget. The entry points ask this layer before they do their
// work; the faults are armed through the control functions and the QUORSIM_FAULTS setting.
#ifndef SIM_FAULT_LAYER_H
#define SIM_FAULT_LAYER_H

#include <cstdint>
#include <string>

#include "sim/call_log.h"
#include "sim/fault_kinds.h"

namespace quorsim {

// One call armed to answer `result`: a fault of kind answer, store_and_answer or disk_full.
struct Fault {
    FaultKind kind;
    std::int32_t entry;
    std::uint64_t at_call;  // value of that entry's call counter at which it fires
    std::int32_t result;
};

class FaultLayer {
public:
    static constexpr std::uint32_t max_faults = 64;

    // Arms the faults of a settings line (quorsim_apply_faults), all or none; false with the
    // reason in *error.
    bool arm(const char* settings, std::string* error);
    // Arms call number `nth` from now of `entry` to answer `result`, as a fault of `kind`; false
    // when the arguments are bad or too many faults are armed.
    bool fail_at(FaultKind kind, std::int32_t entry, std::uint32_t nth, std::int32_t result);
    // Disarms every armed call and every busy answer still to come.
    void clear()
    {
        fault_count_ = 0;
        busy_answers_ = 0;
    }

    // Counts this call of `entry`; the fault armed for it, disarmed as it fires, else null.
    const Fault* take(std::int32_t entry)
    {
        const std::uint64_t call = ++calls_of_[entry];
        return fault_count_ == 0 ? nullptr : take_armed(entry, call);
    }

    // The next `count` openings answer busy; UINT32_MAX for good.
    void set_busy(std::uint32_t count) { busy_answers_ = count; }
    // Whether this opening answers busy; counts it off the busy answers still to give.
    bool take_busy_answer()
    {
        if (busy_answers_ == 0)
            return false;
        if (busy_answers_ != UINT32_MAX)
            --busy_answers_;
        return true;
    }

    bool powered() const { return powered_; }
    // The power goes once `bytes` more bytes have been written.
    void cut_power_after(std::uint64_t bytes)
    {
        power_cut_armed_ = true;
        power_budget_ = bytes;
    }
    // Power on, and no cut armed.
    void restore_power()
    {
        powered_ = true;
        power_cut_armed_ = false;
    }
    // Power on, no cut armed, and no budget left over.
    void reset_power()
    {
        restore_power();
        power_budget_ = 0;
    }
    // How many of the `length` bytes of a write may be stored before the power goes, taken off
    // the budget of an armed cut; *cut when the budget ends within them, and the write is then
    // to call cut_power once it has stored them.
    std::uint64_t spend_power_budget(std::uint64_t length, bool* cut)
    {
        std::uint64_t count = length;
        *cut = false;
        if (power_cut_armed_ && count > power_budget_) {
            count = power_budget_;
            *cut = true;
        }
        if (power_cut_armed_)
            power_budget_ -= count;
        return count;
    }
    // The power goes, until restore_power.
    void cut_power()
    {
        powered_ = false;
        power_cut_armed_ = false;
    }

private:
    // The armed fault for call number `call` of `entry`, disarmed as it fires, else null.
    const Fault* take_armed(std::int32_t entry, std::uint64_t call);

    bool powered_ = true;
    bool power_cut_armed_ = false;
    std::uint64_t power_budget_ = 0;
    std::uint32_t busy_answers_ = 0;
    std::uint64_t calls_of_[entry_count] = {};
    Fault faults_[max_faults] = {};
    std::uint32_t fault_count_ = 0;
    Fault fired_{};  // the fault that the call being made fires
};

}  // namespace quorsim

#endif
