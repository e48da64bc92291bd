#include "sim/fault_layer.h"

#include <vector>

#include "sim/settings.h"

namespace quorsim {
namespace {

bool is_call_fault(FaultKind kind)
{
    switch (kind) {
    case FaultKind::answer:
    case FaultKind::store_and_answer:
    case FaultKind::disk_full:
        return true;
    case FaultKind::busy:
    case FaultKind::power_cut:
        break;
    }
    return false;
}

}  // namespace

bool FaultLayer::arm(const char* settings, std::string* error)
{
    std::vector<FaultSetting> parsed;
    if (!parse_fault_settings(settings, &parsed, error))
        return false;
    std::uint32_t calls = 0;
    for (const auto& setting : parsed)
        calls += is_call_fault(setting.kind) ? 1u : 0u;
    if (fault_count_ + calls > max_faults) {
        *error = "too many faults armed at once (at most " + std::to_string(max_faults) + ")";
        return false;
    }
    for (const auto& setting : parsed) {
        switch (setting.kind) {
        case FaultKind::busy:
            busy_answers_ = static_cast<std::uint32_t>(setting.count);
            break;
        case FaultKind::power_cut:
            cut_power_after(setting.count);
            break;
        case FaultKind::answer:
        case FaultKind::store_and_answer:
        case FaultKind::disk_full:
            faults_[fault_count_++] =
                Fault{setting.kind, setting.entry, calls_of_[setting.entry] + setting.count,
                      setting.result};
            break;
        }
    }
    return true;
}

bool FaultLayer::fail_at(FaultKind kind, std::int32_t entry, std::uint32_t nth, std::int32_t result)
{
    if (!is_call_fault(kind) || entry < 0 || entry >= entry_count || nth == 0 ||
        fault_count_ == max_faults)
        return false;
    faults_[fault_count_++] = Fault{kind, entry, calls_of_[entry] + nth, result};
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
