// The line of fault settings that quorsim_apply_faults and QUORSIM_FAULTS take: items separated
// by commas, each of one of the forms of fault_kinds.h.
#ifndef SIM_SETTINGS_H
#define SIM_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fault_kinds.h"

namespace quorsim {

struct FaultSetting {
    FaultKind kind = FaultKind::answer;
    std::int32_t entry = no_entry;  // the entry point whose calls `count` counts
    std::uint64_t count = 0;        // busy: answers; calls: N; power_cut: bytes
    std::int32_t result = 0;        // what the call answers
};

// Parses a whole line; on the first bad item returns false, says why in *error and leaves
// *settings untouched.
bool parse_fault_settings(const std::string& text, std::vector<FaultSetting>* settings,
                          std::string* error);

}  // namespace quorsim

#endif
