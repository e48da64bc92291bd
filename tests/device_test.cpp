// The device object over the simulated QuorApi: the open, transfer, close bracket, the busy
// retries with their pauses, each row of its results table, and the lookups of its binding.
#include <gtest/gtest.h>

#include <QMutexLocker>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io/sram.h"
#if !defined(_WIN32)
#  include "support/lookup_counter.h"
#  include "support/pause_counter.h"
#endif
#include "support/named_cases.h"
#include "support/simulator.h"

namespace {

// The pauses between busy retries and the lookups of the entry points are seen where the test
// program can stand in for what the device object calls: the C library's nanosleep and dlsym.
// On Windows they are the kernel's Sleep and GetProcAddress, which a test program cannot stand
// in for; there only the device calls are checked.
#if !defined(_WIN32)
// The device calls made by the start of each pause.
std::vector<std::uint32_t> calls_at_each_pause;

void note_pause()
{
    calls_at_each_pause.push_back(quorsim_call_count());
}
#endif

void expect_pauses_after(const std::vector<std::uint32_t>& calls)
{
#if defined(_WIN32)
    (void)calls;
#else
    EXPECT_EQ(one_millisecond_pauses(), calls.size());
    EXPECT_EQ(calls_at_each_pause, calls);
#endif
}

void forget_lookups()
{
#if !defined(_WIN32)
    reset_lookups();
#endif
}

void expect_lookups(const std::vector<std::string>& names)
{
#if defined(_WIN32)
    (void)names;
#else
    EXPECT_EQ(quorapi_lookups(), names);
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
#if !defined(_WIN32)
        reset_pause_count();
        calls_at_each_pause.clear();
        set_pause_listener(&note_pause);
#endif
    }

    void TearDown() override
    {
#if !defined(_WIN32)
        set_pause_listener(nullptr);
#endif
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

// One row of the device object's results: what each call answers, what the object returns.
struct ResultCase : NamedCase {
    std::int32_t open;
    std::int32_t transfer;
    std::int32_t close;
    int result;
    bool transfers;  // the transfer and the close are made
};

const ResultCase result_cases[] = {
    {{"AllSucceed"}, 0, 0, 0, 0, true},
    {{"OpenFailsWithoutTransferOrClose"}, -7, 0, 0, -7, false},
    {{"OpenFailsWithOne"}, 1, 0, 0, 1, false},
    {{"TransferFailsAndIsClosedAllTheSame"}, 0, 5, 0, 5, true},
    {{"CloseFailsAfterAGoodTransfer"}, 0, 0, 9, 9, true},
    {{"TransferAndCloseFailTheTransferWins"}, 0, 5, 9, 5, true},
};

class DeviceResults : public DeviceTest, public ::testing::WithParamInterface<ResultCase> {
protected:
    void arm() const
    {
        const ResultCase& row = GetParam();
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
        const ResultCase& row = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Rows, DeviceResults, ::testing::ValuesIn(result_cases), case_name);

// A device that answers busy: the first opening, then retries while it stays busy, at most 2000.
struct BusyCase : NamedCase {
    std::uint32_t busy_answers;  // UINT32_MAX: busy for good
    QuorSimEntry transfer;
    int result;
    std::uint32_t openings;
};

const BusyCase busy_cases[] = {
    {{"BusyOnceReadOpensTwice"}, 1, QUORSIM_READ, 0, 2},
    {{"BusyTwiceWriteOpensThreeTimes"}, 2, QUORSIM_WRITE, 0, 3},
    {{"AlwaysBusyGivesUpAfterTwoThousandRetries"}, UINT32_MAX, QUORSIM_READ, QUORSIM_BUSY, 2001},
};

class BusyDevice : public DeviceTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyDevice, IsOpenedAgainWithAPauseAfterEachRetry)
{
    const BusyCase& c = GetParam();
    quorsim_busy(c.busy_answers);
    const int result =
        c.transfer == QUORSIM_WRITE ? sram.Write(buffer, 4, 40960) : sram.Read(buffer, 4, 40960);
    EXPECT_EQ(result, c.result);

    // Busy answers, then the opening that succeeds, the transfer and the close; a device that
    // stays busy gets neither transfer nor close.
    const bool opens = c.result == 0;
    std::vector<QuorSimCall> expected(c.openings - (opens ? 1 : 0), busy);
    if (opens)
        expected.insert(expected.end(), {opened, sim::transfer(c.transfer, 40960, 4), closed});
    EXPECT_EQ(sim::calls(), expected);

    // No pause between the first opening and the first retry; every retry, the one that
    // succeeds too, is followed by its pause. So pause k comes once opening k + 1 is made.
    std::vector<std::uint32_t> pauses;
    for (std::uint32_t k = 1; k < c.openings; ++k)
        pauses.push_back(k + 1);
    expect_pauses_after(pauses);
}

INSTANTIATE_TEST_SUITE_P(Rows, BusyDevice, ::testing::ValuesIn(busy_cases), case_name);

// quorsim_last_cause after one device call of the device object, a transfer of 4 bytes: the
// answer and its reason in the words of quorsim.h, for XRAM in memory of 589824 bytes.
struct CauseCase : NamedCase {
    const char* faults;  // a settings line for quorsim_apply_faults, or ""
    QuorSimEntry transfer;
    int address;
    int result;  // what the device object returns
    const char* words;
    bool whole;  // the words are the whole cause, not only its start
};

const CauseCase cause_cases[] = {
    {{"ReadBeforeXram"},
     "",
     QUORSIM_READ,
     -8,
     -2,
     "read answered -2: the transfer of 4 bytes at -8 reaches outside XRAM (589824 bytes)",
     true},
    {{"WritePastItsEnd"},
     "",
     QUORSIM_WRITE,
     589822,
     -2,
     "write answered -2: the transfer of 4 bytes at 589822 reaches outside XRAM (589824 bytes)",
     true},
    {{"OpeningFault"},
     "open@1=-7",
     QUORSIM_READ,
     40960,
     -7,
     "opening answered -7: a fault armed in the settings",
     true},
    {{"ReadFault"},
     "read@1=5",
     QUORSIM_READ,
     40960,
     5,
     "read answered 5: a fault armed in the settings",
     true},
    {{"WriteFaultThatStores"},
     "write@1=6+store",
     QUORSIM_WRITE,
     40960,
     6,
     "write answered 6: a fault armed in the settings",
     true},
    {{"CloseFault"},
     "close@1=9",
     QUORSIM_WRITE,
     40960,
     9,
     "close answered 9: a fault armed in the settings",
     true},
    // -1 armed as a fault is the fault's, not the power's.
    {{"ArmedMinusOne"},
     "write@1=-1",
     QUORSIM_WRITE,
     40960,
     -1,
     "write answered -1: a fault armed in the settings",
     true},
    // The write fails as the power goes, and the close that follows it finds no power.
    {{"PowerCutInTheWrite"},
     "power-cut=2",
     QUORSIM_WRITE,
     40960,
     -1,
     "close answered -1: the power is cut",
     true},
    {{"BusyOnce"},
     "busy=1",
     QUORSIM_READ,
     40960,
     0,
     "XRAM access stayed busy for 0.0 s, 1 openings answered busy: busy answers armed in the "
     "settings",
     true},
    // The system's words for a full disk follow, which differ from one system to another.
    {{"DiskFull"},
     "disk-full@1",
     QUORSIM_WRITE,
     40960,
     -5,
     "write answered -5: cannot write XRAM: ",
     false},
};

class Causes : public DeviceTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(Causes, NameTheAnswerAndItsReason)
{
    const CauseCase& c = GetParam();
    ASSERT_EQ(quorsim_apply_faults(c.faults), 0) << quorsim_last_error();
    const int result = c.transfer == QUORSIM_WRITE ? sram.Write(buffer, 4, c.address)
                                                   : sram.Read(buffer, 4, c.address);
    EXPECT_EQ(result, c.result);
    const std::string cause = quorsim_last_cause();
    if (c.whole)
        EXPECT_EQ(cause, c.words);
    else
        EXPECT_EQ(cause.substr(0, std::strlen(c.words)), c.words) << cause;
}

INSTANTIATE_TEST_SUITE_P(Rows, Causes, ::testing::ValuesIn(cause_cases), case_name);

// The cause is the last answer besides 0's: calls that succeed after it leave it, a transfer
// armed to succeed without moving a byte too; the next failure replaces it, and a reset empties
// it.
TEST_F(DeviceTest, TheLastCauseStaysUntilTheNextFailure)
{
    EXPECT_STREQ(quorsim_last_cause(), "");
    quorsim_fail_at(QUORSIM_READ, 1, 5, 0);
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 5);
    const std::string fault = "read answered 5: a fault armed in the settings";
    EXPECT_EQ(quorsim_last_cause(), fault);
    EXPECT_EQ(sram.Write(buffer, 4, 40960), 0);
    quorsim_fail_at(QUORSIM_READ, 1, 0, 0);
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(quorsim_last_cause(), fault);

    EXPECT_EQ(sram.Write(buffer, 8, -8), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(std::string(quorsim_last_cause()),
              "write answered -2: the transfer of 8 bytes at -8 reaches outside XRAM (589824 "
              "bytes)");
    quorsim_reset();
    EXPECT_STREQ(quorsim_last_cause(), "");
}

// A call armed to answer 0, by a settings line and by quorsim_fail_at alike, answers success
// without doing its work, as docs/simulator.md says: a read leaves the caller's bytes as they
// were, a write leaves XRAM's, and neither counts a byte moved; an opening leaves XRAM access
// closed, so that the read after it answers -3. The next call does its work again.
struct ZeroResultCase : NamedCase {
    const char* setting;  // the settings line, or nullptr for quorsim_fail_at
    QuorSimEntry armed;
    QuorSimEntry transfer;
    int result;  // what the transfer of the device object returns
};

const ZeroResultCase zero_result_cases[] = {
    {{"ReadBySetting"}, "read@1=0", QUORSIM_READ, QUORSIM_READ, 0},
    {{"ReadByControl"}, nullptr, QUORSIM_READ, QUORSIM_READ, 0},
    {{"WriteBySetting"}, "write@1=0", QUORSIM_WRITE, QUORSIM_WRITE, 0},
    {{"WriteByControl"}, nullptr, QUORSIM_WRITE, QUORSIM_WRITE, 0},
    {{"OpeningBySetting"}, "open@1=0", QUORSIM_OPEN, QUORSIM_READ, QUORSIM_NOT_OPEN},
    {{"OpeningByControl"}, nullptr, QUORSIM_OPEN, QUORSIM_READ, QUORSIM_NOT_OPEN},
};

class ZeroResults : public DeviceTest, public ::testing::WithParamInterface<ZeroResultCase> {};

TEST_P(ZeroResults, AnswerSuccessAndMoveNothing)
{
    const ZeroResultCase& c = GetParam();
    const Bytes held = pattern(sizeof buffer, 1);
    const Bytes offered = pattern(sizeof buffer, 2);
    std::memcpy(sim::at(40960), held.data(), held.size());
    if (c.setting != nullptr)
        ASSERT_EQ(quorsim_apply_faults(c.setting), 0) << quorsim_last_error();
    else
        ASSERT_EQ(quorsim_fail_at(c.armed, 1, 0, 0), 0);

    QuorSimCounters before{};
    quorsim_counters(&before);
    auto transfer = [&] {
        std::memcpy(buffer, offered.data(), offered.size());
        return c.transfer == QUORSIM_WRITE ? sram.Write(buffer, sizeof buffer, 40960)
                                           : sram.Read(buffer, sizeof buffer, 40960);
    };
    EXPECT_EQ(transfer(), c.result);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), sim::at(40960))) << "XRAM is unchanged";
    EXPECT_TRUE(std::equal(offered.begin(), offered.end(), buffer)) << "nothing was read";
    QuorSimCounters after{};
    quorsim_counters(&after);
    EXPECT_EQ(after.bytes_read - before.bytes_read, 0u);
    EXPECT_EQ(after.bytes_written - before.bytes_written, 0u);

    EXPECT_EQ(transfer(), 0) << "the fault fired once";
    const Bytes& moved = c.transfer == QUORSIM_WRITE ? offered : held;
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), sim::at(40960)));
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), buffer));
}

INSTANTIATE_TEST_SUITE_P(Rows, ZeroResults, ::testing::ValuesIn(zero_result_cases), case_name);

// A power cut's byte budget: writes within it are stored whole and succeed, a write that ends
// exactly at it too; the write that crosses it keeps its bytes up to it and fails, and so does
// every call after it until the power is restored.
struct PowerCutCase : NamedCase {
    bool by_setting;  // power-cut=N, else quorsim_cut_power_after
    std::uint64_t budget;
    std::vector<int> writes;  // their lengths; all but the last succeed
    int last_keeps;           // the bytes the last one stores
};

const PowerCutCase power_cut_cases[] = {
    {{"SettingSpentByOneWrite"}, true, 16, {16, 4}, 0},
    {{"ControlSpentByOneWrite"}, false, 16, {16, 4}, 0},
    {{"SpentByTwoWrites"}, true, 10, {4, 6, 1}, 0},
    {{"CrossedWithinAWrite"}, true, 10, {4, 8}, 6},
    {{"NoBudget"}, false, 0, {4}, 0},
};

class PowerCuts : public DeviceTest, public ::testing::WithParamInterface<PowerCutCase> {};

TEST_P(PowerCuts, FallWhereTheBudgetEnds)
{
    const PowerCutCase& c = GetParam();
    if (c.by_setting)
        ASSERT_EQ(quorsim_apply_faults(("power-cut=" + std::to_string(c.budget)).c_str()), 0)
            << quorsim_last_error();
    else
        quorsim_cut_power_after(c.budget);
    for (std::size_t k = 0; k < c.writes.size(); ++k) {
        SCOPED_TRACE("write " + std::to_string(k + 1));
        const bool last = k + 1 == c.writes.size();
        const int address = 40960 + 64 * static_cast<int>(k);
        const Bytes data = pattern(static_cast<std::size_t>(c.writes[k]), static_cast<unsigned>(k));
        EXPECT_EQ(sram.Write(data.data(), c.writes[k], address), last ? QUORSIM_NO_POWER : 0);
        EXPECT_EQ(quorsim_powered(), last ? 0 : 1);
        const auto kept = static_cast<std::size_t>(last ? c.last_keeps : c.writes[k]);
        Bytes stored(sim::at(static_cast<std::uint32_t>(address)),
                     sim::at(static_cast<std::uint32_t>(address)) + data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept),
                               stored.begin()));
        EXPECT_EQ(std::count(stored.begin() + static_cast<std::ptrdiff_t>(kept), stored.end(), 0),
                  static_cast<std::ptrdiff_t>(data.size() - kept))
            << "nothing past the budget is stored";
    }
    EXPECT_EQ(sram.Read(buffer, 4, 40960), QUORSIM_NO_POWER);
    quorsim_restore_power();
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerCuts, ::testing::ValuesIn(power_cut_cases), case_name);

// A fault is disarmed as it fires, so a program may arm and fire one after another for as long
// as it likes without clearing them, by either road.
TEST_F(DeviceTest, FiredFaultsLeaveRoomForMore)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(quorsim_fail_at(QUORSIM_READ, 1, 5, 0), 0);
        ASSERT_EQ(sram.Read(buffer, 4, 40960), 5);
        ASSERT_EQ(quorsim_apply_faults("write@1=6"), 0) << quorsim_last_error();
        ASSERT_EQ(sram.Write(buffer, 4, 40960), 6);
    }
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0) << "each fired once";
    EXPECT_EQ(sram.Write(buffer, 4, 40960), 0) << "each fired once";
}

// Clearing the faults disarms the busy answers still to come with the armed calls, and a reset
// disarms them all, the power cut too: the next read and write open once and succeed.
struct ClearCase : NamedCase {
    void (*arm)();
    void (*clear)();
};

const ClearCase clear_cases[] = {
    {{"BusyAnswers"}, [] { quorsim_busy(3); }, quorsim_clear_faults},
    {{"BusyForGood"}, [] { quorsim_busy(UINT32_MAX); }, quorsim_clear_faults},
    {{"BusySetting"}, [] { ASSERT_EQ(quorsim_apply_faults("busy=2"), 0); }, quorsim_clear_faults},
    {{"ArmedCalls"},
     [] { ASSERT_EQ(quorsim_apply_faults("open@1=-7,read@1=5,write@1=5,close@1=9"), 0); },
     quorsim_clear_faults},
    {{"ResetBusyAndPowerCut"},
     [] { ASSERT_EQ(quorsim_apply_faults("busy=always,power-cut=0"), 0); },
     quorsim_reset},
};

class ClearedFaults : public DeviceTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearedFaults, LeaveTheNextCallsAlone)
{
    GetParam().arm();
    GetParam().clear();
    quorsim_clear_log();
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(sram.Write(data, 4, 40960), 0) << quorsim_last_cause();
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0) << quorsim_last_cause();
    EXPECT_EQ(std::memcmp(buffer, data, 4), 0);
    const std::vector<QuorSimCall> expected{opened, sim::write(40960, 4), closed,
                                            opened, sim::read(40960, 4),  closed};
    EXPECT_EQ(sim::calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClearedFaults, ::testing::ValuesIn(clear_cases), case_name);

const std::vector<std::string> the_four_lookups{"QuorInitXRAM", "QuorUninitXRAM", "QuorReadXRAM",
                                                "QuorWriteXRAM"};

TEST_F(DeviceTest, ABoundTransferLooksNothingUp)
{
    ASSERT_EQ(sram.Read(buffer, 4, 40960), 0);
    forget_lookups();
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(sram.Write(buffer, 4, 40960), 0);
    expect_lookups({});
}

TEST_F(DeviceTest, ADefaultConstructionMakesTheNextTransferLookUpAllFourAgain)
{
    ASSERT_EQ(sram.Read(buffer, 4, 40960), 0);
    forget_lookups();
    // Nulls the shared entry points; were they not looked up again, the next call would go
    // through a null pointer.
    Platform::IO::Sram other;
    expect_lookups({});
    EXPECT_EQ(sram.Read(buffer, 4, 40960), 0);
    expect_lookups(the_four_lookups);
    forget_lookups();
    EXPECT_EQ(other.Read(buffer, 4, 40960), 0);
    expect_lookups({});
    EXPECT_EQ(sim::calls().size(), 9u);
}

TEST_F(DeviceTest, CopiesShareTheOneBindingAndLeaveItAlone)
{
    ASSERT_EQ(sram.Read(buffer, 4, 40960), 0);
    quorsim_clear_log();
    forget_lookups();
    Platform::IO::Sram copy(sram);
    Platform::IO::Sram assigned = copy;
    assigned = sram;
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(copy.Write(buffer, 4, 40960), 0);
    EXPECT_EQ(assigned.Read(buffer, 4, 40960), 0);
    EXPECT_EQ(sim::calls().size(), 6u);
    expect_lookups({});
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
