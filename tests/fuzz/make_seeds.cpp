// Writes the fuzz target's seed corpus into the folder given: stores made by the library itself
// (a fresh format, a committed store with files) and each way a mount can fail.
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

Bytes xram_part()
{
    const unsigned char* xram = quorsim_xram();
    return Bytes(xram + header_offset, xram + header_offset + fuzz::xram_part);
}

void put(Bytes& seed, std::uint32_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        seed.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A few operations that go through writes, reads, a truncation and a commit.
void some_operations(Bytes& seed)
{
    seed.push_back(fuzz::write);
    put(seed, 3, 1);
    put(seed, 1024, 2);
    put(seed, 0, 4);
    seed.push_back(fuzz::commit);
    seed.push_back(fuzz::file_read);
    put(seed, 4, 1);
    put(seed, 600, 2);
    put(seed, 100, 4);
    seed.push_back(fuzz::truncate);
    put(seed, 0, 1);
    put(seed, 10, 4);
    seed.push_back(fuzz::read);
    put(seed, 1, 1);
    put(seed, 1024, 2);
    put(seed, 0, 4);
    seed.push_back(fuzz::mount);
}

void write_seed(const std::string& folder, const std::string& name, Bytes xram, bool own_id)
{
    xram.push_back(own_id ? 0 : 1);
    some_operations(xram);
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(xram.data()),
               static_cast<std::streamsize>(xram.size()));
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
    const Bytes formatted = xram_part();
    write_seed(folder, "formatted", formatted, true);

    const unsigned char data[1024] = {1, 2, 3};
    SramApp_UpdateSect(0, data, 1024, 0);
    SramApp_UpdateSect(0, data, 300, 1024);
    SramApp_UpdateSect(1, data, 1024, 0);
    SramApp_UpdateSect(0, data, 1024, 0);
    SramApp_Sync();
    SramApp_UpdateSect(2, data, 77, 0);
    SramApp_Sync();
    const Bytes with_files = xram_part();
    write_seed(folder, "with_files", with_files, true);
    write_seed(folder, "other_store_id", with_files, false);

    Bytes no_magic = with_files;
    no_magic[0] ^= 0xFF;
    write_seed(folder, "no_magic", no_magic, true);
    Bytes bank_word_two = with_files;
    bank_word_two[4] = 2;
    write_seed(folder, "bank_word_two", bank_word_two, true);

    SramDirectory directory = current(with_files);
    directory.file_size[0] += 1;
    write_seed(folder, "bad_checksum", with_current(with_files, directory, false), true);
    directory = current(with_files);
    directory.format_version = 3;
    write_seed(folder, "version_three", with_current(with_files, directory), true);
    directory = current(with_files);
    directory.sector_map[5] = directory.sector_map[6];
    write_seed(folder, "duplicated_sector", with_current(with_files, directory), true);
    directory = current(with_files);
    directory.file_size[9] = 0xFFFFF000;
    write_seed(folder, "oversized_file", with_current(with_files, directory), true);
    return 0;
}
