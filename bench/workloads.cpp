#include "bench/workloads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include <QByteArray>

#include "files/file_devices.h"
#include "files/sramfiles.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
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

// The file-level library against the loop over the exported functions that it replaces, on the
// same store: a whole file rewritten and committed, read, and a commit alone.

void full_files_through_library()
{
    full_files();
    if (sramfiles::mount(store_id).isError())
        std::abort();
}

unsigned char file_data[file_sectors * sector];
QByteArray file_contents;

// What every application wrote before the library: a truncation when the new contents need
// fewer sectors, then every sector. Declared inline so that GCC puts it into each workload, its
// size known there; without that it keeps one copy for every size, which adds 30 to 110
// instructions to each loop figure.
inline void loop_write(std::uint32_t index, const unsigned char* bytes, std::uint32_t size)
{
    if (sramapp::sector_count(size) < sramapp::sector_count(SramApp_Size(index)))
        check(SramApp_Truncate(index, size));
    for (std::uint32_t offset = 0; offset < size; offset += sector)
        check(SramApp_UpdateSect(index, bytes + offset, std::min(sector, size - offset), offset));
}

void loop_read(std::uint32_t index, unsigned char* bytes)
{
    const std::uint32_t size = SramApp_Size(index);
    for (std::uint32_t offset = 0; offset < size; offset += sector)
        check(SramApp_Read(index, bytes + offset, std::min(sector, size - offset), offset));
}

void check_files(const sramfiles::Error& error)
{
    if (error.isError())
        std::abort();
}

void loop_write_file_and_commit(std::uint32_t i)
{
    loop_write(file_pick[i % picks], file_data, sizeof file_data);
    check(SramApp_Sync());
}

void files_write_file_and_commit(std::uint32_t i)
{
    check_files(sramfiles::writeFile(static_cast<int>(file_pick[i % picks]),
                                     reinterpret_cast<const char*>(file_data), sizeof file_data));
    if (!sramfiles::commit().isCommitted())
        std::abort();
}

void loop_write_sector_file_and_commit(std::uint32_t)
{
    loop_write(15, file_data, sector);
    check(SramApp_Sync());
}

void files_write_sector_file_and_commit(std::uint32_t)
{
    check_files(sramfiles::writeFile(15, reinterpret_cast<const char*>(file_data), sector));
    if (!sramfiles::commit().isCommitted())
        std::abort();
}

void loop_read_file(std::uint32_t i)
{
    loop_read(file_pick[i % picks], destination);
}

// Into the same array every time: it keeps its capacity, so nothing is allocated.
void files_read_file(std::uint32_t i)
{
    check_files(sramfiles::readFile(static_cast<int>(file_pick[i % picks]), &file_contents));
}

// Into a new array every time: the one allocation is the array's.
void files_read_file_new_array(std::uint32_t i)
{
    QByteArray contents;
    check_files(sramfiles::readFile(static_cast<int>(file_pick[i % picks]), &contents));
}

void files_commit_unchanged(std::uint32_t)
{
    if (!sramfiles::commit().isCommitted())
        std::abort();
}

// The devices on file 0, made once and reused, moving the file in pieces of 100 bytes.
constexpr qint64 piece = 100;
constexpr qint64 file_bytes = sizeof file_data;

void stream_write_file_and_commit(std::uint32_t)
{
    static sramfiles::FileWriter writer(0);
    if (!writer.open(QIODevice::WriteOnly))
        std::abort();
    for (qint64 at = 0; at < file_bytes; at += piece)
        if (writer.write(reinterpret_cast<const char*>(file_data) + at,
                         std::min(piece, file_bytes - at)) < 0)
            std::abort();
    if (!writer.commit() || !sramfiles::commit().isCommitted())
        std::abort();
}

void stream_read_file(std::uint32_t)
{
    static sramfiles::FileReader reader(0);
    if (!reader.open(QIODevice::ReadOnly))
        std::abort();
    for (qint64 at = 0; at < file_bytes; at += piece)
        if (reader.read(reinterpret_cast<char*>(destination) + at,
                        std::min(piece, file_bytes - at)) <= 0)
            std::abort();
    reader.close();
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
    {"loop_write_24KiB_file_and_commit", full_files, loop_write_file_and_commit},
    {"files_write_24KiB_file_and_commit", full_files_through_library, files_write_file_and_commit},
    {"loop_write_1KiB_file_and_commit", full_files, loop_write_sector_file_and_commit},
    {"files_write_1KiB_file_and_commit", full_files_through_library,
     files_write_sector_file_and_commit},
    {"loop_read_24KiB_file", full_files, loop_read_file},
    {"files_read_24KiB_file", full_files_through_library, files_read_file},
    {"files_read_24KiB_file_new_array", full_files_through_library, files_read_file_new_array},
    {"files_commit_unchanged", full_files_through_library, files_commit_unchanged},
    {"stream_write_24KiB_file_and_commit", full_files_through_library,
     stream_write_file_and_commit},
    {"stream_read_24KiB_file", full_files_through_library, stream_read_file},
};

}  // namespace

const Workload* workloads(std::uint32_t* count)
{
    *count = sizeof all / sizeof all[0];
    return all;
}

}  // namespace bench
