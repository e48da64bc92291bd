// The verifier's workloads: seeded random sequences of sector writes (inner, last, appended and
// a few invalid ones), truncations and commits over six files, recorded once without faults with
// every device write they make, so that the other parts can cut the power inside each write and
// fail each device call.
#ifndef TOOLS_VERIFY_WORKLOAD_H
#define TOOLS_VERIFY_WORKLOAD_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/quorsim.h"
#include "tools/verify/file_model.h"

namespace verify {

using Bytes = std::vector<unsigned char>;

inline constexpr std::uint32_t store_id = 0x7E51;
inline constexpr std::uint32_t files_used = 6;  // files 0 to 5 take part

struct Op {
    enum Kind { write, truncate, commit } kind;
    std::uint32_t index = 0;
    std::uint32_t length = 0;
    std::uint32_t offset = 0;  // write: the offset; truncate: the new size
    std::uint32_t data_seed = 0;
};

// The bytes a write stores: a pattern of its data seed.
Bytes op_data(const Op& op);

// A random operation, mostly valid for the model's present files.
Op next_op(std::mt19937& random, const FileModel& model);

// Runs one operation against the store only, and returns its answer.
std::uint32_t run_op(const Op& op);

struct Write {
    std::uint32_t address;
    Bytes bytes;
    std::size_t before;    // the snapshot in force while this write runs
    long commits_to = -1;  // for a bank word write: the snapshot that is in force once it lands
};

struct Recording {
    std::uint32_t slot_limit = sramapp::slot_count;
    Bytes start;                   // XRAM when the workload starts
    std::vector<Op> ops;           // the workload, its final commit included
    std::vector<Files> snapshots;  // every committed state; [0] the one at the start
    std::vector<Write> writes;
    std::vector<QuorSimCall> calls;
};

// Formats the in-memory XRAM, commits three files, then runs `operations` operations and a
// final commit with every device write and call recorded, each answer judged by the model.
// "" on success, else what went wrong.
std::string record(std::mt19937& random, std::uint32_t seed, std::uint32_t operations,
                   std::uint32_t slot_limit, Recording* recording);

}  // namespace verify

#endif
