// The on-XRAM format: region offsets and the directory checksum, against values worked out by
// hand from the format.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "sramapp/directory.h"
#include "support/named_cases.h"

using namespace sramapp;

namespace {

// Builds the directory by hand: slot s maps to sector s, and every field not set here, the
// checksum included, stays zero.
SramDirectory freshly_formatted(std::uint32_t store_id)
{
    SramDirectory directory{};
    for (std::uint32_t s = 0; s < slot_count; ++s)
        directory.sector_map[s] = static_cast<std::uint16_t>(s);
    directory.format_version = 2;
    directory.store_id = store_id;
    return directory;
}

}  // namespace

TEST(Layout, PhysicalSectorsSpanTheDataArea)
{
    EXPECT_EQ(physical_sector_offset(0), 40960u);
    // 40960 + 499 * 1024 = 551936, and the sector's last byte lies 1023 further on.
    EXPECT_EQ(physical_sector_offset(499), 551936u);
    EXPECT_EQ(physical_sector_offset(499) + sector_size - 1, 552959u);
    EXPECT_EQ(directory_bank_offset(0), 37896u);
    EXPECT_EQ(directory_bank_offset(1), 38972u);
    // The regions in front of the data area must add up exactly to its start, with neither hole
    // nor overlap.
    EXPECT_EQ(magic_offset + header_length + 2 * directory_length + gap_length, 40960u);
}

TEST(Layout, SectorCountRoundsUpWithoutWrapping)
{
    EXPECT_EQ(sector_count(0), 0u);
    EXPECT_EQ(sector_count(1), 1u);
    EXPECT_EQ(sector_count(1024), 1u);
    EXPECT_EQ(sector_count(1025), 2u);
    // Adding 1023 in 32 bits would wrap to 1022 and give 0 sectors; the right count is 2^32 /
    // 1024.
    EXPECT_EQ(sector_count(4294967295u), 4194304u);
}

TEST(Layout, HeaderWordsAreLittleEndian)
{
    unsigned char bytes[4];
    store_u32_le(bytes, magic);
    const unsigned char expected[4] = {0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(std::memcmp(bytes, expected, 4), 0);
    // Loads from the hand-written bytes, not from the stored ones, so matching mistakes in store
    // and load cannot cancel out.
    EXPECT_EQ(load_u32_le(expected), 0xAABBCCDDu);
}

struct ChecksumCase : NamedCase {
    std::uint32_t store_id;
    // Two 16-bit slots share each 32-bit word, the even one in the low half. The even slots sum to
    // 62250 and the odd ones to 62500, so 62500 * 65536 + 62250 + 2 = 4096062252.
    std::uint32_t checksum;
};

// The identity map and format version 2 sum to 4096062252; the store id adds to that, modulo 2^32.
const ChecksumCase formatted_checksums[] = {
    {{"StoreId0"}, 0, 4096062252u},
    {{"StoreId1000"}, 1000, 4096063252u},
    {{"StoreId200000000WrapsAround"}, 200000000, 1094956u},
};

class FormattedChecksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(FormattedChecksum, IsTheSumOfTheFormattedDirectorysWords)
{
    EXPECT_EQ(compute_checksum(freshly_formatted(GetParam().store_id)), GetParam().checksum);
}

INSTANTIATE_TEST_SUITE_P(StoreIds, FormattedChecksum, ::testing::ValuesIn(formatted_checksums),
                         case_name);

TEST(Checksum, EveryCoveredByteCounts)
{
    const SramDirectory original = freshly_formatted(5);
    const std::uint32_t sum = compute_checksum(original);
    // Flipping one bit changes its word by a power of two below 2^32, which cannot vanish from the
    // sum, so each byte before the checksum field must show.
    for (std::size_t byte = 0; byte < offsetof(SramDirectory, checksum); ++byte) {
        SramDirectory changed = original;
        reinterpret_cast<unsigned char*>(&changed)[byte] ^= 0x01;
        EXPECT_NE(compute_checksum(changed), sum) << "byte " << byte;
    }
}

TEST(Checksum, SwapsOfSameParitySlotsKeepItAndSwapsWithinAWordChangeIt)
{
    const SramDirectory original = freshly_formatted(0);
    const std::uint32_t sum = compute_checksum(original);

    SramDirectory even = original;
    // Slots 10 and 200 both lie in low halves, so the swap only moves values between words and the
    // sum stays. Slots 3 and 499 do the same in high halves.
    std::swap(even.sector_map[10], even.sector_map[200]);
    EXPECT_EQ(compute_checksum(even), sum);

    SramDirectory odd = original;
    std::swap(odd.sector_map[3], odd.sector_map[499]);
    EXPECT_EQ(compute_checksum(odd), sum);

    SramDirectory within_word = original;
    // Slots 6 and 7 share a word: 7 * 65536 + 6 becomes 6 * 65536 + 7, which lowers the sum by
    // 65535.
    std::swap(within_word.sector_map[6], within_word.sector_map[7]);
    EXPECT_NE(compute_checksum(within_word), sum);
}

TEST(Checksum, TheChecksumFieldIsNotSummed)
{
    SramDirectory zero{};
    // All other fields are zero, so any part of this value that entered the sum would make it
    // differ from 0.
    zero.checksum = 0xDEADBEEF;
    EXPECT_EQ(compute_checksum(zero), 0u);
}
