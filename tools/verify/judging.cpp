/*
 * Checks what the store did against what the file model says it should have done. An operation's
 * answer goes to the model, which decides whether it is acceptable and takes on the resulting
 * state. A mount is compared with an expected set of files, sizes first and then bytes. Failures
 * come back as text, and the tally turns them into a count and a short list of reports.
 */
#include "tools/verify/judging.h"

#include <cstddef>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"

namespace verify {
namespace {

constexpr std::size_t reports_kept = 8;

}  // namespace

std::uint32_t xram_bank_word()
{
    return sramapp::load_u32_le(quorsim_xram() + sramapp::bank_word_offset);
}

bool judge(const Op& op, std::uint32_t answer, bool fired, std::uint32_t bank_before,
           FileModel& model, std::string* why)
{
    switch (op.kind) {
    case Op::write: {
        const Bytes data = op_data(op);
        return model.write(op.index, data.data(), op.length, op.offset, answer, fired, why);
    }
    case Op::truncate:
        return model.truncate(op.index, op.offset, answer, why);
    case Op::commit:
        // A commit is judged by its effect on the device too: a bank word that differs from
        // bank_before shows that the switch to the other directory landed.
        return model.commit(answer, CommitSeen{fired, xram_bank_word() != bank_before, true}, why);
    }
    return false;
}

bool execute(const Op& op, FileModel& model, std::string* why)
{
    // Must be read before run_op, since a commit may change the word and the comparison in judge
    // would then see no difference.
    const std::uint32_t bank_before = xram_bank_word();
    return judge(op, run_op(op), false, bank_before, model, why);
}

std::string mismatch(const Files& expected, std::uint32_t slot_limit)
{
    const std::uint32_t mounted = SramApp_Init(0, store_id, slot_limit);
    if (mounted != SRAMAPP_OK)
        return "mount returned " + std::to_string(mounted);
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
        const File& file = expected[i];
        if (SramApp_Size(i) != file.size())
            return "file " + std::to_string(i) + " has size " + std::to_string(SramApp_Size(i)) +
                   ", not " + std::to_string(file.size());
        if (file.empty())
            continue;
        Bytes bytes(file.size());
        // Reading numbers the files from 1 while SramApp_Size counts from 0, so file 0 is read as
        // 1.
        if (SramApp_fileRead(static_cast<std::int32_t>(i + 1), bytes.data(),
                             static_cast<std::uint32_t>(bytes.size()), 0) != SRAMAPP_OK)
            return "file " + std::to_string(i) + " does not read";
        for (std::size_t b = 0; b < file.size(); ++b) {
            // A byte the model holds as unknown_byte matches whatever the store returns.
            if (file[b] != unknown_byte && bytes[b] != file[b])
                return "file " + std::to_string(i) + " differs at byte " + std::to_string(b);
        }
    }
    return "";
}

void Tally::loss(const std::string& what)
{
    // Every loss is counted, but only the first eight are kept as text, so losses can exceed the
    // number of reports.
    ++figures.losses;
    if (figures.reports.size() < reports_kept)
        figures.reports.push_back("workload " + std::to_string(seed_) + ": " + what);
}

}  // namespace verify
