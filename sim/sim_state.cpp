/*
 * Builds the simulator's state from the environment, reporting bad values on the standard error
 * stream and carrying on with what is left.
 */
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

}  // namespace

std::atomic<std::uint64_t> overlaps{0};

// Runs while sim() is still initialising its static instance, so nothing called from here may call
// sim() again.
Simulator::Simulator()
{
    const char* durable_setting = std::getenv("QUORSIM_DURABLE");
    const bool want_durable = durable_setting != nullptr && std::strcmp(durable_setting, "1") == 0;
    // An empty value counts as unset and draws no message.
    if (durable_setting != nullptr && *durable_setting != '\0' && !want_durable &&
        std::strcmp(durable_setting, "0") != 0)
        report("QUORSIM_DURABLE must be 0 or 1, not '" + std::string(durable_setting) +
               "'; writes are not flushed");
    const std::string image_warning =
        xram.adopt_image_setting(std::getenv("QUORSIM_IMAGE"), want_durable);
    if (!image_warning.empty())
        report(image_warning);
    if (const char* faults_setting = std::getenv("QUORSIM_FAULTS")) {
        std::string error;
        if (!faults.arm(faults_setting, &error))
            report("QUORSIM_FAULTS: " + error + "; no fault armed");
    }
}

}  // namespace quorsim
