// A fixture for tests of the store over the simulated QuorApi, with a view of the store's state.
#ifndef TESTS_SUPPORT_STORE_FIXTURE_H
#define TESTS_SUPPORT_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sramapp/sramapp.h"
#include "sramapp/store_state.h"
#include "support/pattern.h"
#include "support/simulator.h"

using Files = std::array<Bytes, sramapp::file_count>;

// XRAM offset of physical sector p, as the format places it.
inline std::uint32_t sector_address(std::uint32_t p)
{
    return sramapp::physical_sector_offset(p);
}

class StoreTest : public ::testing::Test {
public:
    static constexpr std::uint32_t store_id = 7;

protected:
    void SetUp() override { quorsim_reset(); }

    sramapp::StoreState& state() { return sramapp::store; }

    // A freshly formatted store with an empty call log.
    void format(std::uint32_t slot_limit = 500)
    {
        ASSERT_EQ(SramApp_Init(1, store_id, slot_limit), SRAMAPP_OK);
        quorsim_clear_log();
    }

    std::uint32_t mount(std::uint32_t slot_limit = 500)
    {
        return SramApp_Init(0, store_id, slot_limit);
    }

    // Writes `contents` over an empty file, sector by sector, each one appended.
    static void put(std::uint32_t index, const Bytes& contents)
    {
        for (std::uint32_t offset = 0; offset < contents.size(); offset += sramapp::sector_size) {
            const auto length = static_cast<std::uint32_t>(
                std::min<std::size_t>(sramapp::sector_size, contents.size() - offset));
            ASSERT_EQ(SramApp_UpdateSect(index, contents.data() + offset, length, offset),
                      SRAMAPP_OK);
        }
    }

    // The file's bytes within its size, through SramApp_fileRead.
    static Bytes contents(std::uint32_t index)
    {
        Bytes bytes(SramApp_Size(index));
        if (!bytes.empty()) {
            EXPECT_EQ(SramApp_fileRead(static_cast<std::int32_t>(index + 1), bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size()), 0),
                      SRAMAPP_OK);
        }
        return bytes;
    }

    static Files all_contents()
    {
        Files files;
        for (std::uint32_t i = 0; i < sramapp::file_count; ++i)
            files[i] = contents(i);
        return files;
    }

    static bool same_directory(const sramapp::SramDirectory& a, const sramapp::SramDirectory& b)
    {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    void expect_same_state(const sramapp::StoreState& before)
    {
        const sramapp::StoreState& now = state();
        EXPECT_TRUE(same_directory(now.working_directory, before.working_directory));
        EXPECT_TRUE(same_directory(now.committed_directory, before.committed_directory));
        EXPECT_EQ(std::memcmp(now.first_sector, before.first_sector, sizeof now.first_sector), 0);
        EXPECT_EQ(now.used_slots, before.used_slots);
        EXPECT_EQ(now.next_free_slot, before.next_free_slot);
        EXPECT_EQ(now.update_failed, before.update_failed);
        EXPECT_EQ(now.active_bank, before.active_bank);
        EXPECT_EQ(now.slot_limit, before.slot_limit);
        EXPECT_EQ(now.initialized, before.initialized);
        EXPECT_EQ(now.mounted, before.mounted);
        EXPECT_EQ(now.bank_word_unknown, before.bank_word_unknown);
    }

    // The counters follow from the sizes, as after a mount, a commit or a rollback.
    void expect_clean()
    {
        EXPECT_TRUE(same_directory(state().working_directory, state().committed_directory));
        std::uint32_t slot = 0;
        for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
            EXPECT_EQ(state().first_sector[i], slot) << "file " << i;
            slot += sramapp::sector_count(state().working_directory.file_size[i]);
        }
        EXPECT_EQ(state().used_slots, slot);
        EXPECT_EQ(state().next_free_slot, slot);
        EXPECT_EQ(state().update_failed, 0u);
    }
};

#endif
