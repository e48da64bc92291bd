// A commit of the file-level library with faults in its device calls, for either store the
// library runs over: the last commit's files, the changes a commit makes to them, the files the
// device holds as its image shows them, read by the format alone (docs/format.md), and the
// checks of what the library reports against them.
#ifndef TESTS_SUPPORT_COMMIT_SCENARIO_H
#define TESTS_SUPPORT_COMMIT_SCENARIO_H

#include <gtest/gtest.h>

#include <QByteArray>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "files/sramfiles.h"
#include "support/simulator.h"

namespace sramfiles {

// Outcomes and reasons by name in the tests' messages.
inline void PrintTo(CommitResult::Outcome outcome, std::ostream* out)
{
    static const char* const names[] = {"Committed", "RolledBack", "Failed", "Unknown"};
    *out << names[outcome];
}

inline void PrintTo(Error::Reason reason, std::ostream* out)
{
    static const char* const names[] = {
        "None",        "Store",          "NoRoom",         "NotMounted", "NoSuchFile",
        "BadArgument", "EarlierFailure", "OutcomeUnknown", "FileBusy",   "Cancelled",
        "FileChanged", "Ended",          "NoMemory",       "BadOpenMode"};
    *out << names[reason];
}

}  // namespace sramfiles

namespace commit_scenario {

using FileSet = std::array<QByteArray, sramfiles::fileCount>;

constexpr quint32 store_id = 9;

inline QByteArray bytes(int size, unsigned seed)
{
    const Bytes b = pattern(static_cast<std::size_t>(size), seed);
    return QByteArray(reinterpret_cast<const char*>(b.data()), size);
}

// What a commit changes: sizes (one file grows, one shrinks, one is emptied, one is new, one
// keeps its size with other bytes), or contents alone, which no size tells apart.
enum class Changes { sizes, contents_only };

inline std::ostream& operator<<(std::ostream& out, Changes changes)
{
    return out << (changes == Changes::sizes ? "sizes change" : "contents change");
}

// Files 0 to 5; file 6 to 15 stay empty.
inline FileSet last_files()
{
    FileSet files;
    const int sizes[] = {3000, 1500, 2048, 0, 5000, 800};
    for (int f = 0; f < 6; ++f)
        files[static_cast<std::size_t>(f)] = bytes(sizes[f], static_cast<unsigned>(f + 1));
    return files;
}

inline FileSet next_files(Changes changes)
{
    FileSet files = last_files();
    files[0] = bytes(3000, 100);
    files[4] = bytes(changes == Changes::sizes ? 2100 : 5000, 104);
    if (changes == Changes::sizes) {
        files[1] = bytes(4100, 101);
        files[2].clear();
        files[3] = bytes(700, 103);
    }
    return files;
}

inline int sectors(const FileSet& files)
{
    int total = 0;
    for (const QByteArray& file : files)
        total += static_cast<int>(sramapp::sector_count(static_cast<std::uint32_t>(file.size())));
    return total;
}

// The sectors that writing the changes takes, whatever the file held before.
inline int sectors_written(Changes changes)
{
    const FileSet last = last_files();
    const FileSet next = next_files(changes);
    int total = 0;
    for (std::size_t f = 0; f < next.size(); ++f)
        if (next[f] != last[f])
            total +=
                static_cast<int>(sramapp::sector_count(static_cast<std::uint32_t>(next[f].size())));
    return total;
}

// Exactly the room that the last commit and the changes need, so that a commit that lost a
// sector cannot take the same changes again.
inline quint32 slot_limit(Changes changes)
{
    return static_cast<quint32>(sectors(last_files()) + sectors_written(changes));
}

inline sramfiles::Error make_changes(Changes changes)
{
    const FileSet last = last_files();
    const FileSet next = next_files(changes);
    for (std::size_t f = 0; f < next.size(); ++f) {
        if (next[f] == last[f])
            continue;
        const int file = static_cast<int>(f);
        const sramfiles::Error error =
            next[f].isEmpty() ? sramfiles::removeFile(file) : sramfiles::writeFile(file, next[f]);
        if (error.isError())
            return error;
    }
    return sramfiles::Error();
}

// A formatted store with the last commit's files, and the changes made, not committed.
inline void prepare(Changes changes)
{
    quorsim_reset();
    ASSERT_FALSE(sramfiles::format(store_id, slot_limit(changes)).isError());
    const FileSet last = last_files();
    for (std::size_t f = 0; f < last.size(); ++f)
        ASSERT_FALSE(sramfiles::writeFile(static_cast<int>(f), last[f]).isError());
    ASSERT_TRUE(sramfiles::commit().isCommitted());
    const sramfiles::Error changed = make_changes(changes);
    ASSERT_FALSE(changed.isError()) << qPrintable(changed.message());
    quorsim_clear_log();
}

// The files that the device holds, as a mount would find them: the bank that the bank word
// names, its directory and the sectors its map gives each file's run. Empty when the image
// holds no whole directory there.
inline bool device_files(FileSet* files)
{
    const std::uint32_t bank = sim::bank_word();
    if (sim::u32(sramapp::magic_offset) != sramapp::magic || bank > 1)
        return false;
    const sramapp::SramDirectory directory = sim::bank(bank);
    if (sramapp::compute_checksum(directory) != directory.checksum)
        return false;
    std::uint32_t slot = 0;
    for (std::size_t f = 0; f < files->size(); ++f) {
        const std::uint32_t size = directory.file_size[f];
        QByteArray& file = (*files)[f];
        file = QByteArray(static_cast<int>(size), '\0');
        for (std::uint32_t at = 0; at < size; at += sramapp::sector_size, ++slot) {
            const std::uint32_t part = std::min(sramapp::sector_size, size - at);
            std::memcpy(file.data() + at,
                        sim::at(sramapp::physical_sector_offset(directory.sector_map[slot])), part);
        }
    }
    return true;
}

// The files as the library reads them now.
inline FileSet library_files()
{
    FileSet files;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const sramfiles::Error error = sramfiles::readFile(static_cast<int>(f), &files[f]);
        EXPECT_FALSE(error.isError()) << "file " << f << ": " << qPrintable(error.message());
    }
    return files;
}

// The library's calls of the device since the log was cleared: no data sector is written after
// a commit, only the directory and the bank word, each at most once.
inline void expect_only_commit_writes()
{
    int directories = 0;
    int bank_words = 0;
    for (const QuorSimCall& call : sim::transfers()) {
        if (call.entry != QUORSIM_WRITE)
            continue;
        const auto address = static_cast<std::uint32_t>(call.address);
        if (address == sramapp::bank_word_offset)
            ++bank_words;
        else if (address == sramapp::directory_bank_offset(0) ||
                 address == sramapp::directory_bank_offset(1))
            ++directories;
        else
            ADD_FAILURE() << "a write after the commit: " << call;
    }
    EXPECT_LE(directories, 1);
    EXPECT_LE(bank_words, 1);
}

// Commits the prepared changes with `arm` done just before and `disarm` just after, and checks
// that the outcome is what the device holds: the device holds the last commit's files or the
// changed ones, never a mix; Committed and Failed say which, and then the library reads the
// same files and has every sector back: a failed commit's changes fit and commit again.
// Unknown is reported only when the device could not be read (`readable` false), and then the
// library refuses changes until rollback(), which reads what the device holds.
inline sramfiles::CommitResult::Outcome commit_and_check(Changes changes,
                                                         const std::function<void()>& arm,
                                                         const std::function<void()>& disarm,
                                                         bool readable)
{
    using sramfiles::CommitResult;
    arm();
    const CommitResult result = sramfiles::commit();
    disarm();
    expect_only_commit_writes();

    const FileSet last = last_files();
    const FileSet next = next_files(changes);
    FileSet held;
    EXPECT_TRUE(device_files(&held));
    EXPECT_TRUE(held == last || held == next) << "the device holds neither commit whole";
    switch (result.outcome()) {
    case CommitResult::Committed:
        EXPECT_TRUE(held == next) << "committed, but the device holds the last commit";
        break;
    case CommitResult::Failed:
        EXPECT_TRUE(held == last) << "failed, but the device holds the new commit";
        break;
    case CommitResult::Unknown:
        EXPECT_FALSE(readable) << "unknown, though the device could be read";
        EXPECT_EQ(sramfiles::writeFile(0, "x", 1).reason(), sramfiles::Error::OutcomeUnknown);
        EXPECT_FALSE(sramfiles::rollback().isError());
        break;
    case CommitResult::RolledBack:
        ADD_FAILURE() << "rolled back: " << qPrintable(result.message());
        break;
    }
    if (result.outcome() != CommitResult::Committed) {
        EXPECT_EQ(result.error().code(), SRAMAPP_E_DEVICE);
    }
    EXPECT_TRUE(library_files() == held) << "the library reads other files than the device holds";
    EXPECT_EQ(sramfiles::freeSectors(), static_cast<int>(slot_limit(changes)) - sectors(held));
    if (held == last) {
        const sramfiles::Error again = make_changes(changes);
        EXPECT_FALSE(again.isError()) << qPrintable(again.message());
        EXPECT_TRUE(sramfiles::commit().isCommitted());
        FileSet after;
        EXPECT_TRUE(device_files(&after) && after == next);
    }
    return result.outcome();
}

// A fault setting for the nth call of the call's entry point, counted as the simulator counts.
inline std::string fault_at(const QuorSimCall& call, int nth, const char* how)
{
    return std::string(quorsim_entry_names[call.entry]) + "@" + std::to_string(nth) + how;
}

// The nth of its entry point that each call is, from the start of the log.
inline std::vector<int> ordinals(const std::vector<QuorSimCall>& calls)
{
    std::vector<int> seen(4, 0);
    std::vector<int> result;
    for (const QuorSimCall& call : calls)
        result.push_back(++seen[static_cast<std::size_t>(call.entry)]);
    return result;
}

struct Fault {
    std::string settings;
    // Each device call after it can be read, so the outcome must be known.
    bool readable;
};

// Every fault of a commit's device calls, counted from the commit's start: each call of the
// commit failing (a write also failing after it stored its bytes, a close after a good
// transfer); and with each of those, each call after it that reads failing as well.
inline std::vector<Fault> commit_faults(Changes changes)
{
    prepare(changes);
    if (::testing::Test::HasFatalFailure())
        return {};
    EXPECT_TRUE(sramfiles::commit().isCommitted());
    const std::vector<QuorSimCall> clean = sim::calls();
    const std::vector<int> clean_ordinals = ordinals(clean);
    std::vector<Fault> faults;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        std::vector<std::string> primaries{fault_at(clean[i], clean_ordinals[i], "=-1")};
        if (clean[i].entry == QUORSIM_WRITE)
            primaries.push_back(fault_at(clean[i], clean_ordinals[i], "=-1+store"));
        for (const std::string& primary : primaries) {
            faults.push_back({primary, true});
            prepare(changes);
            EXPECT_EQ(quorsim_apply_faults(primary.c_str()), 0) << quorsim_last_error();
            sramfiles::commit();
            quorsim_clear_faults();
            const std::vector<QuorSimCall> failed = sim::calls();
            const std::vector<int> failed_ordinals = ordinals(failed);
            for (std::size_t j = i + 1; j < failed.size(); ++j) {
                if (failed[j].entry == QUORSIM_WRITE)
                    continue;
                faults.push_back(
                    {primary + "," + fault_at(failed[j], failed_ordinals[j], "=-1"), false});
            }
        }
    }
    return faults;
}

// The bytes that a commit of the changes writes.
inline std::uint64_t commit_bytes(Changes changes)
{
    prepare(changes);
    EXPECT_TRUE(sramfiles::commit().isCommitted());
    std::uint64_t total = 0;
    for (const QuorSimCall& call : sim::transfers())
        if (call.entry == QUORSIM_WRITE)
            total += static_cast<std::uint64_t>(call.length);
    return total;
}

const Changes both_changes[] = {Changes::sizes, Changes::contents_only};

// commit_and_check for every fault of commit_faults.
inline void check_every_commit_fault()
{
    for (const Changes changes : both_changes) {
        const std::vector<Fault> faults = commit_faults(changes);
        EXPECT_GT(faults.size(), 100u);
        for (const Fault& fault : faults) {
            SCOPED_TRACE(::testing::Message() << changes << ", " << fault.settings);
            prepare(changes);
            commit_and_check(
                changes, [&] { ASSERT_EQ(quorsim_apply_faults(fault.settings.c_str()), 0); },
                [] { quorsim_clear_faults(); }, fault.readable);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// commit_and_check with the power cut once `cut` bytes of the commit are written, for every
// byte of it. The power stays off until the commit has answered, so the device cannot be read
// and the outcome is unknown. With `come_back` (a store that can tell a test of each device
// call), the power also comes back at once, after the write that it cut: then the library must
// say which commit the device holds, and one byte of the bank word names the new one.
inline void check_power_cut_at_every_byte(void (*come_back)(bool on) = nullptr)
{
    using sramfiles::CommitResult;
    for (const Changes changes : both_changes) {
        const std::uint64_t total = commit_bytes(changes);
        EXPECT_EQ(total, sramapp::directory_length + 4u);
        for (std::uint64_t cut = 0; cut < total; ++cut) {
            for (const bool back : {false, true}) {
                if (back && come_back == nullptr)
                    continue;
                SCOPED_TRACE(::testing::Message() << changes << ", cut after " << cut << " bytes"
                                                  << (back ? ", back at once" : ""));
                prepare(changes);
                const CommitResult::Outcome outcome = commit_and_check(
                    changes,
                    [&] {
                        if (back)
                            come_back(true);
                        quorsim_cut_power_after(cut);
                    },
                    [&] {
                        if (back)
                            come_back(false);
                        quorsim_restore_power();
                    },
                    back);
                if (!back)
                    EXPECT_EQ(outcome, CommitResult::Unknown);
                else if (cut > sramapp::directory_length)
                    EXPECT_EQ(outcome, CommitResult::Committed);
                else
                    EXPECT_EQ(outcome, CommitResult::Failed);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

}  // namespace commit_scenario

#endif
