// The whole API against a reference model of the files: a long random sequence of writes
// (valid and invalid), truncations, commits, injected device failures and mounts. After every
// step each result, each size and every byte within each size agree with the model.
//
// The same program runs over the test suite's second store (support/plain_store.h, built with
// DIFFERENTIAL_PLAIN_STORE), so that a rule which changes in one of the two stores and not in the
// other fails one of them.
//
// SRAMAPP_DIFFERENTIAL_STEPS sets the number of steps per seed (default 3000).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/verify/file_model.h"

namespace {

using verify::CommitSeen;
using verify::FileModel;

#ifdef DIFFERENTIAL_PLAIN_STORE
// That store does not read a failed bank word write back: a close that fails after the new word
// landed is to it a commit that did not happen, which the model cannot follow. It meets every
// other fault of the workload.
constexpr bool reads_bank_word_back = false;
#  define DIFFERENTIAL_SEEDS PlainStoreSeeds
#else
constexpr bool reads_bank_word_back = true;
#  define DIFFERENTIAL_SEEDS Seeds
#endif

// The store id is arbitrary, but the formatting in SetUp and every later mount must pass the same
// one.
constexpr std::uint32_t store_id = 0x5EED;
constexpr std::uint32_t sector = 1024;
constexpr std::uint32_t files = 16;

std::uint32_t sectors(std::uint64_t size)
{
    // The sum is taken in 64 bits, so adding 1023 cannot wrap; 1025 bytes give 2048 / 1024 = 2
    // sectors.
    return static_cast<std::uint32_t>((size + sector - 1) / sector);
}

std::uint32_t bank_word()
{
    // Reads the simulator's memory directly, without a device call, so it can neither use up an
    // armed fault nor fail itself.
    return sramapp::load_u32_le(quorsim_xram() + sramapp::bank_word_offset);
}

class Differential : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        quorsim_reset();
        // The library and the model must start from the same state: both are formatted with 500
        // slots before the first random step.
        ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
        model.formatted(500);
        engine.seed(GetParam());
    }

    std::uint32_t random(std::uint32_t bound)
    {
        // The bound must not be 0. Every draw advances the one shared engine, so adding or
        // removing a draw changes all later steps of a seed.
        return static_cast<std::uint32_t>(engine() % bound);
    }
    bool chance(std::uint32_t percent) { return random(100) < percent; }

    std::uint32_t pick_index()
    {
        // About 3 in 100 picks are invalid: 16, 1016 or 2016. The others are mostly files 0 to 4,
        // so that these grow through many writes, and now and then 11 to 15.
        return chance(3) ? 16 + random(3) * 1000 : random(5) + (chance(10) ? 11 : 0);
    }

    void step_write()
    {
        const std::uint32_t index = pick_index();
        const std::uint32_t n = index < files ? sectors(model.pending()[index].size()) : 0;
        // k is a sector within the file, or n to append. The rare addition below can move it past
        // the end, leaving a gap.
        std::uint32_t k = random(n + 1);
        if (chance(5))
            k += 1 + random(3);
        // Sectors before the last are written whole, while the last or an appended one gets 1 to
        // 1024 bytes. With n = 3, k = 0 and 1 give 1024, k = 2 and 3 a random length.
        std::uint32_t length = k + 1 < n ? sector : 1 + random(sector);
        if (chance(8))
            length = random(3) == 0 ? 0 : length + 1 + random(2000);
        std::uint32_t offset = k * sector;
        if (chance(4))
            offset += 1 + random(sector - 1);
        // This is 2^32 - 1024, the last sector-aligned offset in 32 bits: adding one whole sector
        // to it wraps to 0.
        if (chance(1))
            offset = 4294966272u;

        // Holds at least one byte, so that a write of length 0 still passes a pointer to real
        // storage.
        std::vector<unsigned char> data(std::max<std::uint32_t>(length, 1));
        for (auto& b : data)
            b = static_cast<unsigned char>(engine());

        // A fault is armed only when the model expects a device write. Otherwise it would stay
        // armed, since nothing here clears it, and hit a later step.
        const bool inject = model.write_reaches_device(index, length, offset) && chance(3);
        if (inject)
            quorsim_fail_at(QUORSIM_WRITE, 1, 5, static_cast<int>(random(2)));
        const std::uint32_t answer = SramApp_UpdateSect(index, data.data(), length, offset);
        std::string why;
        ASSERT_TRUE(model.write(index, data.data(), length, offset, answer, inject, &why)) << why;
    }

    void step_truncate()
    {
        const std::uint32_t index = pick_index();
        const std::size_t size = index < files ? model.pending()[index].size() : 0;
        // Reaches from 0 to 2047 bytes past the current size, so both shrinking and sizes beyond
        // the end are tried.
        std::uint32_t new_size = random(static_cast<std::uint32_t>(size) + 2048);
        if (chance(2))
            new_size = 4294967295u;
        std::string why;
        ASSERT_TRUE(model.truncate(index, new_size, SramApp_Truncate(index, new_size), &why))
            << why;
    }

    // A commit, now and then with a failing device call: the directory write, the bank word
    // transfer (storing nothing), or the close after a bank word that landed.
    void step_commit()
    {
        const bool reaches = model.commit_reaches_device();
        std::uint32_t fault = reaches ? random(12) : 3;
        if (fault == 2 && !reads_bank_word_back)
            fault = 3;
        if (fault == 0)
            quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0);
        else if (fault == 1)
            quorsim_fail_at(QUORSIM_WRITE, 2, 5, 0);
        else if (fault == 2)
            quorsim_fail_at(QUORSIM_CLOSE, 2, 5, 0);
        const std::uint32_t before = bank_word();
        const std::uint32_t answer = SramApp_Sync();
        quorsim_clear_faults();
        std::string why;
        ASSERT_TRUE(model.commit(answer, CommitSeen{fault < 3, bank_word() != before, true}, &why))
            << why;
    }

    void step_mount()
    {
        const std::uint32_t slot_limit = chance(50) ? 500 : 20 + random(40);
        // The first argument is 0 here, where SetUp passes 1 to format. The mount keeps the stored
        // files, so the model continues from its durable files, not its pending ones.
        ASSERT_EQ(SramApp_Init(0, store_id, slot_limit), SRAMAPP_OK);
        ASSERT_TRUE(model.durable_known());
        model.mounted(model.durable(), slot_limit);
    }

    void step_read()
    {
        const std::uint32_t index = pick_index();
        const std::size_t size = index < files ? model.pending()[index].size() : 0;
        const std::uint32_t offset = random(static_cast<std::uint32_t>(size) + 2048);
        const std::uint32_t length = random(3 * sector);
        std::vector<unsigned char> destination(length + 1);
        const bool fail = chance(5);
        if (fail)
            quorsim_fail_at(QUORSIM_READ, 1, 5, 0);
        // Reads number the files from 1, while writes, truncations and sizes count from 0.
        const auto number = static_cast<std::int32_t>(index + 1);
        const verify::ReadSpan span = model.file_read_span(number, length, offset);
        const std::uint32_t answer = SramApp_fileRead(number, destination.data(), length, offset);
        // A refused read may leave its fault unused; left armed, it would fail the reads in
        // check_files.
        quorsim_clear_faults();
        std::string why;
        ASSERT_TRUE(model.read(span, index, offset, destination.data(), answer, fail, &why)) << why;
    }

    // Every file's size and known bytes, as the model has them pending.
    void check_files()
    {
        // Goes through all 16 files, including 5 to 10, which no step picks, so a change that
        // spills into another file is noticed.
        for (std::uint32_t i = 0; i < files; ++i) {
            const verify::File& file = model.pending()[i];
            ASSERT_EQ(SramApp_Size(i), file.size()) << "file " << i;
            if (file.empty())
                continue;
            std::vector<unsigned char> bytes(file.size());
            ASSERT_EQ(SramApp_fileRead(static_cast<std::int32_t>(i + 1), bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size()), 0),
                      SRAMAPP_OK);
            for (std::size_t b = 0; b < file.size(); ++b) {
                // Bytes the model marks as unknown have no single expected value and are skipped;
                // the file's size is still checked.
                if (file[b] != verify::unknown_byte) {
                    ASSERT_EQ(bytes[b], file[b]) << "file " << i << " byte " << b;
                }
            }
        }
    }

    std::mt19937 engine;
    FileModel model;
};
TEST_P(Differential, AgreesWithTheModelAfterEveryStep)
{
    const char* configured = std::getenv("SRAMAPP_DIFFERENTIAL_STEPS");
    const long steps = configured ? std::atol(configured) : 3000;
    for (long step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Out of 100 steps, about 55 write, 10 truncate, 15 commit, 3 mount and 17 read.
        const std::uint32_t kind = random(100);
        if (kind < 55)
            step_write();
        else if (kind < 65)
            step_truncate();
        else if (kind < 80)
            step_commit();
        else if (kind < 83)
            step_mount();
        else
            step_read();
        // A failed ASSERT leaves only the step function it stands in, so the loop must stop here
        // itself, before later steps pile up failures.
        if (HasFatalFailure())
            return;
        check_files();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(DIFFERENTIAL_SEEDS, Differential, ::testing::Values(1u, 2u, 3u));

}  // namespace
