// The store's assertions, in a program that links the store's objects compiled with them on
// (sramapp_checked_objects): each stops the process on a state broken on purpose, and none
// stops it on the states the store makes itself.
#include "support/named_cases.h"
#include "support/store_fixture.h"

namespace {

using sramapp::StoreState;

// A store with two committed files (file 0 of two sectors in slots 0 and 1, file 1 of one
// sector in slot 2) and a sector written since, which replaced file 1's: slot 2 now holds the
// new sector, slot 3 the committed one, superseded; slots 4 to 499 are free.
class StoreInvariantsDeathTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        format();
        put(0, pattern(2048, 1));
        put(1, pattern(1024, 2));
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
        const Bytes sector = pattern(1024, 3);
        ASSERT_EQ(SramApp_UpdateSect(1, sector.data(), 1024, 0), SRAMAPP_OK);
        ASSERT_EQ(state().used_slots, 3u);
        ASSERT_EQ(state().next_free_slot, 4u);
    }
};

std::uint32_t commit()
{
    return SramApp_Sync();
}

std::uint32_t read_file_0()
{
    unsigned char sector[1024];
    return SramApp_Read(0, sector, sizeof sector, 0);
}

std::uint32_t read_file_1()
{
    unsigned char sector[1024];
    return SramApp_Read(1, sector, sizeof sector, 0);
}

std::uint32_t append_to_file_1()
{
    const Bytes sector = pattern(100, 4);
    return SramApp_UpdateSect(1, sector.data(), 100, 1024);
}

std::uint32_t truncate_file_0()
{
    return SramApp_Truncate(0, 0);
}

struct BrokenState : NamedCase {
    void (*breaks)(StoreState& state);
    std::uint32_t (*operation)();
    // What the assertion that stops it says, as both C libraries print it.
    const char* assertion;
};

const BrokenState broken_states[] = {
    {{"MapNamesASectorTwiceAtACommit"},
     [](StoreState& s) { s.working_directory.sector_map[10] = s.working_directory.sector_map[11]; },
     commit,
     "the slots are partitioned before a commit"},
    {{"RunsLongerThanTheSizesAtACommit"},
     [](StoreState& s) { ++s.used_slots; },
     commit,
     "the slots are partitioned before a commit"},
    {{"RunOfFile1StartsLateAtACommit"},
     [](StoreState& s) { ++s.first_sector[1]; },
     commit,
     "the slots are partitioned before a commit"},
    {{"FreeSlotBehindTheRunsAtACommit"},
     [](StoreState& s) { s.next_free_slot = 2; },
     commit,
     "the slots are partitioned before a commit"},
    {{"FileSectorPast499AtARead"},
     [](StoreState& s) { s.working_directory.sector_map[0] = 500; },
     read_file_0,
     "a physical sector of the data area"},
    {{"FreeSectorPast499AtAWrite"},
     [](StoreState& s) { s.working_directory.sector_map[4] = 0xFFFF; },
     append_to_file_1,
     "a physical sector of the data area"},
    {{"RunPastSlot499AtARead"},
     [](StoreState& s) { s.first_sector[1] = 500; },
     read_file_1,
     "a slot of the sector map"},
    // The superseded slot 3 handed out as free: it holds file 1's committed sector.
    {{"CommittedSectorTakenAtAWrite"},
     [](StoreState& s) { s.next_free_slot = 3; },
     append_to_file_1,
     "a write takes a sector that no file of either directory holds"},
    {{"MapNamesASectorTwiceAtAWrite"},
     [](StoreState& s) { s.working_directory.sector_map[20] = s.working_directory.sector_map[21]; },
     append_to_file_1,
     "the slots are partitioned before a write"},
    {{"MapNamesASectorTwiceAtATruncation"},
     [](StoreState& s) { s.working_directory.sector_map[20] = s.working_directory.sector_map[21]; },
     truncate_file_0,
     "the slots are partitioned after a truncation"},
    // A rollback rebuilds the runs from the committed sizes, which here need 501 sectors.
    {{"CommittedSizesPastTheStoreAtARollback"},
     [](StoreState& s) {
         s.committed_directory.file_size[15] = 499 * 1024 + 1;
         s.update_failed = 1;
     },
     commit,
     "the sizes need at most the store's sectors"},
};

class BrokenStateDeathTest : public StoreInvariantsDeathTest,
                             public ::testing::WithParamInterface<BrokenState> {};

TEST_P(BrokenStateDeathTest, StopsTheProcess)
{
    const BrokenState& row = GetParam();
    EXPECT_DEATH(
        {
            row.breaks(state());
            row.operation();
        },
        row.assertion);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenStateDeathTest, ::testing::ValuesIn(broken_states),
                         case_name);

// The same operations on the state as the store left it pass every assertion.
TEST_F(StoreInvariantsDeathTest, TheStoresOwnStatesPassEveryAssertion)
{
    EXPECT_EQ(read_file_0(), SRAMAPP_OK);
    EXPECT_EQ(append_to_file_1(), SRAMAPP_OK);
    EXPECT_EQ(truncate_file_0(), SRAMAPP_OK);
    EXPECT_EQ(commit(), SRAMAPP_OK);
    EXPECT_EQ(mount(), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(1), 1124u);
}

}  // namespace
