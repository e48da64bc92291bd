// Several threads on every operation at once: writers on files of their own, readers, a
// committer, a remounter, and other code that holds the device lock around direct calls of the
// device object. Every sector written carries its file, its sector number, a sequence number
// and a checksum, so a reader can tell a whole version from a torn one. The simulated QuorApi
// counts calls that overlap; there must be none.
//
// SRAMAPP_STRESS_MS sets how long the threads run (default 1500).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/io/device_lock.h"
#include "platform/io/sram.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"

namespace {

constexpr std::uint32_t store_id = 77;
constexpr std::uint32_t writers = 3;
constexpr std::uint32_t sectors = 6;
constexpr std::uint32_t final_sequence = 0xF1A1F1A1;

using Sector = std::array<unsigned char, 1024>;

std::uint32_t checksum_of(const Sector& sector)
{
    std::uint32_t sum = 0x811C9DC5;
    for (std::size_t i = 0; i < sector.size(); ++i) {
        if (i >= 12 && i < 16)
            continue;
        sum = (sum ^ sector[i]) * 16777619u;
    }
    return sum;
}

// A whole version of sector k of file f: file, sector, sequence, checksum, then filler.
Sector version(std::uint32_t file, std::uint32_t k, std::uint32_t sequence)
{
    Sector sector{};
    sramapp::store_u32_le(sector.data(), file);
    sramapp::store_u32_le(sector.data() + 4, k);
    sramapp::store_u32_le(sector.data() + 8, sequence);
    for (std::size_t i = 16; i < sector.size(); ++i)
        sector[i] = static_cast<unsigned char>(sequence * 31 + i * 7 + file);
    sramapp::store_u32_le(sector.data() + 12, checksum_of(sector));
    return sector;
}

// The sequence number of a whole version of sector k of file f, or -1 for anything else.
std::int64_t whole_version(const Sector& sector, std::uint32_t file, std::uint32_t k)
{
    if (sramapp::load_u32_le(sector.data()) != file ||
        sramapp::load_u32_le(sector.data() + 4) != k ||
        sramapp::load_u32_le(sector.data() + 12) != checksum_of(sector))
        return -1;
    return sramapp::load_u32_le(sector.data() + 8);
}

TEST(Stress, ThreadsOnEveryOperationAtOnce)
{
    const char* configured = std::getenv("SRAMAPP_STRESS_MS");
    const auto run_for = std::chrono::milliseconds(configured ? std::atol(configured) : 1500);

    quorsim_reset();
    quorsim_set_logging(0);
    ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
    for (std::uint32_t f = 0; f < writers; ++f)
        for (std::uint32_t k = 0; k < sectors; ++k) {
            const Sector first = version(f, k, 0);
            ASSERT_EQ(SramApp_UpdateSect(f, first.data(), 1024, k * 1024), SRAMAPP_OK);
        }
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);

    std::atomic<bool> stop{false};
    std::atomic<bool> finish{false};
    std::atomic<std::uint64_t> torn{0};
    std::atomic<std::uint64_t> wrong_results{0};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> writes{0};
    auto wrong = [&](bool condition) {
        if (condition)
            ++wrong_results;
    };

    std::vector<std::thread> writer_threads;
    for (std::uint32_t f = 0; f < writers; ++f) {
        writer_threads.emplace_back([&, f] {
            for (std::uint32_t sequence = 1; !stop; ++sequence) {
                for (std::uint32_t k = 0; k < sectors; ++k) {
                    const Sector next = version(f, k, sequence);
                    const std::uint32_t result = SramApp_UpdateSect(f, next.data(), 1024, k * 1024);
                    wrong(result != SRAMAPP_OK && result != SRAMAPP_E_FULL);
                    ++writes;
                }
            }
            while (!finish)
                std::this_thread::yield();
            // The last word: under the lock, on a clean store, so that it is surely committed.
            Platform::IO::DeviceLock lock;
            wrong(SramApp_Sync() != SRAMAPP_OK);
            for (std::uint32_t k = 0; k < sectors; ++k) {
                const Sector last = version(f, k, final_sequence);
                wrong(SramApp_UpdateSect(f, last.data(), 1024, k * 1024) != SRAMAPP_OK);
            }
            wrong(SramApp_Sync() != SRAMAPP_OK);
        });
    }

    std::vector<std::thread> others;
    for (unsigned r = 0; r < 2; ++r) {
        others.emplace_back([&, r] {
            std::mt19937 random(r);
            Sector sector{};
            std::vector<unsigned char> whole(sectors * 1024);
            while (!stop) {
                const auto f = static_cast<std::uint32_t>(random() % writers);
                const auto k = static_cast<std::uint32_t>(random() % sectors);
                if (random() % 4 != 0) {
                    wrong(SramApp_Read(f, sector.data(), 1024, k * 1024) != SRAMAPP_OK);
                    torn += whole_version(sector, f, k) < 0 ? 1 : 0;
                } else {
                    wrong(SramApp_fileRead(static_cast<std::int32_t>(f + 1), whole.data(),
                                           static_cast<std::uint32_t>(whole.size()),
                                           0) != SRAMAPP_OK);
                    for (std::uint32_t j = 0; j < sectors; ++j) {
                        std::memcpy(sector.data(), whole.data() + j * 1024, 1024);
                        torn += whole_version(sector, f, j) < 0 ? 1 : 0;
                    }
                }
                wrong(SramApp_Size(f) != sectors * 1024);
                ++reads;
            }
        });
    }
    others.emplace_back([&] {
        while (!stop) {
            wrong(SramApp_Sync() != SRAMAPP_OK);
            std::this_thread::yield();
        }
    });
    others.emplace_back([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wrong(SramApp_Init(0, store_id, 500) != SRAMAPP_OK);
        }
    });
    others.emplace_back([&] {
        unsigned char header[sramapp::header_length];
        while (!stop) {
            {
                Platform::IO::DeviceLock lock;
                wrong(sram.Read(header, static_cast<int>(sizeof header),
                                static_cast<int>(sramapp::header_offset)) != 0);
                wrong(sramapp::load_u32_le(header) != sramapp::magic);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::this_thread::sleep_for(run_for);
    stop = true;
    for (std::thread& thread : others)
        thread.join();
    finish = true;
    for (std::thread& thread : writer_threads)
        thread.join();

    EXPECT_EQ(quorsim_overlaps(), 0u);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(wrong_results.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_GT(writes.load(), 0u);

    // The final mount holds every writer's last committed version.
    ASSERT_EQ(SramApp_Init(0, store_id, 500), SRAMAPP_OK);
    for (std::uint32_t f = 0; f < writers; ++f)
        for (std::uint32_t k = 0; k < sectors; ++k) {
            Sector sector{};
            ASSERT_EQ(SramApp_Read(f, sector.data(), 1024, k * 1024), SRAMAPP_OK);
            EXPECT_EQ(whole_version(sector, f, k), std::int64_t{final_sequence}) << f << " " << k;
        }
    std::printf("stress: %llu writes, %llu reads, no overlap, no torn sector\n",
                static_cast<unsigned long long>(writes.load()),
                static_cast<unsigned long long>(reads.load()));
}

}  // namespace
