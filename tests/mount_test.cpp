// SramApp_Init and SramApp_Uninit: the writes of a format, the reads and tests of a mount, and
// what each failure leaves behind.
#include "support/named_cases.h"
#include "support/store_fixture.h"
#include "support/unusable_store.h"

namespace {

using namespace sramapp;

// An empty store in memory: each slot maps to the sector of the same number and the zeroed
// initialisation leaves each file size at 0. The checksum is still 0, so a caller goes through
// install_valid() or formatted_directory() to fill it in.
SramDirectory valid_directory()
{
    SramDirectory directory{};
    for (std::uint32_t s = 0; s < slot_count; ++s)
        directory.sector_map[s] = static_cast<std::uint16_t>(s);
    directory.format_version = format_version;
    directory.store_id = StoreTest::store_id;
    return directory;
}

// Takes the directory by value and computes the checksum last, over whatever the caller changed. A
// test can thus damage one field and still get past the checksum to the check it is after. The
// bank word is set to b, so with two installs the last one decides which bank is current; the
// other bank keeps its bytes.
void install_valid(std::uint32_t b, SramDirectory directory)
{
    directory.checksum = compute_checksum(directory);
    sim::set_u32(magic_offset, magic);
    sim::set_u32(bank_word_offset, b);
    sim::set_bank(b, directory);
}

// valid_directory() as a format writes it, checksum included.
SramDirectory formatted_directory()
{
    SramDirectory directory = valid_directory();
    directory.checksum = compute_checksum(directory);
    return directory;
}

// Starts from XRAM full of a pattern instead of blank, so that a write outside the expected
// regions shows, as does a gap that was not zeroed. The tests also need the pattern to hold no
// magic and a bank word other than 0: NoMagic prepares nothing, and FormatStops relies on the
// read-back not finding a 0.
class MountTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        sim::fill_with_pattern();
    }
};

TEST_F(MountTest, FormatWritesFourRegionsInOrderAndNothingElse)
{
    const Bytes before = sim::snapshot();
    ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
    // The regions are adjacent: bank 0 at 0x9408 plus 1076 gives bank 1 at 0x983C, another 1076
    // gives the gap at 0x9C70, and 912 more reaches the sectors at 0xA000. Bank 1 is skipped. The
    // directory goes first so that the bank word does not select it before it is there, and the
    // magic follows both.
    const std::vector<QuorSimCall> expected{sim::write(0x9408, 1076), sim::write(0x9404, 4),
                                            sim::write(0x9400, 4), sim::write(0x9C70, 912)};
    EXPECT_EQ(sim::transfers(), expected);

    EXPECT_EQ(sim::u32(0x9400), 0xAABBCCDDu);
    EXPECT_EQ(sim::bank_word(), 0u);
    const SramDirectory written = sim::bank(0);
    EXPECT_TRUE(same_directory(written, formatted_directory()));
    // A literal, because formatted_directory() calls the same compute_checksum() as the library: a
    // change to that function would pass the comparison above but fail here, where it would break
    // stores already on a device.
    EXPECT_EQ(written.checksum, 4096062252u + store_id);
    EXPECT_EQ(Bytes(sim::at(0x9C70), sim::at(0x9C70) + 912), Bytes(912, 0));
    EXPECT_TRUE(sim::same_region(before, 0, 0x9400));
    EXPECT_TRUE(sim::same_region(before, 0x983C, 1076));
    EXPECT_TRUE(sim::same_region(before, 0xA000, quorsim_xram_size() - 0xA000));

    // Mounted and clean, no mount needed.
    EXPECT_EQ(state().active_bank, 0u);
    expect_clean();
    for (std::uint32_t i = 0; i < file_count; ++i) {
        EXPECT_EQ(SramApp_Size(i), 0u);
    }
}

// The limit belongs to the running store and leaves no trace in the directory: with a limit of 10
// the format still writes the same map of 500 entries as with 500.
TEST_F(MountTest, FormatWithASmallSlotLimitStillMapsEverySlot)
{
    ASSERT_EQ(SramApp_Init(1, store_id, 10), SRAMAPP_OK);
    EXPECT_TRUE(same_directory(sim::bank(0), formatted_directory()));
}

TEST_F(MountTest, MountReadsTheHeaderThenTheCurrentDirectory)
{
    ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
    quorsim_clear_log();
    ASSERT_EQ(mount(), SRAMAPP_OK);
    const std::vector<QuorSimCall> expected{sim::read(0x9400, 8), sim::read(0x9408, 1076)};
    EXPECT_EQ(sim::transfers(), expected);
    EXPECT_EQ(state().active_bank, 0u);
    expect_clean();
    for (std::uint32_t i = 0; i < file_count; ++i) {
        EXPECT_EQ(SramApp_Size(i), 0u);
    }

    EXPECT_EQ(SramApp_Init(0, store_id + 1, 500), SRAMAPP_E_MISMATCH);
}

// A format leaves bank 0 current, and a commit writes the other bank and then switches the bank
// word, even with no file changed since. The mount therefore reads its directory at 0x983C.
TEST_F(MountTest, AfterACommitTheMountReadsBankOne)
{
    format();
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    quorsim_clear_log();
    ASSERT_EQ(mount(), SRAMAPP_OK);
    const std::vector<QuorSimCall> expected{sim::read(0x9400, 8), sim::read(0x983C, 1076)};
    EXPECT_EQ(sim::transfers(), expected);
    EXPECT_EQ(state().active_bank, 1u);
}

// One way for a mount to fail. `prepare` runs on the patterned XRAM and is a plain function
// pointer, so its lambda can capture nothing. `transfers` shows how far the mount got: a header
// refused on its own leaves no directory read.
struct MountFailure : NamedCase {
    void (*prepare)();
    std::uint32_t result;
    std::vector<QuorSimCall> transfers;
};

// Defined ahead of the table, which copies it while being initialised; objects in one file are
// initialised in the order of their definitions.
const QuorSimCall header_read = sim::read(0x9400, 8);

const MountFailure mount_failures[] = {
    {{"NoMagic"}, [] {}, SRAMAPP_E_UNFORMATTED, {header_read}},
    {{"BankWordTwo"},
     [] {
         // Bank 0 is sound, so the bank word alone causes the refusal.
         install_valid(0, valid_directory());
         sim::set_u32(bank_word_offset, 2);
     },
     SRAMAPP_E_CORRUPT,
     {header_read}},
    {{"OneChangedByteDespiteAValidOtherBank"},
     [] {
         // Bank 0 is installed second to leave the bank word at 0. Bank 1 stays intact, yet the
         // mount does not fall back to it, which could silently bring back an older state of the
         // files.
         install_valid(1, valid_directory());
         install_valid(0, valid_directory());
         sim::at(0x9408)[100] ^= 0x40;
     },
     SRAMAPP_E_CORRUPT,
     {header_read, sim::read(0x9408, 1076)}},
    // A directory that would mount but for its checksum: only the checksum refuses it.
    {{"ChangedFileSizeUnderTheOldChecksum"},
     [] {
         install_valid(0, valid_directory());
         SramDirectory directory = sim::bank(0);
         directory.file_size[3] = 1024;
         sim::set_bank(0, directory);
     },
     SRAMAPP_E_CORRUPT,
     {header_read, sim::read(0x9408, 1076)}},
    {{"VersionThree"},
     [] {
         // The checksum is valid here, so the answer is a mismatch and not corruption.
         SramDirectory directory = valid_directory();
         directory.format_version = 3;
         install_valid(1, directory);
     },
     SRAMAPP_E_MISMATCH,
     {header_read, sim::read(0x983C, 1076)}},
    {{"OtherStoreId"},
     [] {
         SramDirectory directory = valid_directory();
         directory.store_id = 8;
         install_valid(0, directory);
     },
     SRAMAPP_E_MISMATCH,
     {header_read, sim::read(0x9408, 1076)}},
    {{"HeaderReadFails"},
     [] {
         install_valid(0, valid_directory());
         quorsim_fail_at(QUORSIM_READ, 1, 5, 0);
     },
     SRAMAPP_E_DEVICE,
     {sim::read(0x9400, 8, 5)}},
    {{"DirectoryReadFails"},
     [] {
         install_valid(0, valid_directory());
         quorsim_fail_at(QUORSIM_READ, 2, 5, 0);
     },
     SRAMAPP_E_DEVICE,
     {header_read, sim::read(0x9408, 1076, 5)}},
    // Directories with a valid checksum that no store writes.
    {{"DuplicatedMapEntry"},
     [] {
         SramDirectory directory = valid_directory();
         // Sector 4 now serves slots 3 and 4 while sector 3 serves none, so a write through one
         // slot could change the other's data.
         directory.sector_map[3] = 4;
         install_valid(0, directory);
     },
     SRAMAPP_E_CORRUPT,
     {header_read, sim::read(0x9408, 1076)}},
    {{"MapEntryPastTheDataArea"},
     [] {
         SramDirectory directory = valid_directory();
         // Sectors run from 0 to 499, so 500 is the first value out of range.
         directory.sector_map[499] = 500;
         install_valid(0, directory);
     },
     SRAMAPP_E_CORRUPT,
     {header_read, sim::read(0x9408, 1076)}},
    {{"SizesOverFiveHundredSectors"},
     [] {
         SramDirectory directory = valid_directory();
         // The odd byte takes a whole sector: 400 + 101 = 501 slots, one too many.
         directory.file_size[0] = 400 * 1024;
         directory.file_size[15] = 100 * 1024 + 1;
         install_valid(0, directory);
     },
     SRAMAPP_E_CORRUPT,
     {header_read, sim::read(0x9408, 1076)}},
    {{"SizesThatWrapWhenSummed"},
     [] {
         SramDirectory directory = valid_directory();
         // Rounding up by adding 1023 in 32 bits would turn 0xFFFFFFFF into 1022, which is 0
         // sectors, and all the files would seem to fit. The true count is 4194304 sectors for
         // each.
         for (std::uint32_t i = 0; i < file_count; ++i)
             directory.file_size[i] = 0xFFFFFFFF;
         install_valid(0, directory);
     },
     SRAMAPP_E_CORRUPT,
     {header_read, sim::read(0x9408, 1076)}},
};

class MountFailures : public MountTest, public ::testing::WithParamInterface<MountFailure> {};

// The snapshot is taken after `prepare`, so it proves that a failing mount writes nothing, not
// even a repair.
TEST_P(MountFailures, GiveTheirResultAndLeaveAnUnusableStore)
{
    GetParam().prepare();
    const Bytes before = sim::snapshot();
    EXPECT_EQ(mount(), GetParam().result);
    EXPECT_EQ(sim::transfers(), GetParam().transfers);
    EXPECT_EQ(sim::snapshot(), before);
    expect_every_operation_refused();
}

INSTANTIATE_TEST_SUITE_P(Rows, MountFailures, ::testing::ValuesIn(mount_failures), case_name);

// The mount stores the bank word in active_bank before judging it, so a refused value stays
// visible there. The next mount reads the header afresh and is not held back by it.
TEST_F(MountTest, ABankWordOfTwoStaysInActiveBankUntilTheNextInit)
{
    install_valid(0, valid_directory());
    sim::set_u32(bank_word_offset, 2);
    ASSERT_EQ(mount(), SRAMAPP_E_CORRUPT);
    EXPECT_EQ(state().active_bank, 2u);
    ASSERT_EQ(mount(), SRAMAPP_E_CORRUPT);
    sim::set_u32(bank_word_offset, 0);
    ASSERT_EQ(mount(), SRAMAPP_OK);
    EXPECT_EQ(state().active_bank, 0u);
}

// The largest total that fits, 400 + 100 = 500. Files 1 to 14 are empty and take no slots, so file
// 15 starts at slot 400.
TEST_F(MountTest, SizesThatFillAllFiveHundredSlotsMount)
{
    SramDirectory directory = valid_directory();
    directory.file_size[0] = 400 * 1024;
    directory.file_size[15] = 100 * 1024;
    install_valid(0, directory);
    ASSERT_EQ(mount(), SRAMAPP_OK);
    EXPECT_EQ(state().used_slots, 500u);
    EXPECT_EQ(state().first_sector[15], 400u);
}

// The format stops at the first write that fails; each stopping point leaves the device as the
// writes before it made it.
struct FormatWrite : NamedCase {
    std::uint32_t nth;  // the format's writes, from 1
};

const FormatWrite format_writes[] = {
    {{"Directory"}, 1}, {{"BankWord"}, 2}, {{"Magic"}, 3}, {{"Gap"}, 4}};

class FormatStops : public MountTest, public ::testing::WithParamInterface<FormatWrite> {};

TEST_P(FormatStops, AtTheFailingWriteWithTheWritesBeforeItInPlace)
{
    const std::uint32_t failing = GetParam().nth;
    const Bytes before = sim::snapshot();
    quorsim_fail_at(QUORSIM_WRITE, failing, 5, 0);
    EXPECT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_E_DEVICE);

    const std::vector<QuorSimCall> all{sim::write(0x9408, 1076), sim::write(0x9404, 4),
                                       sim::write(0x9400, 4), sim::write(0x9C70, 912)};
    // The calls up to and including the failing one. With `failing` 3 these are the directory, the
    // bank word and the magic, the last with result 5.
    std::vector<QuorSimCall> expected(all.data(), all.data() + failing);
    expected.back().result = 5;
    if (failing == 2)  // the commit asks the device whether the bank word landed
        expected.push_back(sim::read(0x9404, 4));
    EXPECT_EQ(sim::transfers(), expected);

    // A region is unchanged exactly when its write failed or was not reached. With `failing` 3 the
    // directory and bank word have changed, while the magic and the gap have not.
    EXPECT_EQ(sim::same_region(before, 0x9408, 1076), failing == 1);
    EXPECT_EQ(sim::same_region(before, 0x9404, 4), failing <= 2);
    EXPECT_EQ(sim::same_region(before, 0x9400, 4), failing <= 3);
    EXPECT_TRUE(sim::same_region(before, 0x9C70, 912));
    EXPECT_TRUE(sim::same_region(before, 0x983C, 1076));
    EXPECT_TRUE(sim::same_region(before, 0xA000, quorsim_xram_size() - 0xA000));
    // The bank word is the turning point: until it lands the working directory stays zeroed, and
    // after it the new directory is in memory with nothing pending. The store still refuses every
    // operation, since the format as a whole failed.
    if (failing <= 2) {
        EXPECT_TRUE(same_directory(state().working_directory, SramDirectory{}));
    } else
        expect_clean();
    expect_every_operation_refused();

    // A later format repairs the device.
    ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
    ASSERT_EQ(mount(), SRAMAPP_OK);
}

INSTANTIATE_TEST_SUITE_P(Writes, FormatStops, ::testing::ValuesIn(format_writes), case_name);

// Reading the old contents back also shows that the update of file 0 went to a spare sector and
// left the committed one alone.
TEST_F(MountTest, ASecondInitDropsUncommittedChanges)
{
    format();
    put(0, pattern(2000, 1));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const Bytes sector = pattern(1024, 2);
    ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_OK);
    ASSERT_EQ(SramApp_UpdateSect(3, sector.data(), 1000, 0), SRAMAPP_OK);
    ASSERT_EQ(mount(), SRAMAPP_OK);
    EXPECT_EQ(contents(0), pattern(2000, 1));
    EXPECT_EQ(SramApp_Size(3), 0u);
    expect_clean();
    EXPECT_TRUE(state().initialized);
}

// The limit is tested before anything else, for a mount and a format alike: 501 is the first value
// above the 500 slots. A later test would already have dropped the pending change.
TEST_F(MountTest, ARejectedSlotLimitChangesNothing)
{
    format(500);
    const Bytes sector = pattern(1024, 1);
    ASSERT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_OK);
    const sramapp::StoreState before = state();
    quorsim_clear_log();

    EXPECT_EQ(SramApp_Init(0, store_id, 501), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Init(1, store_id, 0xFFFFFFFF), SRAMAPP_E_ARGUMENT);
    EXPECT_TRUE(sim::calls().empty());
    expect_same_state(before);
    EXPECT_EQ(contents(0), sector);  // still usable, change still pending
}

TEST_F(MountTest, SlotLimitZeroRefusesTheFirstWrite)
{
    format(0);
    const Bytes sector = pattern(1024, 1);
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_E_FULL);
    EXPECT_TRUE(sim::calls().empty());
}

// Replacing a sector of an existing file needs a spare slot too. Here 5 slots are used under a
// limit of 3; a check by unsigned subtraction would get 4294967294 free slots and let the write
// through.
TEST_F(MountTest, AStoreLargerThanTheSlotLimitMountsButTakesNoWrite)
{
    format();
    put(0, pattern(5 * 1024, 1));
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    ASSERT_EQ(mount(3), SRAMAPP_OK);
    const Bytes sector = pattern(1024, 2);
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_E_FULL);
}

// The put is not yet committed, and it must stay readable and still be there for the commit that
// follows the SramApp_Uninit.
TEST_F(MountTest, UninitChangesNothing)
{
    format();
    put(0, pattern(1500, 1));
    const sramapp::StoreState before = state();
    EXPECT_EQ(SramApp_Uninit(), SRAMAPP_OK);
    expect_same_state(before);
    EXPECT_EQ(contents(0), pattern(1500, 1));
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_OK);
}

}  // namespace
