// Processor time per operation of each workload, with the device transfers, bytes and heap
// allocations that each operation makes, as counters.
#include <benchmark/benchmark.h>

#include "bench/heap_counter.h"
#include "bench/workloads.h"
#include "sim/quorsim.h"

namespace {

void run(benchmark::State& state, const bench::Workload* workload)
{
    // Setup runs before the first counter snapshot, so the transfers and allocations it makes stay
    // out of the figures. The library may call this function several times with growing iteration
    // counts, and each call starts from a new setup.
    workload->setup();
    QuorSimCounters before{};
    quorsim_counters(&before);
    bench::start_counting_allocations();
    std::uint32_t i = 0;
    for (auto _ : state)
        workload->step(i++);
    // Counting stops before the code below fills the counters, whose string keys and map entries
    // could allocate memory themselves.
    const std::uint64_t allocations = bench::stop_counting_allocations();
    QuorSimCounters after{};
    quorsim_counters(&after);

    auto per_operation = [&](double total) {
        // The library divides the total by the iteration count: 3000 transfers over 1000
        // iterations are reported as 3.
        return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    };
    state.counters["transfers"] = per_operation(
        static_cast<double>(after.reads + after.writes - before.reads - before.writes));
    state.counters["reads"] = per_operation(static_cast<double>(after.reads - before.reads));
    state.counters["writes"] = per_operation(static_cast<double>(after.writes - before.writes));
    state.counters["bytes_read"] =
        per_operation(static_cast<double>(after.bytes_read - before.bytes_read));
    state.counters["bytes_written"] =
        per_operation(static_cast<double>(after.bytes_written - before.bytes_written));
    state.counters["heap_allocations"] = per_operation(static_cast<double>(allocations));
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint32_t count = 0;
    const bench::Workload* all = bench::workloads(&count);
    // Registration has to come before the run. The name given here is what a filter on the command
    // line matches.
    for (std::uint32_t w = 0; w < count; ++w)
        benchmark::RegisterBenchmark(all[w].name, run, &all[w]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
