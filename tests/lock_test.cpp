// The device lock: every call holds it from entry to return, and it is free again afterwards.
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/io/sram.h"
#include "support/store_fixture.h"

namespace {

bool lock_is_free_for_another_thread()
{
    bool free = false;
    std::thread([&] {
        free = exclusive_sram_access.tryLock();
        if (free)
            exclusive_sram_access.unlock();
    }).join();
    return free;
}

class LockTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        format();
        put(0, pattern(3000, 1));
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    }
};

TEST_F(LockTest, AnotherCallerWaitsWhileAFileReadRetriesABusyDevice)
{
    // The reader's device stays busy for a while; it keeps the lock all that time.
    quorsim_clear_log();
    quorsim_busy(300);
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        Bytes destination(3000);
        EXPECT_EQ(SramApp_fileRead(1, destination.data(), 3000, 0), SRAMAPP_OK);
        read_done = true;
    });
    while (!read_done && lock_is_free_for_another_thread())
        std::this_thread::yield();

    // The other caller gets in only once the whole read, every device call of it, is over.
    std::uint32_t calls_when_the_other_got_in = 0;
    std::thread other([&] {
        EXPECT_EQ(SramApp_Size(0), 3000u);
        calls_when_the_other_got_in = quorsim_call_count();
    });
    reader.join();
    other.join();
    // 300 busy answers, then open, read and close for each of the three sectors.
    EXPECT_EQ(quorsim_call_count(), 309u);
    EXPECT_EQ(calls_when_the_other_got_in, 309u);
    EXPECT_TRUE(lock_is_free_for_another_thread());
}

TEST_F(LockTest, AReadWaitsWithoutADeviceCallWhileAnotherThreadHoldsTheLock)
{
    quorsim_clear_log();
    std::atomic<bool> started{false};
    std::atomic<bool> read_done{false};
    Bytes destination(1024);
    std::uint32_t result = 0;
    std::thread reader;
    {
        QMutexLocker holder(&exclusive_sram_access);
        reader = std::thread([&] {
            started = true;
            result = SramApp_Read(0, destination.data(), 1024, 0);
            read_done = true;
        });
        while (!started)
            std::this_thread::yield();
        // A read that does not wait for the lock is over within microseconds; give it far
        // longer than that to show itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < until && !read_done)
            std::this_thread::yield();
        EXPECT_FALSE(read_done);
        EXPECT_EQ(quorsim_call_count(), 0u);
    }
    reader.join();
    EXPECT_EQ(result, SRAMAPP_OK);
    EXPECT_EQ(destination, pattern(1024, 1));
    // Open, read and close, all after the holder let go.
    EXPECT_EQ(quorsim_call_count(), 3u);
}

TEST_F(LockTest, EveryOperationReleasesTheLockOnEveryPath)
{
    Bytes buffer(2048);
    const Bytes sector = pattern(1024, 2);
    SramApp_UpdateSect(0, sector.data(), 1024, 0);
    SramApp_UpdateSect(16, sector.data(), 1024, 0);
    SramApp_Truncate(0, 100);
    SramApp_Truncate(16, 0);
    SramApp_Read(0, buffer.data(), 100, 0);
    SramApp_Read(0, buffer.data(), 100, 512);
    SramApp_fileRead(1, buffer.data(), 2048, 0);
    SramApp_fileRead(1, buffer.data(), 2048, 100000);
    SramApp_fileRead(0, buffer.data(), 0, 0);
    SramApp_Size(0);
    SramApp_Sync();
    SramApp_Init(0, store_id, 501);
    SramApp_Init(1, store_id, 500);
    SramApp_Init(0, store_id + 1, 500);
    SramApp_Uninit();
    EXPECT_TRUE(lock_is_free_for_another_thread());
}

TEST_F(LockTest, CallersThatHoldTheLockMayCallTheStore)
{
    QMutexLocker lock(&exclusive_sram_access);
    EXPECT_EQ(SramApp_Size(0), 3000u);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_OK);
    EXPECT_FALSE(lock_is_free_for_another_thread());
}

}  // namespace
