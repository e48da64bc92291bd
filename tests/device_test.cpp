// The device object over the simulated QuorApi: the open, transfer, close bracket, the busy
// retries with their pauses, and each row of its results table.
#include <gtest/gtest.h>

#include <QMutexLocker>

#include <algorithm>

#include "platform/io/sram.h"
#if !defined(_WIN32)
#  include "support/pause_counter.h"
#endif
#include "support/simulator.h"

namespace {

// The pauses between busy retries, counted where the test program can stand in for the sleep
// that the device object calls: the C library's nanosleep. On Windows the pause is the kernel's
// Sleep, which a test program cannot stand in for; there only the calls are checked.
void reset_pauses()
{
#if !defined(_WIN32)
    reset_pause_count();
#endif
}

void expect_pauses(unsigned long count)
{
#if defined(_WIN32)
    (void)count;
#else
    EXPECT_EQ(one_millisecond_pauses(), count);
#endif
}

const QuorSimCall opened{QUORSIM_OPEN, 0, 0, 0};
const QuorSimCall closed{QUORSIM_CLOSE, 0, 0, 0};
const QuorSimCall busy{QUORSIM_OPEN, 0, 0, QUORSIM_BUSY};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorsim_reset();
        reset_pauses();
    }

    // The device rules: every user of sram holds the device lock.
    QMutexLocker lock{&exclusive_sram_access};
    unsigned char buffer[16] = {};
};

TEST_F(DeviceTest, ReadAndWriteEachOpenTransferAndClose)
{
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(sram.Write(data, 4, 40960), 0);
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(std::memcmp(buffer, data, 4), 0);
    const std::vector<QuorSimCall> expected{opened, sim::write(40960, 4), closed,
                                            opened, sim::read(40960, 4),  closed};
    EXPECT_EQ(sim::calls(), expected);
}

TEST_F(DeviceTest, InitAndUninitCallNothing)
{
    EXPECT_EQ(sram.Init(), 0);
    EXPECT_EQ(sram.Uninit(), 0);
    EXPECT_TRUE(sim::calls().empty());
}

TEST_F(DeviceTest, ArgumentsReachTheLibraryUnchanged)
{
    EXPECT_EQ(sram.Read(buffer, 0, 12345), 0);
    EXPECT_EQ(sram.Read(buffer, 8, -8), QUORSIM_OUT_OF_RANGE);
    const std::vector<QuorSimCall> expected{opened,
                                            sim::read(12345, 0),
                                            closed,
                                            opened,
                                            QuorSimCall{QUORSIM_READ, -8, 8, QUORSIM_OUT_OF_RANGE},
                                            closed};
    EXPECT_EQ(sim::calls(), expected);
}

TEST_F(DeviceTest, TheSimulatorRefusesTransfersOutsideXram)
{
    const auto end = static_cast<int>(quorsim_xram_size());
    const unsigned char data[4] = {1, 2, 3, 4};
    quorsim_xram()[end - 2] = 0x77;
    EXPECT_EQ(sram.Write(data, 4, end - 2), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(sram.Write(data, -1, 40960), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(sram.Read(buffer, 4, end), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(quorsim_xram()[end - 2], 0x77);
    EXPECT_EQ(sram.Write(data, 4, end - 4), 0);
}

struct ResultRow {
    const char* name;
    std::int32_t open;
    std::int32_t transfer;
    std::int32_t close;
    int result;
    bool transfers;  // the transfer and the close are made
};

void PrintTo(const ResultRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeviceResults : public DeviceTest, public ::testing::WithParamInterface<ResultRow> {
protected:
    void arm() const
    {
        const ResultRow& row = GetParam();
        if (row.open != 0)
            quorsim_fail_at(QUORSIM_OPEN, 1, row.open, 0);
        if (row.transfer != 0) {
            quorsim_fail_at(QUORSIM_READ, 1, row.transfer, 0);
            quorsim_fail_at(QUORSIM_WRITE, 1, row.transfer, 0);
        }
        if (row.close != 0)
            quorsim_fail_at(QUORSIM_CLOSE, 1, row.close, 0);
    }

    std::vector<QuorSimCall> expected_calls(QuorSimEntry entry) const
    {
        const ResultRow& row = GetParam();
        if (!row.transfers)
            return {QuorSimCall{QUORSIM_OPEN, 0, 0, row.open}};
        return {opened, sim::transfer(entry, 40960, 16, row.transfer),
                QuorSimCall{QUORSIM_CLOSE, 0, 0, row.close}};
    }
};

TEST_P(DeviceResults, Read)
{
    arm();
    EXPECT_EQ(sram.Read(buffer, 16, 40960), GetParam().result);
    EXPECT_EQ(sim::calls(), expected_calls(QUORSIM_READ));
}

TEST_P(DeviceResults, Write)
{
    arm();
    EXPECT_EQ(sram.Write(buffer, 16, 40960), GetParam().result);
    EXPECT_EQ(sim::calls(), expected_calls(QUORSIM_WRITE));
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceResults,
                         ::testing::Values(ResultRow{"AllSucceed", 0, 0, 0, 0, true},
                                           ResultRow{"OpenFails", -7, 0, 0, -7, false},
                                           ResultRow{"OpenFailsWithOne", 1, 0, 0, 1, false},
                                           ResultRow{"TransferFails", 0, 5, 0, 5, true},
                                           ResultRow{"CloseFails", 0, 0, 9, 9, true},
                                           ResultRow{"BothFailTransferWins", 0, 5, 9, 5, true}),
                         [](const ::testing::TestParamInfo<ResultRow>& row) {
                             return row.param.name;
                         });

TEST_F(DeviceTest, BusyOnceRetriesOnceWithOnePause)
{
    quorsim_busy(1);
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
    const std::vector<QuorSimCall> expected{busy, opened, sim::read(40960, 4), closed};
    EXPECT_EQ(sim::calls(), expected);
    expect_pauses(1);
}

TEST_F(DeviceTest, BusyTwiceRetriesTwiceWithTwoPauses)
{
    quorsim_busy(2);
    EXPECT_EQ(sram.Write(buffer, 4, 40960), 0);
    const std::vector<QuorSimCall> expected{busy, busy, opened, sim::write(40960, 4), closed};
    EXPECT_EQ(sim::calls(), expected);
    expect_pauses(2);
}

TEST_F(DeviceTest, AlwaysBusyGivesUpAfterTwoThousandRetries)
{
    quorsim_busy(UINT32_MAX);
    EXPECT_EQ(sram.Read(buffer, 4, 40960), -4);
    const std::vector<QuorSimCall> log = sim::calls();
    EXPECT_EQ(log.size(), 2001u);
    EXPECT_EQ(std::count(log.begin(), log.end(), busy), 2001);
    expect_pauses(2000);
}

TEST_F(DeviceTest, AnotherDefaultConstructedObjectMakesTheNextTransferLookUpAgain)
{
    ASSERT_EQ(sram.Read(buffer, 4, 40960), 0);
    // Nulls the shared entry points; were they not looked up again, the next call would go
    // through a null pointer.
    Platform::IO::Sram other;
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(other.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(sim::calls().size(), 9u);
}

TEST_F(DeviceTest, CopiesShareTheOneBinding)
{
    Platform::IO::Sram copy(sram);
    Platform::IO::Sram assigned = copy;
    assigned = sram;
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(copy.Write(buffer, 4, 40960), 0);
    EXPECT_EQ(assigned.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(sim::calls().size(), 6u);
}

// A long run on the simulator keeps only the last calls in the log, and counts the rest.
TEST_F(DeviceTest, TheSimulatorsCallLogKeepsTheLastCallsAndCountsTheDropped)
{
    QuorSimCounters before{};
    quorsim_counters(&before);
    // Each read is three calls: open, a one-byte read at an address of its own, close.
    constexpr std::uint32_t read_count = 22000;
    constexpr std::uint32_t call_count = 3 * read_count;
    std::vector<QuorSimCall> all;
    for (std::uint32_t i = 0; i < read_count; ++i) {
        const auto address = 40960 + i;
        ASSERT_EQ(sram.Read(buffer, 1, static_cast<int>(address)), 0);
        all.insert(all.end(), {opened, sim::read(address, 1), closed});
    }

    EXPECT_EQ(quorsim_call_count(), 65536u);
    EXPECT_EQ(quorsim_calls_dropped(), call_count - 65536u);
    const std::vector<QuorSimCall> last(all.end() - 65536, all.end());
    EXPECT_EQ(sim::calls(), last);
    QuorSimCall past{};
    EXPECT_EQ(quorsim_call(65536, &past), -1);
    // The counters count every call.
    QuorSimCounters after{};
    quorsim_counters(&after);
    EXPECT_EQ(after.opens - before.opens, read_count);
    EXPECT_EQ(after.reads - before.reads, read_count);
    EXPECT_EQ(after.closes - before.closes, read_count);
    EXPECT_EQ(after.bytes_read - before.bytes_read, read_count);

    quorsim_clear_log();
    EXPECT_EQ(quorsim_call_count(), 0u);
    EXPECT_EQ(quorsim_calls_dropped(), 0u);
    ASSERT_EQ(sram.Read(buffer, 1, 40960), 0);
    const std::vector<QuorSimCall> fresh{opened, sim::read(40960, 1), closed};
    EXPECT_EQ(sim::calls(), fresh);
}

}  // namespace
