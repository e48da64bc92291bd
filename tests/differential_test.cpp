// The whole API against a reference model of the files: a long random sequence of writes
// (valid and invalid), truncations, commits, injected device failures and mounts. After every
// step each result, each size and every byte within each size agree with the model.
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
#include "sramapp/sramapp.h"

namespace {

constexpr std::uint32_t store_id = 0x5EED;
constexpr std::uint32_t sector = 1024;
constexpr std::uint32_t files = 16;
constexpr int unknown = -1;  // a byte whose value the model does not know

std::uint32_t sectors(std::uint64_t size)
{
    return static_cast<std::uint32_t>((size + sector - 1) / sector);
}

// The model: what each file holds, as last committed and with the pending changes.
struct Model {
    using File = std::vector<int>;
    std::array<File, files> committed;
    std::array<File, files> pending;
    bool failed = false;  // a write failed or found the store full
    std::uint32_t slot_limit = 500;
    std::uint32_t writes_since_commit = 0;

    static std::uint32_t used(const std::array<File, files>& state)
    {
        std::uint32_t total = 0;
        for (const File& file : state)
            total += sectors(file.size());
        return total;
    }

    std::uint32_t next_free_slot() const { return used(committed) + writes_since_commit; }

    void commit()
    {
        committed = pending;
        failed = false;
        writes_since_commit = 0;
    }

    void roll_back()
    {
        pending = committed;
        failed = false;
        writes_since_commit = 0;
    }
};

class Differential : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        quorsim_reset();
        ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
        engine.seed(GetParam());
    }

    std::uint32_t random(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(engine() % bound);
    }
    bool chance(std::uint32_t percent) { return random(100) < percent; }

    std::uint32_t pick_index()
    {
        return chance(3) ? 16 + random(3) * 1000 : random(5) + (chance(10) ? 11 : 0);
    }

    // What SramApp_UpdateSect must answer, before any device write.
    std::uint32_t expected_write(std::uint32_t index, std::uint32_t length, std::uint32_t offset)
    {
        if (index >= files)
            return SRAMAPP_E_ARGUMENT;
        const std::uint32_t k = offset / sector;
        const std::uint32_t n = sectors(model.pending[index].size());
        if (k > n)
            return SRAMAPP_E_ARGUMENT;
        if (k + 1 < n ? length != sector : length > sector)
            return SRAMAPP_E_ARGUMENT;
        if (offset % sector != 0 || length == 0)
            return SRAMAPP_E_ARGUMENT;
        if (model.failed)
            return SRAMAPP_OK;
        if (model.next_free_slot() >= model.slot_limit)
            return SRAMAPP_E_FULL;
        return SRAMAPP_OK;
    }

    void step_write()
    {
        const std::uint32_t index = pick_index();
        const std::uint32_t n = index < files ? sectors(model.pending[index].size()) : 0;
        std::uint32_t k = random(n + 1);
        if (chance(5))
            k += 1 + random(3);
        std::uint32_t length = k + 1 < n ? sector : 1 + random(sector);
        if (chance(8))
            length = random(3) == 0 ? 0 : length + 1 + random(2000);
        std::uint32_t offset = k * sector;
        if (chance(4))
            offset += 1 + random(sector - 1);
        if (chance(1))
            offset = 4294966272u;

        std::vector<unsigned char> data(std::max<std::uint32_t>(length, 1));
        for (auto& b : data)
            b = static_cast<unsigned char>(engine());

        std::uint32_t expected = expected_write(index, length, offset);
        const bool writes = expected == SRAMAPP_OK && !model.failed;
        const bool inject = writes && chance(3);
        if (inject) {
            quorsim_fail_at(QUORSIM_WRITE, 1, 5, static_cast<int>(random(2)));
            expected = SRAMAPP_E_DEVICE;
        }
        ASSERT_EQ(SramApp_UpdateSect(index, data.data(), length, offset), expected)
            << "index " << index << " length " << length << " offset " << offset;

        if (expected == SRAMAPP_E_FULL || expected == SRAMAPP_E_DEVICE) {
            model.failed = true;
        } else if (writes) {
            Model::File& file = model.pending[index];
            if (k + 1 < n) {
                std::copy_n(data.data(), sector, file.data() + offset);
            } else {
                file.resize(offset, unknown);  // an append past a partial last sector
                file.insert(file.end(), data.data(), data.data() + length);
            }
            ++model.writes_since_commit;
        }
    }

    void step_truncate()
    {
        const std::uint32_t index = pick_index();
        const std::size_t size = index < files ? model.pending[index].size() : 0;
        std::uint32_t new_size = random(static_cast<std::uint32_t>(size) + 2048);
        if (chance(2))
            new_size = 4294967295u;
        const bool valid = index < files && sectors(new_size) < sectors(size);
        ASSERT_EQ(SramApp_Truncate(index, new_size), valid ? SRAMAPP_OK : SRAMAPP_E_ARGUMENT);
        if (valid)
            model.pending[index].resize(new_size);
    }

    void step_commit()
    {
        if (model.failed) {
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
            model.roll_back();
            return;
        }
        switch (random(12)) {
        case 0:  // the directory write fails
            quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0);
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_E_DEVICE);
            model.roll_back();
            return;
        case 1:  // the bank word transfer fails and stores nothing
            quorsim_fail_at(QUORSIM_WRITE, 2, 5, 0);
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_E_DEVICE);
            model.roll_back();
            return;
        case 2:  // the bank word lands but its close fails
            quorsim_fail_at(QUORSIM_CLOSE, 2, 5, 0);
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
            model.commit();
            return;
        default:
            ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
            model.commit();
        }
    }

    void step_mount()
    {
        model.slot_limit = chance(50) ? 500 : 20 + random(40);
        ASSERT_EQ(SramApp_Init(0, store_id, model.slot_limit), SRAMAPP_OK);
        model.roll_back();
    }

    void step_read()
    {
        const std::uint32_t index = pick_index();
        const std::size_t size = index < files ? model.pending[index].size() : 0;
        const std::uint32_t offset = random(static_cast<std::uint32_t>(size) + 2048);
        const std::uint32_t length = random(3 * sector);
        std::vector<unsigned char> destination(length + 1);
        const bool fail = chance(5);
        if (fail)
            quorsim_fail_at(QUORSIM_READ, 1, 5, 0);
        const std::uint32_t result = SramApp_fileRead(static_cast<std::int32_t>(index + 1),
                                                      destination.data(), length, offset);
        quorsim_clear_faults();
        if (length == 0) {
            ASSERT_EQ(result, SRAMAPP_OK);
            return;
        }
        const std::uint32_t first = offset / sector;
        const std::uint32_t last = (offset + length - 1) / sector;
        if (index >= files || first >= sectors(size)) {
            ASSERT_EQ(result, SRAMAPP_E_ARGUMENT);
        } else if (fail) {
            ASSERT_EQ(result, SRAMAPP_E_DEVICE);
        } else {
            ASSERT_EQ(result, last < sectors(size) ? SRAMAPP_OK : SRAMAPP_E_ARGUMENT);
        }
    }

    // Every file's size and known bytes, as the model has them pending.
    void check_files()
    {
        for (std::uint32_t i = 0; i < files; ++i) {
            const Model::File& file = model.pending[i];
            ASSERT_EQ(SramApp_Size(i), file.size()) << "file " << i;
            if (file.empty())
                continue;
            std::vector<unsigned char> bytes(file.size());
            ASSERT_EQ(SramApp_fileRead(static_cast<std::int32_t>(i + 1), bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size()), 0),
                      SRAMAPP_OK);
            for (std::size_t b = 0; b < file.size(); ++b) {
                if (file[b] != unknown) {
                    ASSERT_EQ(bytes[b], file[b]) << "file " << i << " byte " << b;
                }
            }
        }
    }

    std::mt19937 engine;
    Model model;
};

TEST_P(Differential, AgreesWithTheModelAfterEveryStep)
{
    const char* configured = std::getenv("SRAMAPP_DIFFERENTIAL_STEPS");
    const long steps = configured ? std::atol(configured) : 3000;
    for (long step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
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
        if (HasFatalFailure())
            return;
        check_files();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1u, 2u, 3u));

}  // namespace
