// The power-cut verifier: proves, for seeded random workloads, that the store holds exactly its
// last commit after a power cut at any byte of any device write, and after a device failure at
// any call.
//
// The device model it assumes: each byte of an interrupted write is either old or new; a write
// that reports success is complete; nothing outside a write's range changes.
//
// Its parts: the workload and its recording (workload.h), the rules on the write log
// (write_log.h), the cut strategies (cuts.h), the fault replay (fault_replay.h), and the judging
// of every answer and mount (judging.h) with the reference model of the files (file_model.h).
#ifndef TOOLS_VERIFY_VERIFIER_H
#define TOOLS_VERIFY_VERIFIER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace verify {

// The cut strategies, each a way of choosing where the power fails; a set of them is a mask.
enum CutStrategy : std::uint32_t {
    cut_before = 1u << 0,
    cut_each_byte = 1u << 1,
    cut_last_bytes = 1u << 2,
    cut_random_subsets = 1u << 3,
    cut_second = 1u << 4,
};
// The strategies that cut the power inside a recorded write. second-cuts cuts again inside the
// recovery after one of their cuts, so it cuts nothing without one of them.
inline constexpr std::uint32_t first_cuts =
    cut_before | cut_each_byte | cut_last_bytes | cut_random_subsets;
inline constexpr std::uint32_t all_cuts = first_cuts | cut_second;

struct CutStrategyInfo {
    CutStrategy bit;
    const char* name;  // as --cuts takes it
    const char* help;  // one line
};

// The table of cut strategies, in the order in which they are applied to each write.
std::vector<CutStrategyInfo> cut_strategies();

// Parses a comma-separated list of strategy names ("all" for every one) into a mask. False,
// with the reason in *error and *cuts untouched, for an empty list, an unknown name, or
// second-cuts without a strategy of first_cuts.
bool parse_cuts(const std::string& list, std::uint32_t* cuts, std::string* error);

// The table as help text: one line per strategy, its name and what it does.
std::string describe_cuts();

struct Settings {
    std::uint32_t seed = 1;
    std::uint32_t workloads = 4;    // workload k uses seed + k; every other one a small slot limit
    std::uint32_t operations = 40;  // per workload, before its final commit
    // Every n-th cut point also gets a second cut inside the recovery commit that follows it.
    std::uint32_t second_cut_every = 61;
    // Random subsets of bytes kept, per directory or bank word write.
    std::uint32_t subsets_per_write = 24;
    std::uint32_t cuts = all_cuts;  // the cut strategies to apply
    // Told a line after each workload; may be empty.
    std::function<void(const std::string&)> progress;
};

struct Figures {
    std::uint64_t workloads = 0;
    std::uint64_t cut_points = 0;     // mounts after a cut, with their check
    std::uint64_t second_cuts = 0;    // cuts inside a recovery commit
    std::uint64_t logged_writes = 0;  // writes checked against the copy-on-write rules
    std::uint64_t fault_points = 0;   // replays with one failing device call
    std::uint64_t losses = 0;
    std::vector<std::string> reports;  // the first losses, described
};

// Runs the workloads over the simulator's in-memory XRAM, whatever image file it was given by
// QUORSIM_IMAGE or quorsim_use_image: it is set back to memory and stays so, and nothing is
// written to the image file. Uses the store's public operations only, and leaves the store mounted
// on whatever the last check left.
Figures run(const Settings& settings);

// The figures as a few lines of text.
std::string describe(const Figures& figures);

// What a run left unproved although it lost nothing: "" when it cut the power at least once and
// each chosen strategy made cuts; else, in words, the run that made no cut at all, or second-cuts
// with too few cut points for one of its own.
std::string unproved(const Settings& settings, const Figures& figures);

}  // namespace verify

#endif
