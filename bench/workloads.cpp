#include "bench/workloads.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"

namespace bench {
namespace {

constexpr std::uint32_t store_id = 1;
constexpr std::uint32_t sector = 1024;
constexpr std::uint32_t file_sectors = 24;  // 24 KiB files
constexpr std::uint32_t files = 16;
constexpr std::uint32_t append_limit = 400;
constexpr std::uint32_t picks = 4096;

unsigned char data[sector];
unsigned char destination[file_sectors * sector];
// Random file indices and sector numbers, drawn before measuring.
std::uint32_t file_pick[picks];
std::uint32_t sector_pick[picks];

void check(std::uint32_t result)
{
    if (result != SRAMAPP_OK)
        std::abort();
}

void fresh_store()
{
    quorsim_reset();
    quorsim_set_logging(0);
    check(SramApp_Init(1, store_id, 500));
    std::mt19937 random(42);
    for (std::uint32_t i = 0; i < picks; ++i) {
        file_pick[i] = static_cast<std::uint32_t>(random() % files);
        sector_pick[i] = static_cast<std::uint32_t>(random() % file_sectors);
    }
    std::memset(data, 0x5A, sizeof data);
}

// 16 files of 24 KiB each, committed: 384 of the 500 sectors.
void full_files()
{
    fresh_store();
    for (std::uint32_t f = 0; f < files; ++f)
        for (std::uint32_t k = 0; k < file_sectors; ++k)
            check(SramApp_UpdateSect(f, data, sector, k * sector));
    check(SramApp_Sync());
}

void format_and_mount(std::uint32_t)
{
    check(SramApp_Init(1, store_id, 500));
    check(SramApp_Init(0, store_id, 500));
}

void mount(std::uint32_t)
{
    check(SramApp_Init(0, store_id, 500));
}

void rewrite_and_commit(std::uint32_t i)
{
    const std::uint32_t pick = i % picks;
    check(SramApp_UpdateSect(file_pick[pick], data, sector, sector_pick[pick] * sector));
    check(SramApp_Sync());
}

// File 0 alone grows by a sector per step; every 400 steps it is emptied again.
void append_and_commit(std::uint32_t)
{
    const std::uint32_t size = SramApp_Size(0);
    if (size == append_limit * sector) {
        check(SramApp_Truncate(0, 0));
        check(SramApp_Sync());
        return;
    }
    check(SramApp_UpdateSect(0, data, sector, size));
    check(SramApp_Sync());
}

void read_sector(std::uint32_t i)
{
    const std::uint32_t pick = i % picks;
    check(SramApp_Read(file_pick[pick], destination, sector, sector_pick[pick] * sector));
}

void read_whole_file(std::uint32_t i)
{
    const auto number = static_cast<std::int32_t>(file_pick[i % picks] + 1);
    check(SramApp_fileRead(number, destination, file_sectors * sector, 0));
}

void commit_unchanged(std::uint32_t)
{
    check(SramApp_Sync());
}

void rollback_after_failed_write(std::uint32_t i)
{
    const std::uint32_t pick = i % picks;
    quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0);
    if (SramApp_UpdateSect(file_pick[pick], data, sector, sector_pick[pick] * sector) !=
        SRAMAPP_E_DEVICE)
        std::abort();
    check(SramApp_Sync());
}

const Workload all[] = {
    {"format_and_mount", fresh_store, format_and_mount},
    {"mount_16_files_of_24KiB", full_files, mount},
    {"rewrite_sector_and_commit", full_files, rewrite_and_commit},
    {"append_sector_and_commit", fresh_store, append_and_commit},
    {"read_sector", full_files, read_sector},
    {"read_24KiB_file", full_files, read_whole_file},
    {"commit_unchanged", full_files, commit_unchanged},
    {"rollback_after_failed_write", full_files, rollback_after_failed_write},
};

}  // namespace

const Workload* workloads(std::uint32_t* count)
{
    *count = sizeof all / sizeof all[0];
    return all;
}

}  // namespace bench
