// A reference model of the store as its callers see it: the sixteen files, as committed, as a
// mount would find them and with the changes since the last commit, and the answer that every
// operation owes. It is written from the store's contract (sramapp/sramapp.h) and knows nothing
// of sector maps or banks: of the store's inside it keeps only the count of slots that
// copy-on-write writes have taken since the last commit, which decides SRAMAPP_E_FULL.
//
// Each operation takes the store's answer (and what the device did, where that decides the
// answer), says whether the answer is one the store may give, and brings the model along. The
// power-cut verifier, the differential test and the fuzz target all judge the store with it.
#ifndef TOOLS_VERIFY_FILE_MODEL_H
#define TOOLS_VERIFY_FILE_MODEL_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sramapp/directory.h"

namespace verify {

// A file's bytes; unknown_byte where no write fixed the value (the gap that an append past a
// partly filled last sector leaves).
inline constexpr int unknown_byte = -1;
using File = std::vector<int>;
using Files = std::array<File, sramapp::file_count>;

// The sectors that a file's bytes take in the store.
inline std::uint32_t sectors_of(const File& file)
{
    return sramapp::sector_count(static_cast<std::uint32_t>(file.size()));
}

// What the device did during a commit, as the caller saw it.
struct CommitSeen {
    bool device_failed = false;  // a device call of the commit failed
    bool landed = false;         // afterwards the device's bank word names the directory written
    bool read_back = true;       // after a failing bank word write, the store could read it back
};

// The first sector of a read that the store refuses, and how far a read reaches.
struct ReadSpan {
    std::uint32_t result = 0;     // the answer when every device call succeeds
    bool reaches_device = false;  // at least one sector is read
    std::uint64_t delivered = 0;  // bytes delivered when every device call succeeds
};

class FileModel {
public:
    bool mounted() const { return mounted_; }
    bool write_failed() const { return failed_; }
    // The store could not tell which directory the device holds; writes and commits answer
    // SRAMAPP_E_DEVICE until the next mount.
    bool outcome_unknown() const { return unknown_; }
    std::uint32_t slot_limit() const { return slot_limit_; }

    const Files& pending() const { return pending_; }      // what reads see
    const Files& committed() const { return committed_; }  // what a rollback restores
    // What the device holds, as the next mount will find it; false after a format that failed.
    bool durable_known() const { return durable_known_; }
    const Files& durable() const { return durable_; }

    // SramApp_Init that returned 0: a mount that found `files`, or a format.
    void mounted(const Files& files, std::uint32_t slot_limit);
    void formatted(std::uint32_t slot_limit) { mounted(Files{}, slot_limit); }
    // SramApp_Init that returned neither 0 nor SRAMAPP_E_ARGUMENT for a slot limit above 500.
    // A format that failed leaves the device in a state the model does not know.
    void init_failed(bool was_format);

    // What SramApp_UpdateSect answers when its device write, if it makes one, succeeds.
    std::uint32_t write_answer(std::uint32_t index, std::uint32_t length,
                               std::uint32_t offset) const;
    // Whether that write makes a device write.
    bool write_reaches_device(std::uint32_t index, std::uint32_t length,
                              std::uint32_t offset) const;
    // A write and the store's answer; device_failed: its device write failed. False, with the
    // reason in *why, when the answer is wrong.
    bool write(std::uint32_t index, const unsigned char* data, std::uint32_t length,
               std::uint32_t offset, std::uint32_t answer, bool device_failed, std::string* why);

    std::uint32_t truncate_answer(std::uint32_t index, std::uint32_t new_size) const;
    bool truncate(std::uint32_t index, std::uint32_t new_size, std::uint32_t answer,
                  std::string* why);

    // Whether SramApp_Sync will make device calls.
    bool commit_reaches_device() const { return mounted_ && !unknown_ && !failed_; }
    bool commit(std::uint32_t answer, const CommitSeen& seen, std::string* why);

    // SramApp_Read (file index) and SramApp_fileRead (file number 1 to 16).
    ReadSpan read_span(std::uint32_t index, std::uint32_t length, std::uint32_t offset) const;
    ReadSpan file_read_span(std::int32_t number, std::uint32_t length, std::uint32_t offset) const;
    // A read's answer, and its bytes against the known bytes of the file; device_failed: one of
    // its device calls failed.
    bool read(const ReadSpan& span, std::uint32_t index, std::uint32_t offset,
              const unsigned char* bytes, std::uint32_t answer, bool device_failed,
              std::string* why) const;

    std::uint32_t size(std::uint32_t index) const;

private:
    void roll_back();

    bool mounted_ = false;
    bool failed_ = false;
    bool unknown_ = false;
    bool durable_known_ = false;
    std::uint32_t slot_limit_ = sramapp::slot_count;
    std::uint32_t slots_taken_ = 0;  // the committed files' sectors plus the writes since
    Files pending_;
    Files committed_;
    Files durable_;
};

// Sectors that the files need together.
std::uint32_t sectors_used(const Files& files);

// The first difference between two sets of files, or "" (an unknown byte matches any value).
std::string difference(const Files& expected, const Files& found);

}  // namespace verify

#endif
