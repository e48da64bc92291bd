// The file-level library over a second store, one that keeps the rules of the exported
// functions and does not read a failed bank word write back (support/plain_store.h), over the
// simulated QuorApi: every fault of a commit's device calls and a power cut at every byte of
// the commit leave each file the last commit's or the new one, all from the same commit, and
// the library says which.
#include <gtest/gtest.h>

#include <thread>

#include "files/sramfiles.h"
#include "support/commit_scenario.h"
#include "support/plain_store.h"
#include "support/simulator.h"

namespace {

using commit_scenario::Changes;
using sramfiles::CommitResult;

class FilesOverAPlainStore : public ::testing::Test {
protected:
    void TearDown() override
    {
        plain_store::set_device_call_listener(nullptr);
        quorsim_clear_faults();
        quorsim_restore_power();
    }
};

// The store's commit answers 1 for each of these; the device holds what the table says.
TEST_F(FilesOverAPlainStore, AFailedCommitIsToldFromWhatTheDeviceHolds)
{
    struct Case {
        const char* faults;
        CommitResult::Outcome outcome;
    };
    const Case cases[] = {
        {"write@1=-1", CommitResult::Failed},
        {"close@1=-1", CommitResult::Failed},
        {"write@2=-1", CommitResult::Failed},
        // The bank word landed, and its close, or the transfer's answer, said otherwise.
        {"close@2=-1", CommitResult::Committed},
        {"write@2=-1+store", CommitResult::Committed},
    };
    for (const Changes changes : commit_scenario::both_changes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << changes << ", " << c.faults);
            commit_scenario::prepare(changes);
            const CommitResult::Outcome outcome = commit_scenario::commit_and_check(
                changes, [&] { ASSERT_EQ(quorsim_apply_faults(c.faults), 0); },
                [] { quorsim_clear_faults(); }, true);
            EXPECT_EQ(outcome, c.outcome);
        }
    }
}

TEST_F(FilesOverAPlainStore, EveryFaultOfTheCommitIsToldFromWhatTheDeviceHolds)
{
    commit_scenario::check_every_commit_fault();
}

void restore_power_after_the_cut(bool)
{
    if (quorsim_powered() == 0)
        quorsim_restore_power();
}

TEST_F(FilesOverAPlainStore, APowerCutAtEveryByteOfTheCommitLeavesOneCommitWhole)
{
    commit_scenario::check_power_cut_at_every_byte([](bool on) {
        plain_store::set_device_call_listener(on ? restore_power_after_the_cut : nullptr);
    });
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// The library here is built as a debug build is, without NDEBUG (tests/CMakeLists.txt): a
// transaction used or destroyed on another thread while active stops the program.
TEST(FilesOverAPlainStoreDeathTest, TransactionOnAnotherThreadStopsADebugBuild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto on_another_thread = [](void (*use)(sramfiles::Transaction*)) {
        quorsim_reset();
        if (sramfiles::format(commit_scenario::store_id).isError())
            return;
        auto* transaction = new sramfiles::Transaction;
        (void)transaction->write(0, "x", 1);
        std::thread(use, transaction).join();
    };
    EXPECT_DEATH(on_another_thread([](sramfiles::Transaction* t) { delete t; }),
                 "destroyed while active on a thread other than the one that made it");
    EXPECT_DEATH(on_another_thread([](sramfiles::Transaction* t) { (void)t->commit(); }),
                 "commit.. on a thread other than the one that made it");
}
#endif

}  // namespace
