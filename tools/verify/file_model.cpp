/*
 * Predicts the store's answers and tracks the contents that must result. A write or truncation
 * changes the pending files, and a commit makes them the committed and durable ones or rolls them
 * back. The expected answer is worked out from the state before the operation, compared with the
 * store's, and only a matching write or truncation changes the model. Two flags steer later
 * answers: a failed write lasts until the next commit or mount, an unknown outcome until the next
 * mount.
 */
#include "tools/verify/file_model.h"

#include <algorithm>

#include "sramapp/sramapp.h"

namespace verify {
namespace {

using sramapp::file_count;
using sramapp::sector_count;
using sramapp::sector_size;

// The reason is written only on a mismatch; otherwise *why keeps its old text.
bool expect(std::uint32_t answer, std::uint32_t expected, const std::string& what, std::string* why)
{
    if (answer == expected)
        return true;
    *why = what + " returned " + std::to_string(answer) + ", not " + std::to_string(expected);
    return false;
}

}  // namespace

std::uint32_t sectors_used(const Files& files)
{
    std::uint32_t total = 0;
    for (const File& file : files)
        total += sectors_of(file);
    return total;
}

std::string difference(const Files& expected, const Files& found)
{
    for (std::uint32_t i = 0; i < file_count; ++i) {
        const File& want = expected[i];
        const File& have = found[i];
        const std::string name = "file " + std::to_string(i);
        // Sizes are compared first, so the byte loop below can index both files.
        if (want.size() != have.size())
            return name + " has size " + std::to_string(have.size()) + ", not " +
                   std::to_string(want.size());
        for (std::size_t b = 0; b < want.size(); ++b) {
            if (want[b] != unknown_byte && have[b] != unknown_byte && want[b] != have[b])
                return name + " differs at byte " + std::to_string(b);
        }
    }
    return "";
}

void FileModel::mounted(const Files& files, std::uint32_t slot_limit)
{
    mounted_ = true;
    durable_known_ = true;
    unknown_ = false;
    slot_limit_ = slot_limit;
    // committed_ must be set before the rollback, which copies it into pending_ and counts its
    // sectors.
    committed_ = durable_ = files;
    roll_back();
}

// A failed mount leaves the durable files known; only a failed format makes them unknown.
void FileModel::init_failed(bool was_format)
{
    mounted_ = false;
    if (was_format)
        durable_known_ = false;
}

void FileModel::roll_back()
{
    pending_ = committed_;
    failed_ = false;
    // Recounting gives back the slots of superseded sectors: 10 committed sectors and 3 overwrites
    // make 13, and a commit brings the count back to 10.
    slots_taken_ = sectors_used(committed_);
}

std::uint32_t FileModel::write_answer(std::uint32_t index, std::uint32_t length,
                                      std::uint32_t offset) const
{
    if (!mounted_ || index >= file_count)
        return SRAMAPP_E_ARGUMENT;
    // k names the file's sector; n is its sector count: an inner sector takes 1024 bytes, the
    // last one or the one appended after it 1 to 1024.
    const std::uint32_t k = offset / sector_size;
    // A file of 1500 bytes has n = 2: offset 0 is inner and needs 1024 bytes, 1024 is the last
    // sector, 2048 appends, and 3072 is refused.
    const std::uint32_t n = sectors_of(pending_[index]);
    const bool inner = k + 1 < n;
    if (k > n || (inner ? length != sector_size : length > sector_size) || length == 0 ||
        offset % sector_size != 0)
        return SRAMAPP_E_ARGUMENT;
    if (unknown_)
        return SRAMAPP_E_DEVICE;
    // After a failed write, further valid writes answer OK without taking effect, and this goes
    // before the test for a full store.
    if (failed_)
        return SRAMAPP_OK;
    // An overwrite needs a free slot too, so it is refused as well once the limit is reached.
    if (slots_taken_ >= slot_limit_)
        return SRAMAPP_E_FULL;
    return SRAMAPP_OK;
}

bool FileModel::write_reaches_device(std::uint32_t index, std::uint32_t length,
                                     std::uint32_t offset) const
{
    // The flag is tested apart from the answer, because a write after a failed one also answers
    // OK.
    return !failed_ && !unknown_ && write_answer(index, length, offset) == SRAMAPP_OK;
}

bool FileModel::write(std::uint32_t index, const unsigned char* data, std::uint32_t length,
                      std::uint32_t offset, std::uint32_t answer, bool device_failed,
                      std::string* why)
{
    // Worked out before failed_, pending_ and slots_taken_ change below, since it depends on all
    // three.
    const bool reaches = write_reaches_device(index, length, offset);
    const bool failing = reaches && device_failed;
    const std::uint32_t expected =
        failing ? std::uint32_t{SRAMAPP_E_DEVICE} : write_answer(index, length, offset);
    if (!expect(answer, expected,
                "write of " + std::to_string(length) + " bytes to file " + std::to_string(index) +
                    " at " + std::to_string(offset),
                why))
        return false;
    if (answer == SRAMAPP_E_FULL || failing) {
        failed_ = true;
    } else if (reaches) {
        File& file = pending_[index];
        if (offset / sector_size + 1 < sectors_of(file)) {
            std::copy_n(data, sector_size, file.data() + offset);
        } else {
            // The last sector is replaced, not merged: 100 bytes at 1024 turn a file of 1500 into
            // 1124. At 2048 they leave bytes 1500 to 2047 unknown and make the size 2148.
            file.resize(offset, unknown_byte);
            file.insert(file.end(), data, data + length);
        }
        ++slots_taken_;
    }
    return true;
}

std::uint32_t FileModel::truncate_answer(std::uint32_t index, std::uint32_t new_size) const
{
    // A truncation must drop at least one sector: from 1500 bytes, 1100 is refused and 1000 is
    // accepted.
    if (!mounted_ || index >= file_count || sector_count(new_size) >= sectors_of(pending_[index]))
        return SRAMAPP_E_ARGUMENT;
    return SRAMAPP_OK;
}

bool FileModel::truncate(std::uint32_t index, std::uint32_t new_size, std::uint32_t answer,
                         std::string* why)
{
    if (!expect(answer, truncate_answer(index, new_size),
                "truncation of file " + std::to_string(index) + " to " + std::to_string(new_size),
                why))
        return false;
    // slots_taken_ stays as it is, so truncating frees no slot before the next commit.
    if (answer == SRAMAPP_OK)
        pending_[index].resize(new_size);
    return true;
}

bool FileModel::commit(std::uint32_t answer, const CommitSeen& seen, std::string* why)
{
    std::uint32_t expected = SRAMAPP_OK;
    if (!mounted_) {
        expected = SRAMAPP_E_ARGUMENT;
    } else if (unknown_) {
        expected = SRAMAPP_E_DEVICE;  // no bank may be written safely: only a rollback
        // The rollback leaves unknown_ set, so later commits keep answering SRAMAPP_E_DEVICE until
        // a mount.
        roll_back();
    } else if (failed_) {
        roll_back();  // the changes since the last commit are dropped
    } else if (!seen.device_failed || (seen.landed && seen.read_back)) {
        // A commit whose device call failed still counts as done when its bank word landed and
        // could be read back. The files are stored before the rollback, which would otherwise
        // discard them.
        committed_ = durable_ = pending_;
        roll_back();
    } else {
        expected = SRAMAPP_E_DEVICE;
        if (seen.landed)
            durable_ = pending_;  // on the device, though the store cannot tell
        // If the new directory landed but could not be read back, durable_ is new, committed_
        // stays old and writes are blocked. If it did not land but was read back, work goes on
        // from the old files.
        unknown_ = !seen.read_back;
        roll_back();
    }
    return expect(answer, expected, "commit", why);
}

ReadSpan FileModel::read_span(std::uint32_t index, std::uint32_t length, std::uint32_t offset) const
{
    ReadSpan span;
    span.result = SRAMAPP_E_ARGUMENT;
    if (!mounted_ || index >= file_count || length > sector_size || offset % sector_size != 0 ||
        offset >= pending_[index].size())
        return span;
    span.result = SRAMAPP_OK;
    span.reaches_device = true;
    // This may reach past the file's end; read() compares only bytes within the file.
    span.delivered = length;
    return span;
}

ReadSpan FileModel::file_read_span(std::int32_t number, std::uint32_t length,
                                   std::uint32_t offset) const
{
    ReadSpan span;
    // A zero length answers 0 before any other test, even when nothing is mounted.
    if (length == 0)
        return span;
    span.result = SRAMAPP_E_ARGUMENT;
    // Number 0 or below wraps to a huge index, which the range test refuses.
    const std::uint32_t index = static_cast<std::uint32_t>(number) - 1;
    if (!mounted_ || index >= file_count)
        return span;
    // Whole sectors are tested, one after the other: every sector below the file's sector
    // count is delivered, and the first one past it ends the read.
    const std::uint64_t count = sectors_of(pending_[index]);
    const std::uint64_t first = offset / sector_size;
    // Added in 64 bits, so a large offset plus length cannot wrap.
    const std::uint64_t last = (std::uint64_t{offset} + length - 1) / sector_size;
    if (first >= count)
        return span;
    span.reaches_device = true;
    if (last < count) {
        span.result = SRAMAPP_OK;
        span.delivered = length;
    } else {
        // With 2 sectors, 3000 bytes from offset 100 deliver 2048 - 100 = 1948 bytes, and the
        // answer stays SRAMAPP_E_ARGUMENT.
        span.delivered = count * sector_size - offset;
    }
    return span;
}

bool FileModel::read(const ReadSpan& span, std::uint32_t index, std::uint32_t offset,
                     const unsigned char* bytes, std::uint32_t answer, bool device_failed,
                     std::string* why) const
{
    const bool failing = span.reaches_device && device_failed;
    if (!expect(answer, failing ? std::uint32_t{SRAMAPP_E_DEVICE} : span.result,
                "read of file " + std::to_string(index) + " at " + std::to_string(offset), why))
        return false;
    // After a device failure only the answer is judged, not the buffer.
    if (failing)
        return true;
    // The remainder keeps a refused index within the array; its span delivers 0 bytes, so nothing
    // is compared.
    const File& file = pending_[index % file_count];
    for (std::uint64_t b = 0; b < span.delivered && offset + b < file.size(); ++b) {
        const int want = file[static_cast<std::size_t>(offset + b)];
        if (want != unknown_byte && bytes[b] != want) {
            *why = "read of file " + std::to_string(index) + " gave a wrong byte at " +
                   std::to_string(offset + b);
            return false;
        }
    }
    return true;
}

std::uint32_t FileModel::size(std::uint32_t index) const
{
    return mounted_ && index < file_count ? static_cast<std::uint32_t>(pending_[index].size()) : 0;
}

}  // namespace verify
