// A file's bytes taken from stored bytes (tools/service/store_region.h), as the looks of sramctl
// take them from their one read: each file's run of slots follows the runs of the files before
// it, each slot names a physical sector at 0xA000 + 1024 * p, and the last sector is cut to the
// file's size, as docs/format.md states. Checked against a region laid out by hand here.
#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sramapp/directory.h"
#include "sramapp/stored_store.h"
#include "tools/service/store_region.h"

namespace {

using sramapp::sector_size;
using sramservice::region_length;
// Offsets in the region.
constexpr std::uint32_t data_area_at = sramapp::data_area_offset - sramservice::region_offset;
constexpr std::uint32_t bank0_at = sramapp::directory_bank_offset(0) - sramservice::region_offset;
constexpr std::uint32_t bank1_at = sramapp::directory_bank_offset(1) - sramservice::region_offset;

// Every byte of physical sector p is p % 251 + 1, the sector's number in its bytes; sector p's
// first two bytes also hold p, little-endian, so that no two sectors are alike.
std::vector<unsigned char> region_with_numbered_sectors()
{
    std::vector<unsigned char> region(region_length, 0);
    for (std::uint32_t p = 0; p < sramapp::slot_count; ++p) {
        unsigned char* sector = region.data() + data_area_at + sector_size * p;
        std::memset(sector, static_cast<int>(p % 251 + 1), sector_size);
        sector[0] = static_cast<unsigned char>(p);
        sector[1] = static_cast<unsigned char>(p >> 8);
    }
    return region;
}

QByteArray sectors(const std::vector<std::uint32_t>& physical, std::uint32_t size,
                   const std::vector<unsigned char>& region)
{
    QByteArray bytes;
    for (std::uint32_t p : physical)
        bytes.append(reinterpret_cast<const char*>(region.data()) + data_area_at + sector_size * p,
                     static_cast<int>(sector_size));
    return bytes.left(static_cast<int>(size));
}

// A directory of store id 6: file 0 of 1500 bytes (2 slots), file 2 of 3000 (3 slots), file 15
// of 1024 (1 slot); the map runs backwards from sector 499, so slot s names 499 - s.
sramapp::SramDirectory hand_made_directory()
{
    sramapp::SramDirectory directory{};
    directory.file_size[0] = 1500;
    directory.file_size[2] = 3000;
    directory.file_size[15] = 1024;
    directory.format_version = 2;
    directory.store_id = 6;
    for (std::uint16_t s = 0; s < 500; ++s)
        directory.sector_map[s] = static_cast<std::uint16_t>(499 - s);
    directory.checksum = sramapp::compute_checksum(directory);
    return directory;
}

TEST(StoredFile, FollowsEachFilesRunOfSlotsThroughTheMap)
{
    std::vector<unsigned char> region = region_with_numbered_sectors();
    const sramapp::SramDirectory directory = hand_made_directory();
    // Bank 1 current; bank 0 holds something else, which must not be read.
    sramapp::store_u32_le(region.data(), 0xAABBCCDD);
    sramapp::store_u32_le(region.data() + 4, 1);
    std::memcpy(region.data() + bank1_at, &directory, sizeof directory);
    std::memset(region.data() + bank0_at, 0x5A, sizeof directory);

    const sramapp::StoredStore stored = sramapp::StoredStore::over_xram(region.data());
    ASSERT_TRUE(stored.verdict(6).accepted());
    struct Expected {
        std::uint32_t index;
        std::vector<std::uint32_t> physical;
        std::uint32_t size;
    };
    const Expected files[] = {
        {0, {499, 498}, 1500},
        {1, {}, 0},
        {2, {497, 496, 495}, 3000},
        {15, {494}, 1024},
    };
    for (const Expected& file : files) {
        const QByteArray bytes = sramservice::stored_file(region.data(), stored, file.index);
        EXPECT_EQ(bytes.size(), static_cast<int>(file.size)) << "file " << file.index;
        EXPECT_EQ(bytes, sectors(file.physical, file.size, region)) << "file " << file.index;
    }
}

// Of a directory that the mount refuses, a run ends where it leaves the data area or the map.
TEST(StoredFile, ARunEndsAtASectorPastTheDataAreaOrTheMapsEnd)
{
    const std::vector<unsigned char> region = region_with_numbered_sectors();
    const unsigned char* data_area = region.data() + data_area_at;
    sramapp::SramDirectory directory = hand_made_directory();
    directory.sector_map[3] = 500;  // file 2's second slot
    EXPECT_EQ(sramservice::directory_file(directory, 2, data_area), sectors({497}, 1024, region));

    directory = hand_made_directory();
    directory.file_size[0] = 499 * 1024;  // slots 0 to 498
    directory.file_size[2] = 3 * 1024;    // slot 499, then past the map
    EXPECT_EQ(sramservice::directory_file(directory, 2, data_area), sectors({0}, 1024, region));
    directory.file_size[0] = 0xFFFFFFFF;  // a run longer than the map
    EXPECT_EQ(sramservice::directory_file(directory, 15, data_area), QByteArray());
}

}  // namespace
