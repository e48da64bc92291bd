#include "tests/fuzz/oracle.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"
#include "sramapp/stored_store.h"

namespace fuzz {
namespace {

using namespace sramapp;
using verify::Files;

// The store that the simulated XRAM holds now, read by the model that the tools use.
StoredStore stored()
{
    return StoredStore::over_xram(quorsim_xram() + header_offset);
}

const unsigned char* xram()
{
    return quorsim_xram();
}

std::uint32_t bank_word()
{
    return StoredHeader::from_bytes(quorsim_xram() + header_offset).bank_word;
}

// What a mount of these XRAM bytes returns when every device call succeeds: the tools' model
// judges them, and each mount's answer must be the same.
std::uint32_t mount_rule_says(std::uint32_t store_id)
{
    return stored().verdict(store_id).result;
}

// The directory that a mount returning 0 has loaded keeps every invariant of the format, each
// checked here on its own.
void require_valid_current_directory()
{
    const StoredStore now = stored();
    FUZZ_REQUIRE(now.header().has_magic() && now.header().bank_word_valid());
    FUZZ_REQUIRE(now.has_current());
    FUZZ_REQUIRE(now.checksum_valid());
    FUZZ_REQUIRE(now.current().format_version == format_version);
    FUZZ_REQUIRE(now.sector_map_problems().none());
    FUZZ_REQUIRE(now.sizes_fit());
}

// The files that the current directory gives, read from the XRAM bytes: the runs lie back to
// back from slot 0, and byte b of a file is in the physical sector of its run's slot b / 1024.
Files files_in_xram()
{
    const StoredStore now = stored();
    const SramDirectory& directory = now.current();
    Files files;
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        verify::File& file = files[i];
        file.resize(directory.file_size[i]);
        for (std::uint32_t b = 0; b < file.size(); ++b) {
            const std::uint32_t p = directory.sector_map[slot + b / sector_size];
            file[b] = xram()[physical_sector_offset(p) + b % sector_size];
        }
        slot += sector_count(directory.file_size[i]);
    }
    return files;
}

// The device accesses (open, transfer, close) since the log was last cleared: whether each
// failed. An opening answered busy and tried again counts by its last answer. No call reached
// outside the store's region.
std::vector<bool> accesses()
{
    std::vector<bool> failed;
    bool retrying = false;  // the last call was an opening answered busy, which is tried again
    for (std::uint32_t i = 0; i < quorsim_call_count(); ++i) {
        QuorSimCall call{};
        quorsim_call(i, &call);
        if (call.entry == QUORSIM_OPEN && !retrying)
            failed.push_back(false);
        if (call.entry == QUORSIM_OPEN && retrying)
            failed.back() = false;
        retrying = call.entry == QUORSIM_OPEN && call.result == QUORSIM_BUSY;
        if (call.entry == QUORSIM_READ || call.entry == QUORSIM_WRITE) {
            FUZZ_REQUIRE(call.address >= static_cast<std::int32_t>(header_offset));
            FUZZ_REQUIRE(static_cast<std::int64_t>(call.address) + call.length <=
                         static_cast<std::int64_t>(store_end));
        }
        FUZZ_REQUIRE(!failed.empty());
        if (call.result != 0)
            failed.back() = true;
    }
    quorsim_clear_log();
    return failed;
}

bool any_failed(const std::vector<bool>& failed)
{
    for (bool f : failed) {
        if (f)
            return true;
    }
    return false;
}

// A format's accesses: the directory into bank 0 and the bank word 0, which stand when each
// succeeds or when a failing bank word is read back as 0; then the magic and the gap.
bool format_succeeds(const std::vector<bool>& failed)
{
    if (failed.size() < 2 || failed[0])
        return false;
    std::size_t next = 2;
    if (failed[1]) {
        if (failed.size() < 3 || failed[2] || bank_word() != 0)
            return false;
        next = 3;
    }
    return failed.size() == next + 2 && !failed[next] && !failed[next + 1];
}

}  // namespace

namespace {

// Where in the input the target is: the operation that it runs, and where that operation's byte
// lies in the input.
struct Place {
    int operation = -1;  // -1: before or after the operations, as `kind` says
    const char* kind = "the first SramApp_Init";
    std::size_t byte = 0;
};
Place place;

}  // namespace

void at_operation(int operation, const char* kind, std::size_t byte)
{
    place = {operation, kind, byte};
}

void require(bool condition, const char* check, const char* file, int line, const std::string& why)
{
    if (condition)
        return;
    if (place.operation < 0)
        std::fprintf(stderr, "oracle: check failed at %s: %s (%s:%d)\n", place.kind, check, file,
                     line);
    else
        std::fprintf(stderr,
                     "oracle: check failed in operation %d (%s, input byte %zu): %s (%s:%d)\n",
                     place.operation, place.kind, place.byte, check, file, line);
    if (!why.empty())
        std::fprintf(stderr, "oracle: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

void DataBytes::take(unsigned char* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, ++at_) {
        if (at_ >= size_)
            at_ = 0;
        out[i] = size_ > 0 ? data_[at_] : 0;
    }
}

void start_unmounted()
{
    quorsim_reset();
    quorsim_set_logging(1);
    FUZZ_REQUIRE(SramApp_Init(0, 0, slot_count) == SRAMAPP_E_UNFORMATTED);
    quorsim_clear_log();
}

std::uint32_t xram_bank_word()
{
    return bank_word();
}

std::uint32_t xram_store_id()
{
    // Input decoding, not a judgement: the bank word alone picks the bank, with the magic or not.
    return load_u32_le(xram() + directory_bank_offset(bank_word()) +
                       offsetof(SramDirectory, store_id));
}

void Oracle::init(bool format, std::uint32_t slot_limit)
{
    const std::uint32_t predicted = mount_rule_says(store_id_);
    const std::uint32_t answer = SramApp_Init(format ? 1 : 0, store_id_, slot_limit);
    const std::vector<bool> failed = accesses();
    if (slot_limit > slot_count) {
        FUZZ_REQUIRE(answer == SRAMAPP_E_ARGUMENT && failed.empty());
        return;
    }
    if (format) {
        FUZZ_REQUIRE(answer == (format_succeeds(failed) ? SRAMAPP_OK : SRAMAPP_E_DEVICE));
    } else {
        FUZZ_REQUIRE(answer == (any_failed(failed) ? SRAMAPP_E_DEVICE : predicted));
    }
    if (answer != SRAMAPP_OK)
        return model_.init_failed(format);
    require_valid_current_directory();
    const Files found = files_in_xram();
    if (format) {
        const std::string difference = verify::difference(Files{}, found);
        FUZZ_REQUIRE_SAYING(difference.empty(), difference);
    } else if (model_.durable_known()) {
        const std::string difference = verify::difference(model_.durable(), found);
        FUZZ_REQUIRE_SAYING(difference.empty(), difference);
    }
    model_.mounted(found, slot_limit);
}

void Oracle::write(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
{
    // No write stores more than a sector: the bytes past it are never read.
    std::vector<unsigned char> bytes(length + 1);
    data_.take(bytes.data(), length < sector_size ? length : sector_size);
    const std::uint32_t answer = SramApp_UpdateSect(index, bytes.data(), length, offset);
    std::string why;
    FUZZ_REQUIRE_SAYING(
        model_.write(index, bytes.data(), length, offset, answer, any_failed(accesses()), &why),
        why);
}

void Oracle::truncate(std::uint32_t index, std::uint32_t new_size)
{
    std::string why;
    FUZZ_REQUIRE_SAYING(model_.truncate(index, new_size, SramApp_Truncate(index, new_size), &why),
                        why);
    FUZZ_REQUIRE(accesses().empty());
}

void Oracle::commit()
{
    const std::uint32_t before = bank_word();
    const std::uint32_t answer = SramApp_Sync();
    const std::vector<bool> failed = accesses();
    // The directory, the bank word, and after a failing bank word a reading of it.
    const bool read_back = failed.size() < 2 || !failed[1] || (failed.size() > 2 && !failed[2]);
    std::string why;
    FUZZ_REQUIRE_SAYING(
        model_.commit(answer, {any_failed(failed), bank_word() != before, read_back}, &why), why);
    if (answer == SRAMAPP_OK) {
        init(false, model_.slot_limit());
        for (std::uint32_t i = 0; i < file_count; ++i)
            file_read(static_cast<std::int32_t>(i + 1), model_.size(i), 0);
    }
}

void Oracle::read(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
{
    const verify::ReadSpan span = model_.read_span(index, length, offset);
    buffer_.assign(length + 1, 0);
    const std::uint32_t answer = SramApp_Read(index, buffer_.data(), length, offset);
    std::string why;
    FUZZ_REQUIRE_SAYING(
        model_.read(span, index, offset, buffer_.data(), answer, any_failed(accesses()), &why),
        why);
}

void Oracle::file_read(std::int32_t number, std::uint32_t length, std::uint32_t offset)
{
    const verify::ReadSpan span = model_.file_read_span(number, length, offset);
    buffer_.assign(length + 1, 0);
    const std::uint32_t answer = SramApp_fileRead(number, buffer_.data(), length, offset);
    std::string why;
    FUZZ_REQUIRE_SAYING(model_.read(span, static_cast<std::uint32_t>(number) - 1, offset,
                                    buffer_.data(), answer, any_failed(accesses()), &why),
                        why);
}

void Oracle::size(std::uint32_t index)
{
    FUZZ_REQUIRE(SramApp_Size(index) == model_.size(index));
    FUZZ_REQUIRE(accesses().empty());
}

void Oracle::uninit()
{
    FUZZ_REQUIRE(SramApp_Uninit() == SRAMAPP_OK);
    FUZZ_REQUIRE(accesses().empty());
}

void Oracle::finish()
{
    quorsim_restore_power();
    quorsim_clear_faults();
    const bool known = model_.durable_known();
    init(false, model_.slot_limit());
    FUZZ_REQUIRE(!known || model_.mounted());
}

}  // namespace fuzz
