// The line of fault settings that quorsim_apply_faults and QUORSIM_FAULTS take; its syntax is
// given in quorsim.h.
#ifndef SIM_SETTINGS_H
#define SIM_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorsim {

struct FaultSetting {
    enum Kind { busy, fail, power_cut } kind;
    std::int32_t entry = 0;     // fail: QuorSimEntry
    std::uint64_t count = 0;    // busy: answers; fail: N; power_cut: bytes
    std::int32_t result = 0;    // fail
    bool store_anyway = false;  // fail, writes
    bool no_space = false;      // fail, writes: disk-full@N
};

// Parses a whole line; on the first bad item returns false, says why in *error and leaves
// *settings untouched.
bool parse_fault_settings(const std::string& text, std::vector<FaultSetting>* settings,
                          std::string* error);

}  // namespace quorsim

#endif
