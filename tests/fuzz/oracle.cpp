#include "tests/fuzz/oracle.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/quorsim.h"
#include "sramapp/mount_rule.h"
#include "sramapp/sramapp.h"

namespace fuzz {
namespace {

using namespace sramapp;
using verify::Files;

const unsigned char* xram()
{
    return quorsim_xram();
}

std::uint32_t bank_word()
{
    return load_u32_le(xram() + bank_word_offset);
}

SramDirectory current_directory()
{
    SramDirectory directory;
    std::memcpy(&directory, xram() + directory_bank_offset(bank_word()), sizeof directory);
    return directory;
}

// What a mount of these XRAM bytes returns when every device call succeeds.
std::uint32_t mount_rule_says(std::uint32_t store_id)
{
    const MountVerdict header = judge_header(load_u32_le(xram() + magic_offset), bank_word());
    return header.accepted() ? judge_directory(current_directory(), store_id).result
                             : header.result;
}

// The directory that a mount returning 0 has loaded keeps every invariant of the format.
void require_valid_current_directory()
{
    require(load_u32_le(xram() + magic_offset) == magic && bank_word() < bank_count);
    const SramDirectory directory = current_directory();
    require(compute_checksum(directory) == directory.checksum);
    require(directory.format_version == format_version);
    require(sector_map_is_permutation(directory));
    require(total_sector_count(directory) <= slot_count);
}

// The files that the current directory gives, read from the XRAM bytes: the runs lie back to
// back from slot 0, and byte b of a file is in the physical sector of its run's slot b / 1024.
Files files_in_xram()
{
    const SramDirectory directory = current_directory();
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
            require(call.address >= static_cast<std::int32_t>(header_offset));
            require(static_cast<std::int64_t>(call.address) + call.length <=
                    static_cast<std::int64_t>(store_end));
        }
        require(!failed.empty());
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

void require(bool condition)
{
    if (!condition)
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
    require(SramApp_Init(0, 0, slot_count) == SRAMAPP_E_UNFORMATTED);
    quorsim_clear_log();
}

std::uint32_t xram_bank_word()
{
    return bank_word();
}

std::uint32_t xram_store_id()
{
    return current_directory().store_id;
}

void Oracle::init(bool format, std::uint32_t slot_limit)
{
    const std::uint32_t predicted = mount_rule_says(store_id_);
    const std::uint32_t answer = SramApp_Init(format ? 1 : 0, store_id_, slot_limit);
    const std::vector<bool> failed = accesses();
    if (slot_limit > slot_count) {
        require(answer == SRAMAPP_E_ARGUMENT && failed.empty());
        return;
    }
    if (format) {
        require(answer == (format_succeeds(failed) ? SRAMAPP_OK : SRAMAPP_E_DEVICE));
    } else {
        require(answer == (any_failed(failed) ? SRAMAPP_E_DEVICE : predicted));
    }
    if (answer != SRAMAPP_OK)
        return model_.init_failed(format);
    require_valid_current_directory();
    const Files found = files_in_xram();
    if (format)
        require(verify::difference(Files{}, found).empty());
    else if (model_.durable_known())
        require(verify::difference(model_.durable(), found).empty());
    model_.mounted(found, slot_limit);
}

void Oracle::write(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
{
    // No write stores more than a sector: the bytes past it are never read.
    std::vector<unsigned char> bytes(length + 1);
    data_.take(bytes.data(), length < sector_size ? length : sector_size);
    const std::uint32_t answer = SramApp_UpdateSect(index, bytes.data(), length, offset);
    std::string why;
    require(
        model_.write(index, bytes.data(), length, offset, answer, any_failed(accesses()), &why));
}

void Oracle::truncate(std::uint32_t index, std::uint32_t new_size)
{
    std::string why;
    require(model_.truncate(index, new_size, SramApp_Truncate(index, new_size), &why));
    require(accesses().empty());
}

void Oracle::commit()
{
    const std::uint32_t before = bank_word();
    const std::uint32_t answer = SramApp_Sync();
    const std::vector<bool> failed = accesses();
    // The directory, the bank word, and after a failing bank word a reading of it.
    const bool read_back = failed.size() < 2 || !failed[1] || (failed.size() > 2 && !failed[2]);
    std::string why;
    require(model_.commit(answer, {any_failed(failed), bank_word() != before, read_back}, &why));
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
    require(model_.read(span, index, offset, buffer_.data(), answer, any_failed(accesses()), &why));
}

void Oracle::file_read(std::int32_t number, std::uint32_t length, std::uint32_t offset)
{
    const verify::ReadSpan span = model_.file_read_span(number, length, offset);
    buffer_.assign(length + 1, 0);
    const std::uint32_t answer = SramApp_fileRead(number, buffer_.data(), length, offset);
    std::string why;
    require(model_.read(span, static_cast<std::uint32_t>(number) - 1, offset, buffer_.data(),
                        answer, any_failed(accesses()), &why));
}

void Oracle::size(std::uint32_t index)
{
    require(SramApp_Size(index) == model_.size(index));
    require(accesses().empty());
}

void Oracle::uninit()
{
    require(SramApp_Uninit() == SRAMAPP_OK);
    require(accesses().empty());
}

void Oracle::finish()
{
    quorsim_restore_power();
    quorsim_clear_faults();
    const bool known = model_.durable_known();
    init(false, model_.slot_limit());
    require(!known || model_.mounted());
}

}  // namespace fuzz
