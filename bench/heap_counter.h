// Counts heap allocations made by anything in the process while counting is on.
#ifndef BENCH_HEAP_COUNTER_H
#define BENCH_HEAP_COUNTER_H

#include <cstdint>

namespace bench {

void start_counting_allocations();
// Stops counting; the allocations made since the start.
std::uint64_t stop_counting_allocations();

}  // namespace bench

#endif
