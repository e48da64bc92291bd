// Runs one workload's steps for callgrind: `instruction_counts NAME STEPS`. Only
// measured_steps is to be counted (callgrind --toggle-collect=measured_steps); the setup and a
// warm-up, which binds QuorApi and resolves every lazy symbol, stay outside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/workloads.h"

extern "C" __attribute__((noinline)) void measured_steps(const bench::Workload* workload,
                                                         std::uint32_t first, std::uint32_t steps)
{
    for (std::uint32_t i = first; i < first + steps; ++i)
        workload->step(i);
}

int main(int argc, char** argv)
{
    std::uint32_t count = 0;
    const bench::Workload* all = bench::workloads(&count);
    if (argc != 3) {
        std::fprintf(stderr, "usage: instruction_counts NAME STEPS\nworkloads:");
        for (std::uint32_t w = 0; w < count; ++w)
            std::fprintf(stderr, " %s", all[w].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    for (std::uint32_t w = 0; w < count; ++w) {
        if (std::strcmp(all[w].name, argv[1]) != 0)
            continue;
        const auto steps = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        all[w].setup();
        constexpr std::uint32_t warm_up = 16;
        measured_steps(&all[w], 0, 0);
        for (std::uint32_t i = 0; i < warm_up; ++i)
            all[w].step(i);
        measured_steps(&all[w], warm_up, steps);
        return 0;
    }
    std::fprintf(stderr, "instruction_counts: no workload named %s\n", argv[1]);
    return 2;
}
