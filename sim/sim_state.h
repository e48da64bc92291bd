// The simulator's one state, shared by its entry points (entry_points.cpp) and its control
// functions (controls.cpp): the XRAM backend, the fault layer, the call log and the causes of
// the answers, and the state of XRAM access between an opening and its close.
//
// Not thread-safe, as quorsim.h says: callers serialise, as the device protocol requires of them
// anyway. The overlaps that the simulator counts to notice callers that do not are atomic.
#ifndef SIM_SIM_STATE_H
#define SIM_SIM_STATE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "sim/call_log.h"
#include "sim/cause_text.h"
#include "sim/fault_layer.h"
#include "sim/quorsim.h"
#include "sim/trace.h"
#include "sim/xram_backend.h"

namespace quorsim {

struct Simulator {
    // Reads the environment: QUORSIM_IMAGE, QUORSIM_DURABLE, QUORSIM_QUIET, QUORSIM_FAULTS,
    // QUORSIM_TRACE and QUORSIM_TRACE_BYTES.
    Simulator();

    // Says once on standard error that XRAM is in memory, at the first opening of XRAM access
    // that finds it so while the notice is due.
    void opened()
    {
        if (memory_notice_due && !xram.image_set())
            say_xram_is_in_memory();
    }

    XramBackend xram;
    FaultLayer faults;
    bool open = false;  // XRAM access, from an opening that succeeded to its close
    QuorSimCounters counters{};
    QuorSimWriteObserver write_observer = nullptr;
    void* write_observer_context = nullptr;
    bool logging = true;
    CallLog log;
    Trace trace;             // QUORSIM_TRACE
    std::string last_error;  // quorsim_last_error
    Causes causes;
    // No QUORSIM_IMAGE, and QUORSIM_QUIET is not 1: an application that knows nothing of the
    // simulator would lose its XRAM at exit without a word. A program that chooses where XRAM
    // lives (quorsim_use_image) knows, and gets no notice.
    bool memory_notice_due = false;

private:
    void say_xram_is_in_memory();
};

// The simulator, made at the first call into it.
inline Simulator& sim()
{
    // Never destroyed: entry points may be called during the process's own tear-down.
    static Simulator* instance = new Simulator;
    return *instance;
}

// How many times a call found another call of an entry point still running, or XRAM access
// still open from before (quorsim_overlaps).
extern std::atomic<std::uint64_t> overlaps;

}  // namespace quorsim

#endif
