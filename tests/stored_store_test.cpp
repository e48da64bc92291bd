// The read-only model of a stored store (sramapp/stored_store.h), over the stored stores that the
// mount's own tests use: each verdict, the header's words, the current and the other directory,
// the sector map's problems, the owners of the physical sectors and the committed ones, the
// figures of the files, each against what the format states. Each row is then mounted by the
// library on the simulator, which must answer what the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"
#include "sramapp/stored_store.h"
#include "support/named_cases.h"

namespace {

using namespace sramapp;
using Numbers = std::vector<std::uint32_t>;

constexpr std::uint32_t id = 7;

// XRAM from the header on, up to the gap: the bytes that the model reads.
struct Xram {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(header_and_banks_length);

    unsigned char* at(std::uint32_t offset) { return bytes.data() + (offset - header_offset); }
    void set_u32(std::uint32_t offset, std::uint32_t value) { store_u32_le(at(offset), value); }
    void set_bank(std::uint32_t bank, const SramDirectory& directory)
    {
        std::memcpy(at(directory_bank_offset(bank)), &directory, sizeof directory);
    }
    // `directory` with its checksum into `bank`, named by the bank word, under the magic.
    void install(std::uint32_t bank, SramDirectory directory)
    {
        directory.checksum = compute_checksum(directory);
        set_u32(magic_offset, magic);
        set_u32(bank_word_offset, bank);
        set_bank(bank, directory);
    }
};

// The directory of a format: every slot names its own sector, no file has a byte.
SramDirectory formatted()
{
    SramDirectory directory{};
    for (std::uint32_t s = 0; s < slot_count; ++s)
        directory.sector_map[s] = static_cast<std::uint16_t>(s);
    directory.format_version = format_version;
    directory.store_id = id;
    return directory;
}

struct StoredCase : NamedCase {
    Xram (*make)();
    std::uint32_t result;  // what a mount with store id 7 answers
    bool has_current;
    std::uint32_t held_store_id;  // when has_current
    bool checksum_valid;          // when has_current
    std::uint32_t total_sectors;  // when has_current
    Numbers duplicated, missing, out_of_range;
};

const StoredCase stored_cases[] = {
    {{"Formatted"},
     [] {
         Xram x;
         x.install(0, formatted());
         return x;
     },
     SRAMAPP_OK,
     true,
     id,
     true,
     0,
     {},
     {},
     {}},
    {{"NoMagic"}, [] { return Xram{}; }, SRAMAPP_E_UNFORMATTED, false, 0, false, 0, {}, {}, {}},
    {{"BankWordTwo"},
     [] {
         Xram x;
         x.install(0, formatted());
         x.set_u32(bank_word_offset, 2);
         return x;
     },
     SRAMAPP_E_CORRUPT,
     false,
     0,
     false,
     0,
     {},
     {},
     {}},
    {{"OneChangedByteDespiteAValidOtherBank"},
     [] {
         Xram x;
         x.install(1, formatted());
         x.install(0, formatted());
         x.at(directory_bank_offset(0))[100] ^= 0x40;  // sector_map[14]: 14 becomes 78
         return x;
     },
     SRAMAPP_E_CORRUPT,
     true,
     id,
     false,
     0,
     {78},
     {14},
     {}},
    {{"ChangedFileSizeUnderTheOldChecksum"},
     [] {
         Xram x;
         x.install(0, formatted());
         store_u32_le(x.at(directory_bank_offset(0) + 3 * 4), 1024);
         return x;
     },
     SRAMAPP_E_CORRUPT,
     true,
     id,
     false,
     1,
     {},
     {},
     {}},
    {{"VersionThree"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         directory.format_version = 3;
         x.install(1, directory);
         return x;
     },
     SRAMAPP_E_MISMATCH,
     true,
     id,
     true,
     0,
     {},
     {},
     {}},
    {{"OtherStoreId"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         directory.store_id = 8;
         x.install(0, directory);
         return x;
     },
     SRAMAPP_E_MISMATCH,
     true,
     8,
     true,
     0,
     {},
     {},
     {}},
    {{"DuplicatedMapEntry"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         directory.sector_map[3] = 4;
         x.install(0, directory);
         return x;
     },
     SRAMAPP_E_CORRUPT,
     true,
     id,
     true,
     0,
     {4},
     {3},
     {}},
    {{"MapEntryPastTheDataArea"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         directory.sector_map[499] = 500;
         x.install(0, directory);
         return x;
     },
     SRAMAPP_E_CORRUPT,
     true,
     id,
     true,
     0,
     {},
     {499},
     {499}},
    {{"SizesOverFiveHundredSectors"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         directory.file_size[0] = 400 * 1024;
         directory.file_size[15] = 100 * 1024 + 1;
         x.install(0, directory);
         return x;
     },
     SRAMAPP_E_CORRUPT,
     true,
     id,
     true,
     501,
     {},
     {},
     {}},
    {{"SizesThatFillAllFiveHundredSlots"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         directory.file_size[0] = 400 * 1024;
         directory.file_size[15] = 100 * 1024;
         x.install(1, directory);
         return x;
     },
     SRAMAPP_OK,
     true,
     id,
     true,
     500,
     {},
     {},
     {}},
    // 2^32 - 1 bytes are 4,194,304 sectors; sixteen such files need 67,108,864.
    {{"SizesThatWrapWhenSummed"},
     [] {
         Xram x;
         SramDirectory directory = formatted();
         for (std::uint32_t& size : directory.file_size)
             size = 0xFFFFFFFF;
         x.install(0, directory);
         return x;
     },
     SRAMAPP_E_CORRUPT,
     true,
     id,
     true,
     67108864,
     {},
     {},
     {}},
};

class StoredStores : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredStores, GiveTheVerdictAndTheDetailsTheFormatStates)
{
    const StoredCase& row = GetParam();
    Xram x = row.make();
    const StoredStore stored = StoredStore::over_xram(x.bytes.data());

    EXPECT_EQ(stored.header().magic_word, load_u32_le(x.at(0x9400)));
    EXPECT_EQ(stored.header().bank_word, load_u32_le(x.at(0x9404)));
    EXPECT_EQ(stored.verdict(id).result, row.result);
    EXPECT_EQ(stored.verdict(id).accepted(), row.result == SRAMAPP_OK);
    EXPECT_EQ(std::string(stored.verdict(id).reason).empty(), row.result == SRAMAPP_OK);
    ASSERT_EQ(stored.has_current(), row.has_current);
    EXPECT_EQ(stored.has_other(), row.has_current);
    if (!row.has_current) {
        EXPECT_FALSE(stored.held_store_id().has_value());
        EXPECT_TRUE(stored.committed_sectors().none());
        return;
    }
    const std::uint32_t bank = stored.header().bank_word;
    EXPECT_EQ(std::memcmp(&stored.current(), x.at(bank == 0 ? 0x9408 : 0x983C), 1076), 0);
    EXPECT_EQ(std::memcmp(&stored.other(), x.at(bank == 0 ? 0x983C : 0x9408), 1076), 0);
    EXPECT_EQ(stored.header().other_bank(), 1 - bank);
    EXPECT_EQ(stored.held_store_id(), row.held_store_id);
    EXPECT_EQ(stored.checksum_valid(), row.checksum_valid);
    EXPECT_EQ(stored.total_sectors(), row.total_sectors);
    EXPECT_EQ(stored.sizes_fit(), row.total_sectors <= 500);

    const SectorMapProblems problems = stored.sector_map_problems();
    EXPECT_EQ(problems.duplicated, row.duplicated);
    EXPECT_EQ(problems.missing, row.missing);
    EXPECT_EQ(problems.out_of_range, row.out_of_range);
    EXPECT_EQ(problems.none(), row.duplicated.empty() && row.missing.empty());

    // The same two words and directory given as a mount reads them: the same verdict.
    const StoredStore read = StoredStore::over_reads(stored.header(), stored.current());
    EXPECT_EQ(read.verdict(id).result, row.result);
    EXPECT_FALSE(read.has_other());
}

// The tools and the mount agree: the library mounts each row on the simulator as the model says,
// for the store id in the row and for another.
TEST_P(StoredStores, MountOnTheSimulatorAsTheModelSays)
{
    Xram x = GetParam().make();
    const StoredStore stored = StoredStore::over_xram(x.bytes.data());
    quorsim_reset();
    std::copy(x.bytes.begin(), x.bytes.end(), quorsim_xram() + header_offset);
    for (std::uint32_t store_id : {id, 8u, 0u}) {
        SCOPED_TRACE(store_id);
        EXPECT_EQ(SramApp_Init(0, store_id, slot_count), stored.verdict(store_id).result);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StoredStores, ::testing::ValuesIn(stored_cases), case_name);

TEST(StoredStore, AFormatsChecksumIsTheFormatsConstantPlusTheStoreId)
{
    Xram x;
    x.install(0, formatted());
    const StoredStore stored = StoredStore::over_xram(x.bytes.data());
    EXPECT_EQ(stored.computed_checksum(), 4096062252u + id);
    EXPECT_EQ(stored.current().checksum, 4096062252u + id);
}

// Files 0 (1500 bytes, 2 sectors) and 2 (10 bytes, 1 sector) over a map that starts at sector 7:
// slots 0 and 1 name sectors 7 and 8 for file 0, slot 2 names sector 9 for file 2; slots 3 to 499
// name the rest, which no file owns.
TEST(StoredStore, OwnersAndCommittedSectorsFollowTheRunsFromSlotZero)
{
    SramDirectory directory = formatted();
    for (std::uint32_t s = 0; s < slot_count; ++s)
        directory.sector_map[s] = static_cast<std::uint16_t>((s + 7) % slot_count);
    directory.file_size[0] = 1500;
    directory.file_size[2] = 10;
    Xram x;
    x.install(1, directory);
    const StoredStore stored = StoredStore::over_xram(x.bytes.data());
    ASSERT_TRUE(stored.verdict(id).accepted());

    const auto owners = stored.sector_owners();
    for (std::uint32_t p = 0; p < slot_count; ++p) {
        SCOPED_TRACE(p);
        const int file = p == 7 || p == 8 ? 0 : p == 9 ? 2 : -1;
        const int slot = p >= 7 && p <= 9 ? static_cast<int>(p) - 7 : -1;
        EXPECT_EQ(owners[p].file, file);
        EXPECT_EQ(owners[p].slot, slot);
        EXPECT_EQ(owners[p].free(), file < 0);
        EXPECT_EQ(stored.committed_sectors().test(p), file >= 0);
    }
    EXPECT_EQ(stored.total_sectors(), 3u);
}

// The figures of the current directory, from its sizes alone: a file takes its size / 1024
// sectors rounded up, and the sectors that no file takes are the rest of the data area's 500.
struct FiguresCase : NamedCase {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // file index, size in bytes
    std::uint32_t used, unused, largest_file, largest_size;
};

class Figures : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(Figures, CountTheSectorsOfTheSizes)
{
    const FiguresCase& row = GetParam();
    SramDirectory directory = formatted();
    for (const auto& [file, size] : row.sizes)
        directory.file_size[file] = size;
    for (std::uint32_t bank : {0u, 1u}) {
        SCOPED_TRACE(bank);
        Xram x;
        x.install(bank, directory);
        const StoredStore stored = StoredStore::over_xram(x.bytes.data());
        const FileFigures figures = stored.figures();
        EXPECT_EQ(figures.used_sectors, row.used);
        EXPECT_EQ(figures.unused_sectors, row.unused);
        EXPECT_EQ(figures.largest_file, row.largest_file);
        EXPECT_EQ(figures.largest_size, row.largest_size);
        EXPECT_EQ(stored.bank_in_use(), bank);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Figures,
    ::testing::Values(
        FiguresCase{{"Formatted"}, {}, 0, 500, 0, 0},
        FiguresCase{{"FilesOfKnownSizes"}, {{0, 3072}, {5, 1}, {15, 10241}}, 15, 485, 15, 10241},
        FiguresCase{{"EqualLargestFiles"}, {{9, 1025}, {3, 2048}, {12, 2048}}, 6, 494, 3, 2048},
        FiguresCase{{"AllFiveHundred"}, {{0, 400 * 1024}, {15, 100 * 1024}}, 500, 0, 0, 409600},
        // Sizes that a mount refuses: more than the data area leaves no sector unused.
        FiguresCase{
            {"OverFiveHundred"}, {{0, 400 * 1024}, {15, 100 * 1024 + 1}}, 501, 0, 0, 409600},
        FiguresCase{{"SixteenLargestSizes"},
                    {{0, 0xFFFFFFFF},
                     {1, 0xFFFFFFFF},
                     {2, 0xFFFFFFFF},
                     {3, 0xFFFFFFFF},
                     {4, 0xFFFFFFFF},
                     {5, 0xFFFFFFFF},
                     {6, 0xFFFFFFFF},
                     {7, 0xFFFFFFFF},
                     {8, 0xFFFFFFFF},
                     {9, 0xFFFFFFFF},
                     {10, 0xFFFFFFFF},
                     {11, 0xFFFFFFFF},
                     {12, 0xFFFFFFFF},
                     {13, 0xFFFFFFFF},
                     {14, 0xFFFFFFFF},
                     {15, 0xFFFFFFFF}},
                    67108864,
                    0,
                    0,
                    0xFFFFFFFF}),
    case_name);

// A map that breaks the format still gives owners and committed sectors, never past the data
// area: a slot naming sector 500 is left out.
TEST(StoredStore, ABrokenMapGivesOwnersWithinTheDataArea)
{
    SramDirectory directory = formatted();
    directory.file_size[0] = 2048;
    directory.sector_map[0] = 500;
    directory.sector_map[1] = 0xFFFF;
    Xram x;
    x.install(0, directory);
    const StoredStore stored = StoredStore::over_xram(x.bytes.data());
    EXPECT_EQ(stored.verdict(id).result, SRAMAPP_E_CORRUPT);
    EXPECT_TRUE(stored.committed_sectors().none());
    for (const SectorOwner& owner : stored.sector_owners())
        EXPECT_TRUE(owner.free());
    EXPECT_EQ(stored.sector_map_problems().out_of_range, (Numbers{0, 1}));
    EXPECT_EQ(stored.sector_map_problems().missing, (Numbers{0, 1}));
}

}  // namespace
