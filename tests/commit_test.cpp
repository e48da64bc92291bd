// The commit: two writes in order, alternating banks, and every way it can fail.
#include "support/named_cases.h"
#include "support/store_fixture.h"

namespace {

using sramapp::bank_word_offset;
using sramapp::directory_bank_offset;
using sramapp::directory_length;

class CommitTest : public StoreTest {
protected:
    // A store with one committed file (file 0, three sectors) and a pending change to file 1.
    void SetUp() override
    {
        StoreTest::SetUp();
        format();
        put(0, pattern(3000, 1));
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);  // bank 1 now holds the committed directory
        committed = all_contents();
        put(1, pattern(1500, 2));
        pending = all_contents();
        quorsim_clear_log();
    }

    // A power cut in the middle of the next commit's directory write, then a mount: the store
    // must mount and hold `expected`.
    void expect_cut_in_next_commit_keeps(const Files& expected)
    {
        const Bytes sector = pattern(1024, 9);
        ASSERT_EQ(SramApp_UpdateSect(2, sector.data(), 1024, 0), SRAMAPP_OK);
        quorsim_cut_power_after(600);
        EXPECT_EQ(SramApp_Sync(), SRAMAPP_E_DEVICE);
        quorsim_restore_power();
        ASSERT_EQ(mount(), SRAMAPP_OK);
        EXPECT_EQ(all_contents(), expected);
    }

    Files committed;
    Files pending;
};

TEST_F(CommitTest, WritesTheDirectoryIntoTheOtherBankThenTheBankWord)
{
    ASSERT_EQ(sim::bank_word(), 1u);
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const std::vector<QuorSimCall> first{sim::write(directory_bank_offset(0), directory_length),
                                         sim::write(bank_word_offset, 4)};
    EXPECT_EQ(sim::transfers(), first);
    EXPECT_EQ(sim::bank_word(), 0u);
    EXPECT_EQ(state().active_bank, 0u);

    const sramapp::SramDirectory written = sim::bank(0);
    EXPECT_TRUE(same_directory(written, state().committed_directory));
    EXPECT_EQ(written.checksum, sramapp::compute_checksum(written));
    EXPECT_EQ(written.file_size[1], 1500u);
    expect_clean();

    quorsim_clear_log();
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const std::vector<QuorSimCall> second{sim::write(directory_bank_offset(1), directory_length),
                                          sim::write(bank_word_offset, 4)};
    EXPECT_EQ(sim::transfers(), second);
    EXPECT_EQ(sim::bank_word(), 1u);
}

TEST_F(CommitTest, TwoCommitsWithNothingChangedLeaveBothBanksAlike)
{
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    EXPECT_TRUE(same_directory(sim::bank(0), sim::bank(1)));
    EXPECT_EQ(sim::bank_word(), 1u);
    EXPECT_EQ(sim::transfers().size(), 4u);
}

TEST_F(CommitTest, AfterAFailedSectorWriteRollsBackWithoutADeviceCall)
{
    const Bytes sector = pattern(1024, 3);
    quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0);
    ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_E_DEVICE);
    quorsim_clear_log();

    EXPECT_EQ(SramApp_Sync(), SRAMAPP_OK);
    EXPECT_TRUE(sim::calls().empty());
    expect_clean();
    EXPECT_EQ(all_contents(), committed);
    EXPECT_EQ(state().active_bank, 1u);
}

// A commit whose directory or bank word write fails. The commit stands exactly when the device
// holds the new bank word; either way the store is clean, holds what the device names, and a
// power cut in the next commit keeps that.
struct FailingCommit : NamedCase {
    void (*arm)();
    std::uint32_t result;
    std::vector<QuorSimCall> transfers;
    bool commits;
};

const QuorSimCall directory_write = sim::write(directory_bank_offset(0), directory_length);

const FailingCommit failing_commits[] = {
    {{"DirectoryWriteFailsAndRollsBack"},
     [] { quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0); },
     SRAMAPP_E_DEVICE,
     {sim::write(directory_bank_offset(0), directory_length, 5)},
     false},
    // The close failed after a good transfer: the read-back finds the new word.
    {{"BankWordThatLandedDespiteAFailedCloseCommits"},
     [] { quorsim_fail_at(QUORSIM_CLOSE, 2, 5, 0); },
     SRAMAPP_OK,
     {directory_write, sim::write(bank_word_offset, 4), sim::read(bank_word_offset, 4)},
     true},
    {{"BankWordTransferThatStoredNothingRollsBack"},
     [] { quorsim_fail_at(QUORSIM_WRITE, 2, 5, 0); },
     SRAMAPP_E_DEVICE,
     {directory_write, sim::write(bank_word_offset, 4, 5), sim::read(bank_word_offset, 4)},
     false},
};

class FailingCommits : public CommitTest, public ::testing::WithParamInterface<FailingCommit> {};

TEST_P(FailingCommits, LeaveTheStoreOnTheBankTheDeviceNames)
{
    const FailingCommit& c = GetParam();
    c.arm();
    EXPECT_EQ(SramApp_Sync(), c.result);
    EXPECT_EQ(sim::transfers(), c.transfers);
    const std::uint32_t bank = c.commits ? 0 : 1;
    EXPECT_EQ(state().active_bank, bank);
    EXPECT_EQ(sim::bank_word(), bank);
    EXPECT_FALSE(state().bank_word_unknown);
    expect_clean();
    const Files& now = c.commits ? pending : committed;
    EXPECT_EQ(all_contents(), now);
    expect_cut_in_next_commit_keeps(now);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailingCommits, ::testing::ValuesIn(failing_commits), case_name);

// The word landed, the transfer said it failed, and the read-back fails too: the store cannot
// tell which bank the device names, so it refuses to write until a new mount settles it.
TEST_F(CommitTest, AnUnknownBankWordStopsWritesUntilTheNextMount)
{
    quorsim_fail_at(QUORSIM_WRITE, 2, 5, 1);
    quorsim_fail_at(QUORSIM_READ, 1, 6, 0);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_E_DEVICE);
    EXPECT_EQ(sim::bank_word(), 0u);
    EXPECT_TRUE(state().bank_word_unknown);
    expect_clean();
    quorsim_clear_log();

    const Bytes sector = pattern(1024, 4);
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_E_DEVICE);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_E_DEVICE);
    EXPECT_TRUE(sim::calls().empty());
    // Reads, sizes and truncations go on.
    EXPECT_EQ(all_contents(), committed);
    EXPECT_EQ(SramApp_Truncate(0, 100), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(0), 100u);
    // The argument tests still come first.
    EXPECT_EQ(SramApp_UpdateSect(16, sector.data(), 1024, 0), SRAMAPP_E_ARGUMENT);

    ASSERT_EQ(mount(), SRAMAPP_OK);
    EXPECT_FALSE(state().bank_word_unknown);
    EXPECT_EQ(state().active_bank, 0u);
    EXPECT_EQ(all_contents(), pending);
    expect_cut_in_next_commit_keeps(pending);
}

TEST_F(CommitTest, ASuccessfulCommitMountsAsItWasLeft)
{
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const sramapp::StoreState after_commit = state();
    ASSERT_EQ(mount(), SRAMAPP_OK);
    EXPECT_TRUE(same_directory(state().working_directory, after_commit.working_directory));
    EXPECT_EQ(std::memcmp(state().first_sector, after_commit.first_sector,
                          sizeof after_commit.first_sector),
              0);
    EXPECT_EQ(state().used_slots, after_commit.used_slots);
    expect_clean();
}

}  // namespace
