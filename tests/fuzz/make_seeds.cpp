// Writes the fuzz target's seed corpus into the folder given: stores made by the library itself
// (a fresh format, a committed store with files), each way a mount can fail, and operations
// that fill the store, fail device calls and cut the power.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace sramapp;
using Bytes = std::vector<unsigned char>;

void put(Bytes& bytes, std::uint32_t value, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Operations in the input's encoding.
struct Ops {
    Bytes bytes;
    Ops& write(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
    {
        return kind(fuzz::write).arg(index, 1).arg(length, 2).arg(offset, 4);
    }
    Ops& truncate(std::uint32_t index, std::uint32_t size)
    {
        return kind(fuzz::truncate).arg(index, 1).arg(size, 4);
    }
    Ops& commit() { return kind(fuzz::commit); }
    Ops& read(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
    {
        return kind(fuzz::read).arg(index, 1).arg(length, 2).arg(offset, 4);
    }
    Ops& file_read(std::uint32_t number, std::uint32_t length, std::uint32_t offset)
    {
        return kind(fuzz::file_read).arg(number, 1).arg(length, 2).arg(offset, 4);
    }
    Ops& size(std::uint32_t index) { return kind(fuzz::size).arg(index, 1); }
    Ops& mount(std::uint32_t slot_limit) { return kind(fuzz::mount).arg(slot_limit, 2); }
    Ops& format(std::uint32_t slot_limit) { return kind(fuzz::format).arg(slot_limit, 2); }
    Ops& uninit() { return kind(fuzz::uninit); }
    // entry: QuorSimEntry; nth counts from 1; result: an index into fuzz::fault_results.
    Ops& fail(std::uint32_t entry, std::uint32_t nth, std::uint32_t result, bool store)
    {
        return kind(fuzz::fail)
            .arg(entry, 1)
            .arg(nth - 1, 1)
            .arg(result + (store ? fuzz::fault_result_count : 0), 1);
    }
    Ops& power_cut(std::uint32_t budget) { return kind(fuzz::power_cut).arg(budget, 2); }
    Ops& power_on() { return kind(fuzz::power_on); }

private:
    Ops& kind(fuzz::Kind k) { return arg(k, 1); }
    Ops& arg(std::uint32_t value, std::size_t count)
    {
        put(bytes, value, count);
        return *this;
    }
};

// A few operations that go through writes, reads, a truncation, a commit and a mount.
Ops some_operations()
{
    Ops ops;
    ops.write(3, 1024, 0)
        .commit()
        .file_read(4, 600, 100)
        .truncate(0, 10)
        .read(1, 1024, 0)
        .size(2)
        .uninit()
        .mount(500);
    return ops;
}

Bytes data_part()
{
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    return data;
}

struct Seed {
    Bytes xram;
    std::uint8_t flags = 0;
    std::uint32_t store_id = 0;
    std::uint32_t slot_limit = slot_count;
    Ops ops = some_operations();
};

void write_seed(const std::string& folder, const std::string& name, const Seed& seed)
{
    Bytes bytes = seed.xram;
    put(bytes, seed.flags, 1);
    put(bytes, seed.store_id, 4);
    put(bytes, seed.slot_limit, 2);
    put(bytes, static_cast<std::uint32_t>(seed.ops.bytes.size()), 2);
    bytes.insert(bytes.end(), seed.ops.bytes.begin(), seed.ops.bytes.end());
    const Bytes data = data_part();
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes xram_part()
{
    const unsigned char* xram = quorsim_xram();
    return Bytes(xram + header_offset, xram + header_offset + fuzz::xram_part);
}

SramDirectory current(const Bytes& xram)
{
    const std::uint32_t bank = load_u32_le(xram.data() + (bank_word_offset - header_offset));
    SramDirectory directory;
    std::memcpy(&directory, xram.data() + (directory_bank_offset(bank) - header_offset),
                sizeof directory);
    return directory;
}

Bytes with_current(Bytes xram, SramDirectory directory, bool fix_checksum = true)
{
    if (fix_checksum)
        directory.checksum = compute_checksum(directory);
    const std::uint32_t bank = load_u32_le(xram.data() + (bank_word_offset - header_offset));
    std::memcpy(xram.data() + (directory_bank_offset(bank) - header_offset), &directory,
                sizeof directory);
    return xram;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    quorsim_reset();
    if (SramApp_Init(1, 11, 500) != SRAMAPP_OK)
        return 1;
    Seed seed;
    seed.xram = xram_part();
    write_seed(folder, "formatted", seed);

    // Files whose data sectors the input does not hold: the fuzz target's data area is zero.
    const unsigned char data[1024] = {1, 2, 3};
    SramApp_UpdateSect(0, data, 1024, 0);
    SramApp_UpdateSect(0, data, 300, 1024);
    SramApp_UpdateSect(1, data, 1024, 0);
    SramApp_UpdateSect(0, data, 1024, 0);
    SramApp_Sync();
    SramApp_UpdateSect(2, data, 77, 0);
    SramApp_Sync();
    const Bytes with_files = xram_part();
    seed.xram = with_files;
    write_seed(folder, "with_files", seed);
    seed.flags = fuzz::given_store_id;
    seed.store_id = fuzz::fallback_store_id;
    write_seed(folder, "other_store_id", seed);
    seed.flags = 0;

    seed.xram[0] ^= 0xFF;
    write_seed(folder, "no_magic", seed);
    seed.xram = with_files;
    seed.xram[4] = 2;
    write_seed(folder, "bank_word_two", seed);
    // Every operation on a store whose mount was refused.
    Ops refused;
    refused.file_read(0, 0, 0x04040200).file_read(2, 100, 65536).read(0, 0, 3).write(0, 0, 6);
    refused.truncate(1, 0).commit().size(0);
    Seed unmounted = seed;
    unmounted.ops = refused;
    write_seed(folder, "calls_after_bank_word_two", unmounted);

    SramDirectory directory = current(with_files);
    directory.file_size[0] += 1;
    seed.xram = with_current(with_files, directory, false);
    write_seed(folder, "bad_checksum", seed);
    directory = current(with_files);
    directory.format_version = 3;
    seed.xram = with_current(with_files, directory);
    write_seed(folder, "version_three", seed);
    directory = current(with_files);
    directory.sector_map[5] = directory.sector_map[6];
    seed.xram = with_current(with_files, directory);
    write_seed(folder, "duplicated_sector", seed);
    // A map entry of 500 or more, under a checksum that matches: past the data area.
    directory = current(with_files);
    directory.sector_map[499] = slot_count;
    seed.xram = with_current(with_files, directory);
    write_seed(folder, "map_entry_past_the_data_area", seed);
    directory = current(with_files);
    directory.file_size[9] = 0xFFFFF000;
    seed.xram = with_current(with_files, directory);
    write_seed(folder, "oversized_file", seed);

    // A format with slot limit 3 at the start, and writes until the store is full.
    Seed full;
    full.xram = Bytes(fuzz::xram_part, 0);
    full.flags = fuzz::format_first | fuzz::given_store_id;
    full.store_id = 11;
    full.slot_limit = 3;
    full.ops = Ops{};
    full.ops.write(0, 1024, 0).write(0, 1024, 1024).write(1, 10, 0).write(2, 5, 0).commit();
    full.ops.write(0, 1024, 0).commit().format(501).mount(0).write(0, 4, 0).commit();
    write_seed(folder, "fills_the_store", full);

    // Device faults: a write that fails, a bank word write that stores and fails, a failing
    // close after the bank word, a directory read that fails at a remount, a busy opening.
    Seed faults;
    faults.xram = with_files;
    faults.ops.bytes.clear();
    faults.ops.fail(QUORSIM_WRITE, 1, 1, false).write(4, 100, 0).commit();
    faults.ops.write(4, 100, 0).fail(QUORSIM_WRITE, 2, 1, true).commit();
    faults.ops.write(5, 200, 0).fail(QUORSIM_CLOSE, 2, 2, false).commit();
    faults.ops.fail(QUORSIM_OPEN, 1, 0, false).file_read(1, 10, 0);
    faults.ops.fail(QUORSIM_READ, 2, 3, false).mount(500).mount(500);
    faults.ops.fail(QUORSIM_OPEN, 1, 4, false).write(4, 10, 0).commit();
    write_seed(folder, "device_faults", faults);

    // A truncation, a write into a new sector, then a failing write and the rollback: the
    // truncated file must read as committed, so its sectors must not have been reused.
    Seed rollback;
    rollback.xram = with_files;
    rollback.ops.bytes.clear();
    rollback.ops.truncate(0, 0).write(3, 10, 0).fail(QUORSIM_WRITE, 1, 1, false).write(4, 10, 0);
    rollback.ops.commit();
    write_seed(folder, "truncation_then_rollback", rollback);

    // The power fails inside a commit's directory write, and inside its bank word; each time
    // the power comes back and the store mounts.
    Seed cut;
    cut.xram = with_files;
    cut.ops.bytes.clear();
    cut.ops.write(6, 1000, 0).power_cut(1500).commit().power_on().mount(500);
    cut.ops.write(6, 1000, 0).power_cut(1077).commit().power_on().mount(500);
    cut.ops.write(7, 1, 0).power_cut(0).write(7, 1, 0).commit();
    write_seed(folder, "power_cuts", cut);

    // File 0 holds two sectors: its first is an inner sector, which a write replaces whole into
    // a free slot. Dropped by a remount and by a power cut before the commit, the rewrite must
    // leave the committed bytes as they were; committed, it must read back.
    Seed inner;
    inner.xram = with_files;
    inner.ops.bytes.clear();
    inner.ops.write(0, 1024, 0).read(0, 1024, 0).file_read(1, 1324, 0).mount(500);
    inner.ops.write(0, 1024, 0).power_cut(0).commit().power_on().mount(500);
    inner.ops.write(0, 1024, 0).commit().file_read(1, 1324, 0);
    write_seed(folder, "inner_sector_rewrite", inner);

    // Sizes and offsets that the rules refuse: a last or appended sector of more than 1024 bytes,
    // an inner sector of fewer; reads of a sector that are unaligned, longer than a sector, or
    // past the file's end. Then the same reads that the rules take.
    Seed refusals;
    refusals.xram = with_files;
    refusals.ops.bytes.clear();
    refusals.ops.write(0, 1025, 1024).write(2, 2000, 0).write(3, 1500, 0).write(0, 1000, 0);
    refusals.ops.read(0, 100, 10).read(0, 1025, 0).read(0, 10, 2048).read(2, 10, 1024);
    refusals.ops.read(0, 300, 1024).read(2, 77, 0).size(0).commit().file_read(1, 1324, 0);
    write_seed(folder, "refused_lengths_and_offsets", refusals);
    return 0;
}
