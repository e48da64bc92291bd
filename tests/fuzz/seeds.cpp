// The made seeds: stores written by the library itself (a fresh format, a committed store with
// files), each way a mount can fail, and operations that fill the store, fail device calls and
// cut the power.
#include "tests/fuzz/seeds.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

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

struct Input {
    Bytes xram;
    std::uint8_t flags = 0;
    std::uint32_t store_id = 0;
    std::uint32_t slot_limit = slot_count;
    Ops ops = some_operations();
};

Bytes encode(const Input& input)
{
    Bytes bytes = input.xram;
    put(bytes, input.flags, 1);
    put(bytes, input.store_id, 4);
    put(bytes, input.slot_limit, 2);
    put(bytes, static_cast<std::uint32_t>(input.ops.bytes.size()), 2);
    bytes.insert(bytes.end(), input.ops.bytes.begin(), input.ops.bytes.end());
    const Bytes data = data_part();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

void require(bool ok, const char* call)
{
    if (!ok)
        throw std::runtime_error(std::string("the library refused ") + call +
                                 " on the simulator while making a fuzz seed");
}

Bytes xram_part()
{
    const unsigned char* xram = quorsim_xram();
    return Bytes(xram + header_offset, xram + header_offset + fuzz::xram_part);
}

// The header and banks of a fresh format with store id 11 and every slot, and, with files, after
// two commits of files whose data sectors the input does not hold: the fuzz target's data area
// is zero.
Bytes made_by_the_store(bool with_files)
{
    require(quorsim_use_image(nullptr, 0) == 0, "XRAM in memory");
    quorsim_reset();
    require(SramApp_Init(1, 11, 500) == SRAMAPP_OK, "a format");
    if (!with_files)
        return xram_part();
    const unsigned char data[1024] = {1, 2, 3};
    require(SramApp_UpdateSect(0, data, 1024, 0) == SRAMAPP_OK &&
                SramApp_UpdateSect(0, data, 300, 1024) == SRAMAPP_OK &&
                SramApp_UpdateSect(1, data, 1024, 0) == SRAMAPP_OK &&
                SramApp_UpdateSect(0, data, 1024, 0) == SRAMAPP_OK && SramApp_Sync() == SRAMAPP_OK,
            "the first commit's writes");
    require(SramApp_UpdateSect(2, data, 77, 0) == SRAMAPP_OK && SramApp_Sync() == SRAMAPP_OK,
            "the second commit's write");
    return xram_part();
}

Bytes with_files()
{
    return made_by_the_store(true);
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

// A mount over `xram`. The store id, which the input takes only with given_store_id, is 7 here.
Input mounted_over(Bytes xram)
{
    Input input;
    input.xram = std::move(xram);
    input.store_id = fuzz::fallback_store_id;
    return input;
}

// A mount over the store with files whose current directory `edit` changes; the checksum is
// made to match unless told otherwise.
Bytes current_edited(void (*edit)(SramDirectory&), bool fix_checksum = true)
{
    const Bytes xram = with_files();
    SramDirectory directory = current(xram);
    edit(directory);
    return encode(mounted_over(with_current(xram, directory, fix_checksum)));
}

Input bank_word_two()
{
    Input input = mounted_over(with_files());
    input.xram[4] = 2;
    return input;
}

// Operations on the store with files.
Input operations(const Ops& ops)
{
    Input input;
    input.xram = with_files();
    input.ops = ops;
    return input;
}

}  // namespace

namespace fuzz {

const std::vector<MadeSeed>& made_seeds()
{
    static const std::vector<MadeSeed> seeds = {
        {"formatted",
         [] {
             Input input;
             input.xram = made_by_the_store(false);
             return encode(input);
         }},
        {"with_files",
         [] {
             Input input;
             input.xram = with_files();
             return encode(input);
         }},
        {"other_store_id",
         [] {
             Input input;
             input.xram = with_files();
             input.flags = fuzz::given_store_id;
             input.store_id = fuzz::fallback_store_id;
             return encode(input);
         }},
        {"no_magic",
         [] {
             Input input = mounted_over(with_files());
             input.xram[0] ^= 0xFF;
             return encode(input);
         }},
        {"bank_word_two", [] { return encode(bank_word_two()); }},
        // Every operation on a store whose mount was refused.
        {"calls_after_bank_word_two",
         [] {
             Input input = bank_word_two();
             input.ops = Ops{};
             input.ops.file_read(0, 0, 0x04040200).file_read(2, 100, 65536).read(0, 0, 3);
             input.ops.write(0, 0, 6).truncate(1, 0).commit().size(0);
             return encode(input);
         }},
        {"bad_checksum",
         [] { return current_edited([](SramDirectory& d) { d.file_size[0] += 1; }, false); }},
        {"version_three",
         [] { return current_edited([](SramDirectory& d) { d.format_version = 3; }); }},
        {"duplicated_sector",
         [] {
             return current_edited([](SramDirectory& d) { d.sector_map[5] = d.sector_map[6]; });
         }},
        // A map entry of 500 or more, under a checksum that matches: past the data area.
        {"map_entry_past_the_data_area",
         [] { return current_edited([](SramDirectory& d) { d.sector_map[499] = slot_count; }); }},
        {"oversized_file",
         [] { return current_edited([](SramDirectory& d) { d.file_size[9] = 0xFFFFF000; }); }},
        // A format with slot limit 3 at the start, and writes until the store is full.
        {"fills_the_store",
         [] {
             Input full;
             full.xram = Bytes(fuzz::xram_part, 0);
             full.flags = fuzz::format_first | fuzz::given_store_id;
             full.store_id = 11;
             full.slot_limit = 3;
             full.ops = Ops{};
             full.ops.write(0, 1024, 0).write(0, 1024, 1024).write(1, 10, 0).write(2, 5, 0);
             full.ops.commit().write(0, 1024, 0).commit().format(501).mount(0).write(0, 4, 0);
             full.ops.commit();
             return encode(full);
         }},
        // Device faults: a write that fails, a bank word write that stores and fails, a failing
        // close after the bank word, a directory read that fails at a remount, a busy opening.
        {"device_faults",
         [] {
             Ops ops;
             ops.fail(QUORSIM_WRITE, 1, 1, false).write(4, 100, 0).commit();
             ops.write(4, 100, 0).fail(QUORSIM_WRITE, 2, 1, true).commit();
             ops.write(5, 200, 0).fail(QUORSIM_CLOSE, 2, 2, false).commit();
             ops.fail(QUORSIM_OPEN, 1, 0, false).file_read(1, 10, 0);
             ops.fail(QUORSIM_READ, 2, 3, false).mount(500).mount(500);
             ops.fail(QUORSIM_OPEN, 1, 4, false).write(4, 10, 0).commit();
             return encode(operations(ops));
         }},
        // A truncation, a write into a new sector, then a failing write and the rollback: the
        // truncated file must read as committed, so its sectors must not have been reused.
        {"truncation_then_rollback",
         [] {
             Ops ops;
             ops.truncate(0, 0).write(3, 10, 0).fail(QUORSIM_WRITE, 1, 1, false).write(4, 10, 0);
             ops.commit();
             return encode(operations(ops));
         }},
        // The power fails inside a commit's directory write, and inside its bank word; each time
        // the power comes back and the store mounts.
        {"power_cuts",
         [] {
             Ops ops;
             ops.write(6, 1000, 0).power_cut(1500).commit().power_on().mount(500);
             ops.write(6, 1000, 0).power_cut(1077).commit().power_on().mount(500);
             ops.write(7, 1, 0).power_cut(0).write(7, 1, 0).commit();
             return encode(operations(ops));
         }},
        // File 0 holds two sectors: its first is an inner sector, which a write replaces whole
        // into a free slot. Dropped by a remount and by a power cut before the commit, the
        // rewrite must leave the committed bytes as they were; committed, it must read back.
        {"inner_sector_rewrite",
         [] {
             Ops ops;
             ops.write(0, 1024, 0).read(0, 1024, 0).file_read(1, 1324, 0).mount(500);
             ops.write(0, 1024, 0).power_cut(0).commit().power_on().mount(500);
             ops.write(0, 1024, 0).commit().file_read(1, 1324, 0);
             return encode(operations(ops));
         }},
        // Sizes and offsets that the rules refuse: a last or appended sector of more than 1024
        // bytes, an inner sector of fewer; reads of a sector that are unaligned, longer than a
        // sector, or past the file's end. Then the same reads that the rules take.
        {"refused_lengths_and_offsets",
         [] {
             Ops ops;
             ops.write(0, 1025, 1024).write(2, 2000, 0).write(3, 1500, 0).write(0, 1000, 0);
             ops.read(0, 100, 10).read(0, 1025, 0).read(0, 10, 2048).read(2, 10, 1024);
             ops.read(0, 300, 1024).read(2, 77, 0).size(0).commit().file_read(1, 1324, 0);
             return encode(operations(ops));
         }},
    };
    return seeds;
}

}  // namespace fuzz
