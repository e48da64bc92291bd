// The faults that a settings line arms (quorsim_apply_faults, QUORSIM_FAULTS), each once: the
// form of its item, what it does, and the kind of fault it is. The settings parser reads the
// items by these forms and names them in its error text; quorsim.h and docs/simulator.md list
// the same forms, and a test holds them to this table.
#ifndef SIM_FAULT_KINDS_H
#define SIM_FAULT_KINDS_H

#include <cstdint>

#include "sim/quorsim.h"

namespace quorsim {

// What an armed fault does.
enum class FaultKind {
    busy,              // openings answer QUORSIM_BUSY
    answer,            // a call answers a result of its own instead of doing its work
    store_and_answer,  // a write stores its bytes, then answers a result of its own
    disk_full,         // a write finds the image's disk full: it stores nothing
    power_cut,         // the power goes after a budget of written bytes
};

// One form of item. In `syntax`, N stands for a decimal count and R for a decimal integer (a
// minus sign and digits); every other character stands for itself. A form without N gives N
// its most.
struct FaultForm {
    FaultKind kind;
    const char* syntax;
    const char* meaning;
    std::int32_t entry;             // the QuorSimEntry whose calls N counts, or no_entry
    std::uint64_t least_n;          // the least N
    std::uint64_t most_n;           // the most N
    std::int32_t result_without_r;  // what the call answers when the form has no R
};

inline constexpr std::int32_t no_entry = -1;

inline constexpr FaultForm fault_forms[] = {
    {FaultKind::busy, "busy=N", "the next N openings answer busy", no_entry, 0, UINT32_MAX - 1, 0},
    {FaultKind::busy, "busy=always", "every opening answers busy until the faults are cleared",
     no_entry, UINT32_MAX, UINT32_MAX, 0},
    {FaultKind::answer, "open@N=R", "the N-th opening answers R", QUORSIM_OPEN, 1, UINT32_MAX, 0},
    {FaultKind::answer, "read@N=R", "the N-th read answers R and reads nothing", QUORSIM_READ, 1,
     UINT32_MAX, 0},
    {FaultKind::answer, "write@N=R", "the N-th write answers R and stores nothing", QUORSIM_WRITE,
     1, UINT32_MAX, 0},
    {FaultKind::store_and_answer, "write@N=R+store",
     "the N-th write stores its bytes and answers R all the same", QUORSIM_WRITE, 1, UINT32_MAX, 0},
    {FaultKind::answer, "close@N=R", "the N-th close answers R", QUORSIM_CLOSE, 1, UINT32_MAX, 0},
    {FaultKind::disk_full, "disk-full@N",
     "the N-th write finds the image's disk full: it stores nothing and answers "
     "QUORSIM_NO_IMAGE, as a full disk would make it",
     QUORSIM_WRITE, 1, UINT32_MAX, QUORSIM_NO_IMAGE},
    {FaultKind::power_cut, "power-cut=N", "the power goes once N more bytes have been written",
     no_entry, 0, UINT64_MAX, 0},
};

}  // namespace quorsim

#endif
