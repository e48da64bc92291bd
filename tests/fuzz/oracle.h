// The fuzz target's oracle: runs each operation on the store and judges its answer with the
// reference model of the files (tools/verify/file_model.h), the mount rule
// (sramapp/mount_rule.h) and the simulator's call log. Any wrong answer, and any device access
// outside the store's region, aborts, and says on standard error which check failed and where.
//   - each mount returns what the tools' model of a stored store (sramapp/stored_store.h) says
//     of the XRAM bytes, or 1 when a device call failed;
//     one that returns 0 has loaded a directory that keeps every invariant of the format, and
//     its files are what the model says the device holds;
//   - after each commit that returned 0, a remount finds every file as the model has it;
//   - at the end, with the power back and no fault left, the store mounts and holds what the
//     model says it must.
// Built without the fuzzer's coverage hooks: its loops over bytes would drown the library's.
#ifndef TESTS_FUZZ_ORACLE_H
#define TESTS_FUZZ_ORACLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/verify/file_model.h"

namespace fuzz {

// Aborts unless `condition` holds, naming the check (its text and line), the operation of the
// input that the target was running (at_operation), and `why`, the reference model's own words
// for what it refused, when it gave any.
void require(bool condition, const char* check, const char* file, int line,
             const std::string& why = {});
#define FUZZ_REQUIRE(condition) ::fuzz::require((condition), #condition, __FILE__, __LINE__)
#define FUZZ_REQUIRE_SAYING(condition, why)                                                        \
  ::fuzz::require((condition), #condition, __FILE__, __LINE__, why)

// The target is about to run operation `operation` (from 0) of the input, of kind `kind`, whose
// kind byte is byte `byte` of the input; or, with `operation` -1, what `kind` names: the first
// SramApp_Init or the last mount.
void at_operation(int operation, const char* kind, std::size_t byte);

// The bytes that writes store: taken in turn, from the first again when they run out.
class DataBytes {
public:
    DataBytes(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    void take(unsigned char* out, std::size_t count);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Makes the store unmounted whatever the last input left, with XRAM blank.
void start_unmounted();

// The bank word and the current directory's store id as XRAM holds them.
std::uint32_t xram_bank_word();
std::uint32_t xram_store_id();

class Oracle {
public:
    Oracle(std::uint32_t store_id, DataBytes data)
        : store_id_(store_id)
        , data_(data)
    {
    }

    void init(bool format, std::uint32_t slot_limit);
    void write(std::uint32_t index, std::uint32_t length, std::uint32_t offset);
    void truncate(std::uint32_t index, std::uint32_t new_size);
    void commit();
    void read(std::uint32_t index, std::uint32_t length, std::uint32_t offset);
    void file_read(std::int32_t number, std::uint32_t length, std::uint32_t offset);
    void size(std::uint32_t index);
    void uninit();
    // With the power back and no fault left, a mount finds what the model says the device holds.
    void finish();

private:
    std::uint32_t store_id_;
    DataBytes data_;
    verify::FileModel model_;
    std::vector<unsigned char> buffer_;
};

}  // namespace fuzz

#endif
