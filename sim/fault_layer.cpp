/*
 * Arms faults and finds the one due for a call. An armed call is stored with the value its entry's
 * call counter will have when it fires; FaultLayer::take raises that counter before it asks
 * take_armed for a match. The armed calls fill the first fault_count_ slots of a fixed array, in
 * no lasting order.
 */
#include "sim/fault_layer.h"

#include <vector>

#include "sim/settings.h"

namespace quorsim {

bool FaultLayer::arm(const char* settings, std::string* error)
{
    // Parsing and the check for room come before any change, which makes arming all or none.
    std::vector<FaultSetting> parsed;
    if (!parse_fault_settings(settings, &parsed, error))
        return false;
    std::uint32_t fails = 0;
    for (const auto& setting : parsed)
        fails += setting.kind == FaultSetting::fail ? 1 : 0;
    if (fault_count_ + fails > max_faults) {
        *error = "too many faults armed at once (at most " + std::to_string(max_faults) + ")";
        return false;
    }
    for (const auto& setting : parsed) {
        switch (setting.kind) {
        case FaultSetting::busy:
            busy_answers_ = static_cast<std::uint32_t>(setting.count);
            break;
        case FaultSetting::power_cut:
            cut_power_after(setting.count);
            break;
        case FaultSetting::fail:
            faults_[fault_count_++] = Fault{setting.entry, calls_of_[setting.entry] + setting.count,
                                            setting.result, setting.store_anyway, setting.no_space};
            break;
        }
    }
    return true;
}

bool FaultLayer::fail_at(std::int32_t entry, std::uint32_t nth, std::int32_t result,
                         bool store_anyway)
{
    if (entry < 0 || entry >= entry_count || nth == 0 || fault_count_ == max_faults)
        return false;
    // With 5 calls counted and nth 2, at_call is 7, the second call from now.
    faults_[fault_count_++] = Fault{entry, calls_of_[entry] + nth, result, store_anyway};
    return true;
}

const Fault* FaultLayer::take_armed(std::int32_t entry, std::uint64_t call)
{
    for (std::uint32_t i = 0; i < fault_count_; ++i) {
        if (faults_[i].entry == entry && faults_[i].at_call == call) {
            fired_ = faults_[i];
            // The last fault fills the gap. The caller gets the copy in fired_, which holds until
            // the next fault fires.
            faults_[i] = faults_[--fault_count_];
            return &fired_;
        }
    }
    return nullptr;
}

}  // namespace quorsim
