#include "sim/sim_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorsim {
namespace {

void report(const std::string& message)
{
    std::fprintf(stderr, "quorsim: %s\n", message.c_str());
}

// A setting of 0 or 1: whether the variable `name` is 1. Any other value but "" is reported,
// with what follows from it, and counts as 0.
bool switch_setting(const char* name, const char* otherwise)
{
    const char* setting = std::getenv(name);
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "0") == 0)
        return false;
    if (std::strcmp(setting, "1") == 0)
        return true;
    report(std::string(name) + " must be 0 or 1, not '" + setting + "'; " + otherwise);
    return false;
}

}  // namespace

std::atomic<std::uint64_t> overlaps{0};

Simulator::Simulator()
{
    const bool want_durable = switch_setting("QUORSIM_DURABLE", "writes are not flushed");
    const bool quiet = switch_setting("QUORSIM_QUIET", "XRAM in memory is noticed");
    const std::string image_warning =
        xram.adopt_image_setting(std::getenv("QUORSIM_IMAGE"), want_durable);
    if (!image_warning.empty())
        report(image_warning);
    memory_notice_due = !quiet && !xram.image_set();
    const bool trace_bytes = switch_setting("QUORSIM_TRACE_BYTES", "the trace holds no bytes");
    const std::string trace_warning = trace.start(std::getenv("QUORSIM_TRACE"), trace_bytes);
    if (!trace_warning.empty())
        report(trace_warning);
    if (const char* faults_setting = std::getenv("QUORSIM_FAULTS")) {
        std::string error;
        if (!faults.arm(faults_setting, &error))
            report("QUORSIM_FAULTS: " + error + "; no fault armed");
    }
}

void Simulator::say_xram_is_in_memory()
{
    memory_notice_due = false;
    report("XRAM is in memory and is lost when the program exits; set QUORSIM_IMAGE=PATH to "
           "keep it, or QUORSIM_QUIET=1 to silence this");
}

}  // namespace quorsim
