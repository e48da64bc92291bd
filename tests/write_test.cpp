// Copy-on-write sector writes and truncation.
#include <random>
#include <set>
#include <string>

#include "support/named_cases.h"
#include "support/store_fixture.h"

namespace {

using namespace sramapp;

// Helpers that turn the working state into values EXPECT_EQ can compare and print in one go. The
// tests below use them to check where each slot's sector went after a write or truncation.
class WriteTest : public StoreTest {
protected:
    // The first eight slots of the working map, physical sectors 0 to 7 as the letters Q to X.
    std::string map_letters()
    {
        std::string letters;
        for (std::uint32_t s = 0; s < 8; ++s) {
            const std::uint16_t p = state().working_directory.sector_map[s];
            // A sector of 8 or more shows as '?', so a sector from outside the first eight slots
            // makes the string comparison fail instead of printing a stray character.
            letters += p < 8 ? static_cast<char>('Q' + p) : '?';
        }
        return letters;
    }

    std::vector<std::uint16_t> first_sectors()
    {
        // The state holds a plain array; a vector copy lets one EXPECT_EQ compare all the files
        // and print both sides.
        return {std::begin(state().first_sector), std::end(state().first_sector)};
    }

    static std::vector<std::uint16_t> runs_starting(std::vector<std::uint16_t> firsts,
                                                    std::uint16_t rest)
    {
        // Pads the list to one entry per file. Files without sectors start where the used slots
        // end, so after {0, 2, 3} with rest 4, file 3 and those after it all expect 4.
        firsts.resize(file_count, rest);
        return firsts;
    }
};

// The sector map through three writes and a truncation. Just after a commit, file 0 holds 2048
// bytes, file 1 700 and file 2 1024, in the slots 0 to 3 of an identity map; the physical
// sectors 0 to 7 are Q to X.
class SectorMap : public WriteTest {
protected:
    void SetUp() override
    {
        WriteTest::SetUp();
        format();
        put(0, pattern(2048, 0));
        put(1, pattern(700, 1));
        put(2, pattern(1024, 2));
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
        // Taken after the commit, so it is what a rollback must bring back.
        committed = all_contents();
        quorsim_clear_log();
    }

    void write(std::uint32_t index, std::uint32_t length, std::uint32_t offset, char letter)
    {
        // The data differs per file, so sectors that end up with the wrong file would show in the
        // contents.
        const Bytes data = pattern(length, 100 + index);
        quorsim_clear_log();
        // A failed ASSERT leaves this helper only; write_and_truncate still goes on to its own
        // checks.
        ASSERT_EQ(SramApp_UpdateSect(index, data.data(), length, offset), SRAMAPP_OK);
        // One device write is expected, exactly as long as the data: a short last sector is not
        // padded to 1024 bytes. The letter names the physical sector, so 'U' is sector 4.
        const std::vector<QuorSimCall> expected{
            sim::write(sector_address(static_cast<std::uint32_t>(letter - 'Q')), length)};
        ASSERT_EQ(sim::transfers(), expected);
    }

    // The three writes and the truncation, each checked as it goes.
    void write_and_truncate()
    {
        // Replaces the first sector of file 0. The new data goes to the sector in the first free
        // slot, 4, which is U. Slots 0 and 4 then trade entries, so Q waits in slot 4 and
        // next_free_slot moves to 5 to keep it from being taken.
        write(0, 1024, 0, 'U');
        EXPECT_EQ(map_letters(), "URSTQVWX");
        EXPECT_EQ(first_sectors(), runs_starting({0, 2, 3}, 4));
        EXPECT_EQ(state().used_slots, 4u);
        EXPECT_EQ(state().next_free_slot, 5u);
        EXPECT_EQ(SramApp_Size(0), 2048u);

        // Offset 2048 is just past the two sectors of file 0, so this appends. V comes from slot 5
        // and has to sit in slot 2 to keep the run of file 0 in one piece. S and T move up one
        // slot, the superseded Q ends in slot 5, and files 1 and 2 now start at 3 and 4.
        write(0, 100, 2048, 'V');
        EXPECT_EQ(map_letters(), "URVSTQWX");
        EXPECT_EQ(first_sectors(), runs_starting({0, 3, 4}, 5));
        EXPECT_EQ(state().used_slots, 5u);
        EXPECT_EQ(state().next_free_slot, 6u);
        EXPECT_EQ(SramApp_Size(0), 2148u);

        // Replaces the only sector of file 1, so W from slot 6 and S from slot 3 trade places and
        // no run moves. The size drops from 700 to 300, because a write to the last sector sets
        // the end of the file.
        write(1, 300, 0, 'W');
        EXPECT_EQ(map_letters(), "URVWTQSX");
        EXPECT_EQ(first_sectors(), runs_starting({0, 3, 4}, 5));
        EXPECT_EQ(state().used_slots, 5u);
        EXPECT_EQ(state().next_free_slot, 7u);
        EXPECT_EQ(SramApp_Size(1), 300u);

        // Going from 2148 to 1000 bytes takes file 0 from three sectors to one. W and T move down
        // to slots 1 and 2, and the dropped R and V land behind them in slots 3 and 4.
        // next_free_slot stays at 7: slots 3 to 6 hold R, V, Q and S, which the last commit may
        // still refer to. Only the map in memory changes, hence no device call.
        quorsim_clear_log();
        ASSERT_EQ(SramApp_Truncate(0, 1000), SRAMAPP_OK);
        EXPECT_TRUE(sim::calls().empty());
        EXPECT_EQ(map_letters(), "UWTRVQSX");
        EXPECT_EQ(first_sectors(), runs_starting({0, 1, 2}, 3));
        EXPECT_EQ(state().used_slots, 3u);
        EXPECT_EQ(state().next_free_slot, 7u);
        EXPECT_EQ(SramApp_Size(0), 1000u);
    }

    Files committed;
};

TEST_F(SectorMap, StartsFromTheCommittedIdentityMap)
{
    EXPECT_EQ(map_letters(), "QRSTUVWX");
    EXPECT_EQ(first_sectors(), runs_starting({0, 2, 3}, 4));
    EXPECT_EQ(state().used_slots, 4u);
    // Right after a commit nothing is superseded, so the free slots begin where the used ones end.
    EXPECT_EQ(state().next_free_slot, 4u);
    // The commit wrote it into bank 1, the bank after the format's.
    const SramDirectory written = sim::bank(1);
    EXPECT_EQ(sim::bank_word(), 1u);
    EXPECT_EQ(written.file_size[0], 2048u);
    EXPECT_EQ(written.file_size[1], 700u);
    EXPECT_EQ(written.file_size[2], 1024u);
    // The whole map is compared, not just the four used slots, since the free slots must keep
    // naming every sector as well.
    for (std::uint32_t s = 0; s < slot_count; ++s) {
        EXPECT_EQ(written.sector_map[s], s);
    }
    EXPECT_EQ(written.checksum, compute_checksum(written));
}

TEST_F(SectorMap, ACommitFreesTheSupersededSlots)
{
    write_and_truncate();
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    // The commit leaves the map's order alone. It only pulls next_free_slot back from 7 to 3,
    // which makes R, V, Q and S available again.
    EXPECT_EQ(map_letters(), "UWTRVQSX");
    EXPECT_EQ(state().used_slots, 3u);
    EXPECT_EQ(state().next_free_slot, 3u);
    // The commit in SetUp went to bank 1, so this one goes to bank 0 and the bank word follows it.
    const SramDirectory written = sim::bank(0);
    EXPECT_EQ(sim::bank_word(), 0u);
    EXPECT_EQ(written.file_size[0], 1000u);
    EXPECT_EQ(written.file_size[1], 300u);
    EXPECT_EQ(written.file_size[2], 1024u);
    // The letters UWTRVQSX as sector numbers, with Q as 0.
    const std::uint16_t expected_map[] = {4, 6, 3, 1, 5, 0, 2, 7};
    for (std::uint32_t s = 0; s < 8; ++s) {
        EXPECT_EQ(written.sector_map[s], expected_map[s]);
    }

    // The next write takes R, a sector that the file gave up with the truncation.
    const Bytes sector = pattern(1024, 9);
    quorsim_clear_log();
    // File 5 is empty, so offset 0 is its append position. The first free slot is now 3, which
    // holds R, sector 1.
    ASSERT_EQ(SramApp_UpdateSect(5, sector.data(), 1024, 0), SRAMAPP_OK);
    EXPECT_EQ(sim::transfers()[0].address, static_cast<std::int32_t>(sector_address(1)));
}

TEST_F(SectorMap, ARolledBackCommitRestoresTheStart)
{
    write_and_truncate();
    const Bytes sector = pattern(1024, 9);
    // Makes the device refuse the next write, so that the store has a failed update pending when
    // Sync is called.
    quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0);
    ASSERT_EQ(SramApp_UpdateSect(2, sector.data(), 1024, 0), SRAMAPP_E_DEVICE);
    quorsim_clear_log();
    // With a failed update pending, Sync reports success but commits nothing. It goes back to the
    // committed directory without a device call, so the four earlier changes are lost along with
    // the failed one.
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(map_letters(), "QRSTUVWX");
    EXPECT_EQ(state().used_slots, 4u);
    EXPECT_EQ(state().next_free_slot, 4u);
    EXPECT_EQ(all_contents(), committed);
}

// The store of the argument tests: file 4 holds 3000 bytes, file 5 is empty and file 6 holds one
// sector after them, all committed.
class ArgumentStore : public WriteTest {
protected:
    void SetUp() override
    {
        WriteTest::SetUp();
        format();
        put(4, pattern(3000, 4));
        put(6, pattern(1024, 6));
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
        quorsim_clear_log();
    }
};

// One call of SramApp_UpdateSect and what it must return. size_after is the size of the file
// afterwards; for an index outside the store it is not looked at.
struct WriteCase : NamedCase {
    std::uint32_t index;
    std::uint32_t length;
    std::uint32_t offset;
    std::uint32_t result;
    std::uint32_t size_after;
};

// ArgumentStore is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class WriteArguments : public ArgumentStore, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteArguments, GiveTheirResultAndTheFilesNewSize)
{
    const WriteCase& c = GetParam();
    // Longer than any length in the table, so the calls with 1025 bytes have real data behind
    // them.
    const Bytes data = pattern(2048, 77);
    // A copy, so that the state after the call can be compared with the state before it.
    const sramapp::StoreState before = state();
    EXPECT_EQ(SramApp_UpdateSect(c.index, data.data(), c.length, c.offset), c.result);
    if (c.index < file_count) {
        EXPECT_EQ(SramApp_Size(c.index), c.size_after);
    }
    // A refused call must leave no trace: no device call and the same state throughout, including
    // next_free_slot.
    if (c.result != SRAMAPP_OK) {
        EXPECT_TRUE(sim::calls().empty());
        expect_same_state(before);
        return;
    }
    EXPECT_EQ(sim::transfers().size(), 1u);
    // Every accepted write takes a fresh slot, even when it replaces a sector that exists; the old
    // sector is not written in place.
    EXPECT_EQ(state().next_free_slot, before.next_free_slot + 1);
    // The written bytes read back at their offset, and file 6 is untouched.
    Bytes back(c.length);
    ASSERT_EQ(
        SramApp_fileRead(static_cast<std::int32_t>(c.index + 1), back.data(), c.length, c.offset),
        SRAMAPP_OK);
    EXPECT_EQ(back, Bytes(data.data(), data.data() + c.length));
    // An append to file 4 or 5 moves the run of file 6 up one slot, so this also checks that its
    // first sector was adjusted.
    EXPECT_EQ(contents(6), pattern(1024, 6));
}

constexpr std::uint32_t ARG = SRAMAPP_E_ARGUMENT;

// File 4 has 3000 bytes: full sectors at 0 and 1024 and a last one of 952 bytes at 2048. An inner
// sector takes exactly 1024 bytes. The last one, or a new one at 3072, takes 1 to 1024, and the
// file then ends at offset plus length, so 100 bytes at 2048 give 2148. The offset 4294966272 is
// 2^32 - 1024, a multiple of the sector size whose sum with 1024 wraps to 0 in 32 bits; it must
// still be refused.
const WriteCase write_cases[] = {
    {{"InnerShortAt0"}, 4, 1023, 0, ARG, 3000},
    {{"InnerShortAt1024"}, 4, 1023, 1024, ARG, 3000},
    {{"InnerAt0"}, 4, 1024, 0, SRAMAPP_OK, 3000},
    {{"InnerAt1024"}, 4, 1024, 1024, SRAMAPP_OK, 3000},
    {{"LastShrinks"}, 4, 100, 2048, SRAMAPP_OK, 2148},
    {{"LastFull"}, 4, 1024, 2048, SRAMAPP_OK, 3072},
    {{"LastTooLong"}, 4, 1025, 2048, ARG, 3000},
    {{"Appended"}, 4, 100, 3072, SRAMAPP_OK, 3172},
    {{"AppendedTooLong"}, 4, 1025, 3072, ARG, 3000},
    {{"BeyondTheAppended"}, 4, 1024, 4096, ARG, 3000},
    {{"BeyondTheAppendedShort"}, 4, 1, 4096, ARG, 3000},
    {{"UnalignedInner"}, 4, 1024, 512, ARG, 3000},
    {{"UnalignedLast"}, 4, 100, 2049, ARG, 3000},
    {{"TopOfTheRange"}, 4, 1024, 4294966272u, ARG, 3000},
    {{"ZeroOnInner"}, 4, 0, 0, ARG, 3000},
    {{"ZeroOnLast"}, 4, 0, 2048, ARG, 3000},
    {{"ZeroOnAppended"}, 4, 0, 3072, ARG, 3000},
    {{"EmptyFirstSector"}, 5, 1024, 0, SRAMAPP_OK, 1024},
    {{"EmptyShortFirstSector"}, 5, 10, 0, SRAMAPP_OK, 10},
    {{"EmptyAt1024"}, 5, 1024, 1024, ARG, 0},
    {{"EmptyTooLong"}, 5, 1025, 0, ARG, 0},
    {{"EmptyZero"}, 5, 0, 0, ARG, 0},
    {{"EmptyTopOfTheRange"}, 5, 1024, 4294966272u, ARG, 0},
    {{"Index16"}, 16, 1024, 0, ARG, 0},
    {{"IndexMax"}, 0xFFFFFFFFu, 1024, 0, ARG, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteArguments, ::testing::ValuesIn(write_cases), case_name);

TEST_F(WriteTest, AppendingAfterAPartialLastSectorKeepsTheSectorsBytes)
{
    format();
    put(0, pattern(1500, 1));
    const Bytes ten = pattern(10, 2);
    // 1500 bytes fill two sectors, so the append position is 2048, not 1500. The new size is 2048
    // + 10, which brings the unwritten tail of the second sector into the file.
    ASSERT_EQ(SramApp_UpdateSect(0, ten.data(), 10, 2048), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(0), 2058u);
    // Bytes 1500 to 2047 are what the second sector's physical sector holds there.
    const Bytes file = contents(0);
    const std::uint16_t second = state().working_directory.sector_map[1];
    EXPECT_EQ(Bytes(file.begin() + 1024, file.begin() + 2048),
              Bytes(sim::at(sector_address(second)), sim::at(sector_address(second)) + 1024));
    EXPECT_EQ(Bytes(file.begin() + 2048, file.end()), ten);
}

TEST_F(WriteTest, AppendingToTheLastFileMakesOneExchange)
{
    format();
    put(0, pattern(2048, 1));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const Bytes sector = pattern(1024, 2);
    ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_OK);  // supersedes slot 0's
    // No run follows file 15, so nothing has to move up. Its new slot 2 holds the superseded
    // sector 0, which trades places with sector 3 from slot 3.
    ASSERT_EQ(SramApp_UpdateSect(15, sector.data(), 10, 0), SRAMAPP_OK);
    const std::uint16_t expected[] = {2, 1, 3, 0, 4};
    for (std::uint32_t s = 0; s < 5; ++s) {
        EXPECT_EQ(state().working_directory.sector_map[s], expected[s]) << "slot " << s;
    }
    EXPECT_EQ(state().first_sector[15], 2u);
    EXPECT_EQ(state().used_slots, 3u);
    EXPECT_EQ(state().next_free_slot, 4u);
}

TEST_F(WriteTest, AFullStoreRollsBackAtTheNextCommit)
{
    format();
    put(0, pattern(4096, 1));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const Files committed = all_contents();
    const Bytes sector = pattern(1024, 2);
    // Four slots are in use after the commit and each rewrite of the same sector takes one more,
    // so 496 writes bring next_free_slot to 500 and use up the last slot.
    for (int i = 0; i < 496; ++i) {
        ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 1024), SRAMAPP_OK) << i;
    }
    quorsim_clear_log();
    // Running out of slots is found before the device is touched, and it marks the update as
    // failed just as a device error does.
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 1024), SRAMAPP_E_FULL);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(state().update_failed, 1u);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_OK);
    EXPECT_TRUE(sim::calls().empty());
    // The rollback releases all 496 superseded slots, and the file has its committed contents
    // again.
    expect_clean();
    EXPECT_EQ(all_contents(), committed);
}

TEST_F(WriteTest, AFailedWriteChangesNothingAndLaterValidWritesDoNothing)
{
    format();
    put(0, pattern(3000, 1));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const Files committed = all_contents();
    const Bytes sector = pattern(1024, 2);
    ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_OK);
    const sramapp::StoreState before = state();

    quorsim_fail_at(QUORSIM_WRITE, 1, 5, 1);
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 1024), SRAMAPP_E_DEVICE);
    EXPECT_EQ(state().update_failed, 1u);
    // The failed write was to take effect in the directory only after the device had accepted the
    // data, so map and sizes are as before. The earlier successful write stays in the working
    // state until Sync drops it.
    EXPECT_TRUE(same_directory(state().working_directory, before.working_directory));
    EXPECT_EQ(state().next_free_slot, before.next_free_slot);
    EXPECT_EQ(state().used_slots, before.used_slots);

    quorsim_clear_log();
    // While a failed update is pending, a valid write reports OK but reaches neither device nor
    // state. The arguments are still checked first, so the unaligned offset 1 on the next line is
    // refused.
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 100, 3072), SRAMAPP_OK);
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 100, 1), SRAMAPP_E_ARGUMENT);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(state().next_free_slot, before.next_free_slot);
    EXPECT_EQ(SramApp_Size(0), 3000u);

    // A truncation still changes the working state; the commit drops it with the rest.
    EXPECT_EQ(SramApp_Truncate(0, 10), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(0), 10u);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_OK);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(all_contents(), committed);
}

// One call of SramApp_Truncate and what it must return. As in WriteCase, size_after counts only
// for an index inside the store.
struct TruncateCase : NamedCase {
    std::uint32_t index;
    std::uint32_t new_size;
    std::uint32_t result;
    std::uint32_t size_after;
};

class Truncations : public ArgumentStore, public ::testing::WithParamInterface<TruncateCase> {};

TEST_P(Truncations, GiveTheirResultWithoutADeviceCall)
{
    const TruncateCase& c = GetParam();
    const sramapp::StoreState before = state();
    EXPECT_EQ(SramApp_Truncate(c.index, c.new_size), c.result);
    EXPECT_TRUE(sim::calls().empty());
    if (c.index < file_count) {
        EXPECT_EQ(SramApp_Size(c.index), c.size_after);
    }
    if (c.result != SRAMAPP_OK) {
        expect_same_state(before);
        return;
    }
    const Bytes original = pattern(before.working_directory.file_size[c.index], c.index);
    // The number of whole sectors given up: from 3000 to 1 byte it is 3 - 1 = 2. An accepted
    // truncation drops at least one.
    const std::uint32_t dropped =
        sector_count(static_cast<std::uint32_t>(original.size())) - sector_count(c.new_size);
    EXPECT_EQ(state().used_slots, before.used_slots - dropped);
    // The dropped sectors stay below next_free_slot, out of reach of new writes until a commit.
    EXPECT_EQ(state().next_free_slot, before.next_free_slot);
    EXPECT_EQ(contents(c.index), Bytes(original.data(), original.data() + c.new_size));
    // The other file keeps its bytes, its run moved down or not.
    const std::uint32_t other = c.index == 4 ? 6 : 4;
    EXPECT_EQ(contents(other), pattern(before.working_directory.file_size[other], other));
}

// A truncation must free at least one sector. From 3000 bytes, 2500 still needs three sectors and
// is refused, while 2048 needs two and is accepted. An empty file has nothing to free, so even
// size 0 is refused.
const TruncateCase truncate_cases[] = {
    {{"SameSectorCount"}, 4, 2500, ARG, 3000},
    {{"SameSize"}, 4, 3000, ARG, 3000},
    {{"Longer"}, 4, 5000, ARG, 3000},
    {{"LargestSize"}, 4, 4294967295u, ARG, 3000},
    {{"OneSectorLess"}, 4, 2048, SRAMAPP_OK, 2048},
    {{"ToOneByte"}, 4, 1, SRAMAPP_OK, 1},
    {{"ToZero"}, 4, 0, SRAMAPP_OK, 0},
    {{"EmptyToZero"}, 5, 0, ARG, 0},
    {{"EmptyToMore"}, 5, 1024, ARG, 0},
    {{"LastFileWithSectors"}, 6, 0, SRAMAPP_OK, 0},
    {{"Index16"}, 16, 0, ARG, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Truncations, ::testing::ValuesIn(truncate_cases), case_name);

TEST_F(WriteTest, FreedSectorsAreTakenOnlyAfterTheCommit)
{
    format();
    put(0, pattern(3072, 1));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    ASSERT_EQ(SramApp_Truncate(0, 0), SRAMAPP_OK);
    const Bytes sector = pattern(1024, 2);
    quorsim_clear_log();
    ASSERT_EQ(SramApp_UpdateSect(1, sector.data(), 1024, 0), SRAMAPP_OK);
    // Sectors 0 to 2 still belong to the committed file 0, although the working state has no use
    // for them, so the write takes sector 3.
    EXPECT_EQ(sim::transfers()[0].address, static_cast<std::int32_t>(sector_address(3)));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    quorsim_clear_log();
    ASSERT_EQ(SramApp_UpdateSect(1, sector.data(), 1024, 1024), SRAMAPP_OK);
    // After the commit the three sectors are free and come before the untouched ones. Which of
    // them is taken depends on the map's order, so the test asks only for one below 3.
    EXPECT_LT(sim::transfers()[0].address, static_cast<std::int32_t>(sector_address(3)));
}

// The physical sectors that the directory the device names gives to its files.
std::set<std::uint32_t> committed_sectors()
{
    // Read from the simulated device, not from the working state, since this is what a mount would
    // find after a power loss.
    const SramDirectory current = sim::bank(sim::bank_word());
    std::set<std::uint32_t> sectors;
    std::uint32_t used = 0;
    for (std::uint32_t size : current.file_size)
        used += sector_count(size);
    // The runs of the files lie back to back from slot 0, so the sum of their sector counts is the
    // number of map entries in use.
    for (std::uint32_t s = 0; s < used; ++s)
        sectors.insert(current.sector_map[s]);
    return sectors;
}

TEST_F(WriteTest, NoWriteBetweenCommitsTouchesACommittedSector)
{
    format(60);
    // The fixed seed gives the same steps on each run, so a step number in a failure message can
    // be reproduced.
    std::mt19937 engine(20261222);
    auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
    Files committed = all_contents();
    for (int step = 0; step < 3000; ++step) {
        // Taken before each step, because a commit changes both the protected sectors and the
        // current bank.
        const std::set<std::uint32_t> protected_sectors = committed_sectors();
        const std::uint32_t current_bank = sim::bank_word();
        quorsim_clear_log();
        const auto index = random() % 4;
        const std::uint32_t size = SramApp_Size(index);
        const std::uint32_t op = random() % 10;
        if (op == 0) {
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
            committed = all_contents();
            continue;
        }
        if (op == 1) {
            // An empty file cannot be truncated, and sector_count(size) - 1 would wrap below zero.
            if (size > 0) {
                // Any size that needs at least one sector fewer.
                const std::uint32_t shorter = random() % ((sector_count(size) - 1) * 1024 + 1);
                ASSERT_EQ(SramApp_Truncate(index, shorter), SRAMAPP_OK);
            }
            EXPECT_TRUE(sim::calls().empty());
            continue;
        }
        // k runs from the first sector to one past the last, which appends. An inner sector needs
        // the full 1024 bytes; the last or a new one gets 1 to 1024. Comparing k + 1 instead of
        // subtracting from the count keeps an empty file from wrapping.
        const std::uint32_t k = random() % (sector_count(size) + 1);
        const std::uint32_t length = k + 1 < sector_count(size) ? 1024 : 1 + random() % 1024;
        const Bytes data = pattern(length, static_cast<unsigned>(step));
        const std::uint32_t result = SramApp_UpdateSect(index, data.data(), length, k * 1024);
        ASSERT_TRUE(result == SRAMAPP_OK || result == SRAMAPP_E_FULL) << result;
        for (const QuorSimCall& call : sim::transfers()) {
            ASSERT_EQ(call.entry, QUORSIM_WRITE);
            const auto p =
                (static_cast<std::uint32_t>(call.address) - data_area_offset) / sector_size;
            EXPECT_EQ(protected_sectors.count(p), 0u) << "step " << step << ": sector " << p;
            // The set holds data sectors only, so the current directory bank is checked by its own
            // address.
            EXPECT_NE(call.address, static_cast<std::int32_t>(directory_bank_offset(current_bank)));
        }
        // A full store has a failed update pending, so this Sync rolls back to the last commit and
        // the run can go on with free slots.
        if (result == SRAMAPP_E_FULL) {
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
            EXPECT_EQ(all_contents(), committed);
        }
    }
}

TEST_F(WriteTest, FilesSurviveACommitAndAMount)
{
    format();
    put(0, pattern(5000, 1));
    put(3, pattern(2048, 3));
    put(15, pattern(7, 15));
    const Bytes sector = pattern(1024, 4);
    // Offset 2048 is an inner sector of the 5000 bytes, so the size stays and only the map
    // changes.
    ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 2048), SRAMAPP_OK);
    ASSERT_EQ(SramApp_Truncate(3, 500), SRAMAPP_OK);
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const Files before = all_contents();
    const SramDirectory directory = state().working_directory;

    // The mount has to rebuild the working directory from the device; comparing it with the copy
    // taken before shows that the commit stored all of it.
    ASSERT_EQ(mount(), SRAMAPP_OK);
    EXPECT_TRUE(same_directory(state().working_directory, directory));
    EXPECT_EQ(all_contents(), before);
    EXPECT_EQ(SramApp_Size(3), 500u);
}

}  // namespace
