// libFuzzer target: mounts whatever header and banks the input holds, over the simulated XRAM,
// then runs the input's operations. For any input: no crash, no sanitizer report, no device
// access outside the store's region; a mount that returns 0 has loaded a directory that keeps
// every invariant of the format; and after a commit the store mounts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace sramapp;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool done() const { return at_ >= size_; }
    std::uint32_t take(std::size_t bytes)
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i, ++at_)
            value |= std::uint32_t{at_ < size_ ? data_[at_] : std::uint8_t{0}} << (8 * i);
        return value;
    }
    const std::uint8_t* rest() const { return data_ + (at_ < size_ ? at_ : size_); }
    std::size_t rest_size() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The directory that a mount returning 0 has loaded keeps every invariant of the format.
void require_valid_current_directory()
{
    const unsigned char* xram = quorsim_xram();
    const std::uint32_t bank = load_u32_le(xram + bank_word_offset);
    require(load_u32_le(xram + magic_offset) == magic && bank < bank_count);
    SramDirectory directory;
    std::memcpy(&directory, xram + directory_bank_offset(bank), sizeof directory);
    require(compute_checksum(directory) == directory.checksum);
    require(directory.format_version == format_version);
    require(sector_map_is_permutation(directory));
    require(total_sector_count(directory) <= slot_count);
}

// No device call reached outside the store's region.
void require_calls_within_the_store()
{
    for (std::uint32_t i = 0; i < quorsim_call_count(); ++i) {
        QuorSimCall call{};
        quorsim_call(i, &call);
        if (call.entry != QUORSIM_READ && call.entry != QUORSIM_WRITE)
            continue;
        require(call.address >= static_cast<std::int32_t>(header_offset));
        require(static_cast<std::int64_t>(call.address) + call.length <=
                static_cast<std::int64_t>(store_end));
    }
    quorsim_clear_log();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool prepared = false;
    if (!prepared) {
        quorsim_reset();
        prepared = true;
    }
    unsigned char* xram = quorsim_xram();
    std::memset(xram + header_offset, 0, store_end - header_offset);
    quorsim_clear_log();

    Reader input(data, size);
    for (std::uint32_t i = 0; i < fuzz::xram_part; ++i)
        xram[header_offset + i] = static_cast<unsigned char>(input.take(1));
    const std::uint32_t bank = load_u32_le(xram + bank_word_offset);
    std::uint32_t store_id = fuzz::other_store_id;
    if (input.take(1) % 2 == 0 && bank < bank_count)
        store_id =
            load_u32_le(xram + directory_bank_offset(bank) + offsetof(SramDirectory, store_id));

    bool mounted = SramApp_Init(0, store_id, slot_count) == SRAMAPP_OK;
    if (mounted)
        require_valid_current_directory();
    std::vector<unsigned char> buffer(8192);
    bool committed = false;
    for (int steps = 0; !input.done() && steps < 64; ++steps) {
        switch (input.take(1) % fuzz::kind_count) {
        case fuzz::write: {
            const std::uint32_t index = input.take(1);
            const std::uint32_t length = input.take(2);
            const std::uint32_t offset = input.take(4);
            std::vector<unsigned char> bytes(length + 1);
            const std::size_t available = std::min<std::size_t>(length, input.rest_size());
            if (available > 0)
                std::memcpy(bytes.data(), input.rest(), available);
            SramApp_UpdateSect(index, bytes.data(), length, offset);
            break;
        }
        case fuzz::truncate: {
            const std::uint32_t index = input.take(1);
            SramApp_Truncate(index, input.take(4));
            break;
        }
        case fuzz::commit:
            committed = SramApp_Sync() == SRAMAPP_OK || committed;
            break;
        case fuzz::read: {
            const std::uint32_t index = input.take(1);
            const std::uint32_t length = input.take(2) % 2048;
            SramApp_Read(index, buffer.data(), length, input.take(4));
            break;
        }
        case fuzz::file_read: {
            const auto number = static_cast<std::int8_t>(input.take(1));
            const std::uint32_t length = input.take(2) % 8192;
            SramApp_fileRead(number, buffer.data(), length, input.take(4));
            break;
        }
        case fuzz::size:
            SramApp_Size(input.take(1));
            break;
        case fuzz::mount:
            mounted = SramApp_Init(0, store_id, slot_count) == SRAMAPP_OK;
            if (mounted)
                require_valid_current_directory();
            break;
        }
        require_calls_within_the_store();
    }
    // A store that took a commit mounts again: every directory it writes is valid.
    if (mounted && committed && SramApp_Sync() == SRAMAPP_OK) {
        require(SramApp_Init(0, store_id, slot_count) == SRAMAPP_OK);
        require_valid_current_directory();
    }
    require_calls_within_the_store();
    return 0;
}
