// Judging the store: its answer to each operation against the file model, and a mount's files
// against the state that must be in force; the losses counted and the first ones described.
#ifndef TOOLS_VERIFY_JUDGING_H
#define TOOLS_VERIFY_JUDGING_H

#include <cstdint>
#include <string>

#include "tools/verify/file_model.h"
#include "tools/verify/verifier.h"
#include "tools/verify/workload.h"

namespace verify {

// The bank word in the in-memory XRAM.
std::uint32_t xram_bank_word();

// Judges the store's answer to one operation and brings the model along. fired: the armed
// device fault fired during it; bank_before: the device's bank word before it.
bool judge(const Op& op, std::uint32_t answer, bool fired, std::uint32_t bank_before,
           FileModel& model, std::string* why);

// Runs one operation, with no fault armed, and judges it.
bool execute(const Op& op, FileModel& model, std::string* why);

// Mounts the store and compares every file with `expected`; the first difference, or "".
std::string mismatch(const Files& expected, std::uint32_t slot_limit);

// The figures of a run and the losses of its workload.
class Tally {
public:
    Tally(Figures& counted, std::uint32_t seed)
        : figures(counted)
        , seed_(seed)
    {
    }
    void loss(const std::string& what);

    Figures& figures;

private:
    std::uint32_t seed_;
};

}  // namespace verify

#endif
