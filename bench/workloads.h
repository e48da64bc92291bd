// The measured workloads, shared by the timing benchmark and the instruction counter. Each runs
// over the in-memory simulated XRAM with the call log off; a workload's step is one operation.
#ifndef BENCH_WORKLOADS_H
#define BENCH_WORKLOADS_H

#include <cstdint>

namespace bench {

struct Workload {
    const char* name;
    void (*setup)();
    void (*step)(std::uint32_t i);  // the i-th operation
};

// Every workload, in report order; `count` receives their number.
const Workload* workloads(std::uint32_t* count);

}  // namespace bench

#endif
