// The file-level library through the real shared libraries, over the simulated QuorApi: whole
// files, room, faults at each device write, the commit's outcomes, transactions, the read and
// write devices, and two threads at once.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/file_devices.h"
#include "files/sramfiles.h"
#include "platform/io/sram.h"
#include "support/commit_scenario.h"
#include "support/simulator.h"
#if defined(LOCK_WAITS)
#  include "support/lock_waits.h"
#endif

namespace {

using sramfiles::CommitResult;
using sramfiles::Error;
using sramfiles::Operation;

constexpr quint32 store_id = 9;
constexpr quint32 data_area = sramapp::data_area_offset;
constexpr quint32 bank_word_offset = sramapp::bank_word_offset;
constexpr quint32 bank0_offset = sramapp::directory_bank_offset(0);

QByteArray pattern(int size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}

QByteArray read_back(int file)
{
    QByteArray contents;
    const Error error = sramfiles::readFile(file, &contents);
    EXPECT_FALSE(error.isError()) << qPrintable(error.message());
    return contents;
}

// The file as the store's own byte-range read gives it.
QByteArray stored(int file)
{
    QByteArray bytes(static_cast<int>(SramApp_Size(static_cast<quint32>(file))), '\0');
    if (!bytes.isEmpty()) {
        EXPECT_EQ(SramApp_fileRead(file + 1, reinterpret_cast<unsigned char*>(bytes.data()),
                                   static_cast<quint32>(bytes.size()), 0),
                  SRAMAPP_OK);
    }
    return bytes;
}

std::vector<QuorSimCall> writes()
{
    std::vector<QuorSimCall> result;
    for (const QuorSimCall& call : sim::transfers())
        if (call.entry == QUORSIM_WRITE)
            result.push_back(call);
    return result;
}

std::vector<QuorSimCall> reads()
{
    std::vector<QuorSimCall> result;
    for (const QuorSimCall& call : sim::transfers())
        if (call.entry == QUORSIM_READ)
            result.push_back(call);
    return result;
}

// The lengths of the sector writes or reads of a whole file of `size` bytes, in order.
std::vector<std::int32_t> sector_lengths(int size)
{
    std::vector<std::int32_t> lengths;
    for (int offset = 0; offset < size; offset += 1024)
        lengths.push_back(std::min(1024, size - offset));
    return lengths;
}

std::vector<std::int32_t> data_lengths(const std::vector<QuorSimCall>& calls)
{
    std::vector<std::int32_t> lengths;
    for (const QuorSimCall& call : calls) {
        EXPECT_GE(call.address, static_cast<std::int32_t>(data_area)) << call;
        lengths.push_back(call.length);
    }
    return lengths;
}

void expect_ok(const Error& error)
{
    EXPECT_FALSE(error.isError()) << qPrintable(error.message());
}

void expect_committed(const CommitResult& result)
{
    EXPECT_EQ(result.outcome(), CommitResult::Committed) << qPrintable(result.message());
}

// Whether another thread could take the device lock now.
bool another_thread_can_lock()
{
    bool locked = false;
    std::thread([&] {
        locked = exclusive_sram_access.tryLock();
        if (locked)
            exclusive_sram_access.unlock();
    }).join();
    return locked;
}

// Qt's log messages while it lives.
class LoggedMessages {
public:
    LoggedMessages() { previous_ = qInstallMessageHandler(&LoggedMessages::keep); }
    ~LoggedMessages()
    {
        qInstallMessageHandler(previous_);
        const std::lock_guard<std::mutex> guard(mutex());
        kept().clear();
    }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    QString all() const
    {
        const std::lock_guard<std::mutex> guard(mutex());
        return kept().join(QLatin1Char('\n'));
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& kept()
    {
        static QStringList messages;
        return messages;
    }
    static void keep(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        const std::lock_guard<std::mutex> guard(mutex());
        kept() << text;
    }

    QtMessageHandler previous_;
};

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorsim_reset();
        format();
    }
    void TearDown() override
    {
        quorsim_clear_faults();
        quorsim_restore_power();
    }

    static void format(quint32 slot_limit = 500)
    {
        ASSERT_FALSE(sramfiles::format(store_id, slot_limit).isError());
        quorsim_clear_log();
    }

    // Writes and commits, then starts a fresh log.
    static void put(int file, const QByteArray& contents)
    {
        expect_ok(sramfiles::writeFile(file, contents));
        expect_committed(sramfiles::commit());
        quorsim_clear_log();
    }

    // Mounts again, so that only what the device holds is seen.
    static void remount()
    {
        expect_ok(sramfiles::mount(store_id));
        quorsim_clear_log();
    }
};

TEST_F(Files, RoundTripsMakeOneTransferPerSector)
{
    for (const int size : {0, 1, 1023, 1024, 1025, 250 * 1024}) {
        SCOPED_TRACE(size);
        format();
        put(0, pattern(700, 1));
        const QByteArray contents = pattern(size, static_cast<unsigned>(size));

        expect_ok(sramfiles::writeFile(3, contents));
        EXPECT_EQ(data_lengths(writes()), sector_lengths(size));
        EXPECT_TRUE(reads().empty());
        EXPECT_EQ(sramfiles::fileSize(3), size);

        quorsim_clear_log();
        expect_committed(sramfiles::commit());
        const std::vector<QuorSimCall> commit_writes{
            sim::write(bank0_offset, sramapp::directory_length), sim::write(bank_word_offset, 4)};
        EXPECT_EQ(sim::transfers(), commit_writes);

        remount();
        EXPECT_EQ(read_back(3), contents);
        EXPECT_EQ(data_lengths(reads()), sector_lengths(size));
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(stored(3), contents);
        EXPECT_EQ(stored(0), pattern(700, 1));
    }
}

TEST_F(Files, GrowsAndShrinksBetweenOtherFiles)
{
    put(1, pattern(2500, 1));
    put(3, pattern(4100, 3));
    unsigned seed = 10;
    for (const int size : {3000, 5000, 1500, 1800, 1200, 0, 700, 9000}) {
        SCOPED_TRACE(size);
        const QByteArray contents = pattern(size, ++seed);
        expect_ok(sramfiles::writeFile(2, contents));
        EXPECT_EQ(data_lengths(writes()), sector_lengths(size));
        expect_committed(sramfiles::commit());
        remount();
        EXPECT_EQ(stored(2), contents);
        EXPECT_EQ(stored(1), pattern(2500, 1));
        EXPECT_EQ(stored(3), pattern(4100, 3));
        EXPECT_EQ(sramfiles::usedSectors(), 3 + 5 + (size + 1023) / 1024);
    }
}

TEST_F(Files, RemoveEmptiesTheFileWithoutDeviceAccess)
{
    put(4, pattern(3000, 4));
    expect_ok(sramfiles::removeFile(4));
    EXPECT_TRUE(sim::transfers().empty());
    EXPECT_EQ(sramfiles::fileSize(4), 0);
    expect_committed(sramfiles::commit());
    remount();
    EXPECT_EQ(sramfiles::fileSize(4), 0);
    EXPECT_EQ(sramfiles::fileSize(16), -1);
    EXPECT_EQ(sramfiles::removeFile(16).reason(), Error::NoSuchFile);
}

TEST_F(Files, WriteThatCannotFitIsRefusedBeforeAnyDeviceWrite)
{
    format(10);
    put(0, pattern(6 * 1024, 1));
    EXPECT_EQ(sramfiles::freeSectors(), 4);

    // Copy-on-write needs six new sectors while the six old ones stay until the commit.
    const Error refused = sramfiles::writeFile(0, pattern(6 * 1024, 2));
    EXPECT_EQ(refused.reason(), Error::NoRoom);
    EXPECT_EQ(refused.code(), SRAMAPP_E_FULL);
    EXPECT_EQ(refused.operation(), Operation::Write);
    EXPECT_EQ(refused.file(), 0);
    EXPECT_EQ(refused.sectorsNeeded(), 6);
    EXPECT_EQ(refused.sectorsFree(), 4);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_FALSE(sramfiles::pendingFailure().isError());

    // A removal frees nothing before the commit; the refusal spoilt nothing else.
    expect_ok(sramfiles::writeFile(1, pattern(4 * 1024, 3)));
    expect_ok(sramfiles::removeFile(0));
    EXPECT_EQ(sramfiles::freeSectors(), 0);
    EXPECT_EQ(sramfiles::writeFile(2, "x", 1).sectorsNeeded(), 1);
    expect_committed(sramfiles::commit());
    EXPECT_EQ(sramfiles::freeSectors(), 6);
    remount();
    EXPECT_EQ(stored(0), QByteArray());
    EXPECT_EQ(stored(1), pattern(4 * 1024, 3));
}

TEST_F(Files, FileAboveHalfTheStoreCannotBeRewrittenInOneCommit)
{
    put(7, pattern(251 * 1024, 7));
    const Error refused = sramfiles::writeFile(7, pattern(251 * 1024, 8));
    EXPECT_EQ(refused.reason(), Error::NoRoom);
    EXPECT_EQ(refused.sectorsNeeded(), 251);
    EXPECT_EQ(refused.sectorsFree(), 249);
    EXPECT_TRUE(sim::calls().empty());
    // Emptied and committed first, it fits.
    expect_ok(sramfiles::removeFile(7));
    expect_committed(sramfiles::commit());
    put(7, pattern(251 * 1024, 8));
    EXPECT_EQ(stored(7), pattern(251 * 1024, 8));
}

// Old contents of 3500 bytes; the new ones grow to 4000 bytes or shrink to 100.
TEST_F(Files, FaultAtEachDeviceWriteRollsTheCommitBackWithThatError)
{
    const QByteArray old = pattern(3500, 5);
    for (const int new_size : {4000, 100}) {
        const int sectors = (new_size + 1023) / 1024;
        for (int k = 1; k <= sectors; ++k) {
            SCOPED_TRACE(testing::Message() << new_size << " bytes, fault at write " << k);
            format();
            put(6, pattern(300, 6));
            put(5, old);
            ASSERT_EQ(quorsim_fail_at(QUORSIM_WRITE, static_cast<quint32>(k), -1, 0), 0);

            const Error failed = sramfiles::writeFile(5, pattern(new_size, 50));
            EXPECT_EQ(failed.reason(), Error::Store);
            EXPECT_EQ(failed.code(), SRAMAPP_E_DEVICE);
            EXPECT_EQ(failed.operation(), Operation::Write);
            EXPECT_EQ(failed.file(), 5);
            EXPECT_EQ(failed.offset(), (k - 1) * 1024);
            EXPECT_EQ(writes().size(), static_cast<std::size_t>(k));

            // Nothing more is changed until the commit says what happened.
            const Error refused = sramfiles::writeFile(6, pattern(10, 60));
            EXPECT_EQ(refused.reason(), Error::EarlierFailure);
            EXPECT_EQ(refused.code(), SRAMAPP_E_DEVICE);

            quorsim_clear_log();
            const CommitResult result = sramfiles::commit();
            EXPECT_EQ(result.outcome(), CommitResult::RolledBack);
            EXPECT_EQ(result.error().code(), SRAMAPP_E_DEVICE);
            EXPECT_EQ(result.error().file(), 5);
            EXPECT_EQ(result.error().offset(), (k - 1) * 1024);
            EXPECT_TRUE(sim::calls().empty());
            EXPECT_EQ(read_back(5), old);

            remount();
            EXPECT_EQ(stored(5), old);
            EXPECT_EQ(stored(6), pattern(300, 6));
            put(5, pattern(new_size, 51));
            EXPECT_EQ(stored(5), pattern(new_size, 51));
        }
    }
}

// Sector writes made behind the library's back leave its count of free sectors too high: the
// store then answers 6 to a write that the library let through, has dropped every change, and
// the next commit must say so, whichever sector of the write it was.
TEST_F(Files, StoreFullBehindTheLibrarysBackIsTheNextCommitsRollBack)
{
    for (const int first_refused : {0, 1}) {
        SCOPED_TRACE(first_refused);
        format(4);
        put(0, pattern(700, 1));
        const QByteArray sector = pattern(1024, 9);
        for (quint32 k = 0; k < static_cast<quint32>(3 - first_refused); ++k)
            ASSERT_EQ(SramApp_UpdateSect(9, reinterpret_cast<const unsigned char*>(sector.data()),
                                         1024, k * 1024),
                      SRAMAPP_OK);
        EXPECT_EQ(sramfiles::freeSectors(), 3);

        const Error failed = sramfiles::writeFile(0, pattern(2048, 2));
        EXPECT_EQ(failed.reason(), Error::Store);
        EXPECT_EQ(failed.code(), SRAMAPP_E_FULL);
        EXPECT_EQ(failed.offset(), first_refused * 1024);
        EXPECT_EQ(sramfiles::pendingFailure().code(), SRAMAPP_E_FULL);
        const CommitResult result = sramfiles::commit();
        EXPECT_EQ(result.outcome(), CommitResult::RolledBack);
        EXPECT_EQ(result.error().code(), SRAMAPP_E_FULL);
        EXPECT_EQ(read_back(0), pattern(700, 1));
        remount();
        EXPECT_EQ(stored(0), pattern(700, 1));
        EXPECT_EQ(sramfiles::fileSize(9), 0);
    }
}

TEST_F(Files, RollbackDropsEveryChangeSinceTheLastCommit)
{
    put(0, pattern(2000, 1));
    expect_ok(sramfiles::writeFile(0, pattern(5000, 2)));
    expect_ok(sramfiles::writeFile(1, pattern(10, 3)));
    expect_ok(sramfiles::rollback());
    EXPECT_EQ(read_back(0), pattern(2000, 1));
    EXPECT_EQ(sramfiles::fileSize(1), 0);
    EXPECT_EQ(sramfiles::freeSectors(), 498);
}

// A commit that failed is settled with reads alone, so that the library's answer is what the
// device holds. The commit's transfers: write 1 the directory, write 2 the bank word, and after
// a failed bank word write, read 1 the store's read-back of it. Then the library reads the
// files the commit changed as the last commit has them (file 2: reads 2 and 3), mounts (reads 4
// and 5), and reads them again (6 and 7) unless their sizes tell. After a failed directory
// write there is no read-back, and each of those reads comes one earlier.
struct CommitFault {
    const char* name;
    const char* faults;  // quorsim_apply_faults, counted from the commit's first call
    // For new contents of another size, and for new contents of the same size.
    CommitResult::Outcome grown;
    CommitResult::Outcome same_size;
    bool new_contents_after_mount;
};

const CommitFault commit_faults[] = {
    {"directory write fails", "write@1=-1", CommitResult::Failed, CommitResult::Failed, false},
    {"bank word write fails, reads back old", "write@2=-1", CommitResult::Failed,
     CommitResult::Failed, false},
    {"bank word write fails but lands", "write@2=-1+store", CommitResult::Committed,
     CommitResult::Committed, true},
    {"bank word write fails, read back fails", "write@2=-1,read@1=-1", CommitResult::Failed,
     CommitResult::Failed, false},
    {"bank word lands, read back fails", "write@2=-1+store,read@1=-1", CommitResult::Committed,
     CommitResult::Committed, true},
    {"bank word lands, read back and the mount fail", "write@2=-1+store,read@1=-1,read@4=-1",
     CommitResult::Unknown, CommitResult::Unknown, true},
    {"bank word lands, read back and the last commit's file fail",
     "write@2=-1+store,read@1=-1,read@3=-1", CommitResult::Committed, CommitResult::Unknown, true},
    {"bank word fails, read back and the mounted file fail", "write@2=-1,read@1=-1,read@7=-1",
     CommitResult::Unknown, CommitResult::Unknown, false},
    {"directory write fails, the mounted file fails", "write@1=-1,read@5=-1", CommitResult::Unknown,
     CommitResult::Unknown, false},
};

TEST_F(Files, CommitReportsWhatTheDeviceWritesLeft)
{
    const QByteArray old = pattern(2048, 1);
    for (const CommitFault& fault : commit_faults) {
        for (const int new_size : {3000, 2048}) {
            SCOPED_TRACE(testing::Message() << fault.name << ", " << new_size << " bytes");
            const CommitResult::Outcome expected =
                new_size == old.size() ? fault.same_size : fault.grown;
            format();
            put(2, old);
            const QByteArray changed = pattern(new_size, 2);
            expect_ok(sramfiles::writeFile(2, changed));
            quorsim_clear_log();
            ASSERT_EQ(quorsim_apply_faults(fault.faults), 0) << quorsim_last_error();

            const CommitResult result = sramfiles::commit();
            EXPECT_EQ(result.outcome(), expected) << qPrintable(result.message());
            if (expected != CommitResult::Committed) {
                EXPECT_EQ(result.error().code(), SRAMAPP_E_DEVICE);
                EXPECT_EQ(result.error().operation(), Operation::Commit);
            }
            // Told without a write of its own: the commit's writes are the only ones.
            std::vector<quint32> write_addresses;
            for (const QuorSimCall& call : writes())
                write_addresses.push_back(static_cast<quint32>(call.address));
            std::vector<quint32> commit_writes{bank0_offset, bank_word_offset};
            if (std::string(fault.faults).rfind("write@1=", 0) == 0)
                commit_writes.pop_back();
            EXPECT_EQ(write_addresses, commit_writes);
            quorsim_clear_faults();

            if (expected == CommitResult::Unknown) {
                EXPECT_EQ(sramfiles::writeFile(2, "x", 1).reason(), Error::OutcomeUnknown);
                EXPECT_EQ(sramfiles::commit().error().reason(), Error::OutcomeUnknown);
            } else {
                // What the library reported is what the device holds, and the store works on.
                const QByteArray standing = expected == CommitResult::Committed ? changed : old;
                EXPECT_EQ(read_back(2), standing);
                EXPECT_EQ(sramfiles::freeSectors(), 500 - (standing.size() + 1023) / 1024);
                if (expected == CommitResult::Failed) {
                    // The same change fits again, and commits.
                    expect_ok(sramfiles::writeFile(2, changed));
                    expect_committed(sramfiles::commit());
                }
            }
            expect_ok(sramfiles::rollback());
            const bool committed_after_all =
                fault.new_contents_after_mount || expected == CommitResult::Failed;
            EXPECT_EQ(stored(2), committed_after_all ? changed : old);
            for (int f = 0; f < 16; ++f) {
                if (f != 2) {
                    EXPECT_EQ(sramfiles::fileSize(f), 0) << "file " << f;
                }
            }
        }
    }
}

// The commits of several files, with every fault of the commit's device calls and a power cut
// at every byte of it (support/commit_scenario.h).
TEST_F(Files, EveryFaultOfTheCommitIsToldFromWhatTheDeviceHolds)
{
    commit_scenario::check_every_commit_fault();
}

TEST_F(Files, APowerCutAtEveryByteOfTheCommitLeavesOneCommitWhole)
{
    commit_scenario::check_power_cut_at_every_byte();
}

// A failed commit gives back every sector the changes took: the same changes fit again, even
// in the last free sector.
TEST_F(Files, RetryAfterAFailedCommitFitsAsTheChangesDidBefore)
{
    const QByteArray big = pattern(499 * 1024, 15);
    put(15, big);
    EXPECT_EQ(sramfiles::freeSectors(), 1);
    for (const char* faults : {"write@1=-1", "write@2=-1"}) {
        SCOPED_TRACE(faults);
        expect_ok(sramfiles::writeFile(0, "x", 1));
        ASSERT_EQ(quorsim_apply_faults(faults), 0) << quorsim_last_error();
        EXPECT_EQ(sramfiles::commit().outcome(), CommitResult::Failed);
        quorsim_clear_faults();
        EXPECT_EQ(sramfiles::freeSectors(), 1);
    }
    expect_ok(sramfiles::writeFile(0, "x", 1));
    expect_committed(sramfiles::commit());
    remount();
    EXPECT_EQ(stored(0), QByteArray("x"));
    EXPECT_EQ(stored(15), big);
    EXPECT_EQ(sramfiles::usedSectors(), 500);
}

TEST_F(Files, TransactionCommitsThreeFilesTogether)
{
    for (int f = 0; f < 3; ++f)
        put(f, pattern(1500, static_cast<unsigned>(f)));
    {
        sramfiles::Transaction transaction;
        for (int f = 0; f < 3; ++f)
            expect_ok(transaction.write(f, pattern(2600, static_cast<unsigned>(f + 10))));
        // No other thread comes in between: the device lock is held.
        EXPECT_FALSE(another_thread_can_lock());
        expect_committed(transaction.commit());
        EXPECT_FALSE(transaction.isActive());
        EXPECT_EQ(transaction.write(0, "x", 1).reason(), Error::Ended);
    }
    remount();
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(stored(f), pattern(2600, static_cast<unsigned>(f + 10)));
}

// The hold ends with the transaction: at its commit or its rollback, not at its destruction.
TEST_F(Files, TransactionHoldsTheLockUntilItsCommitOrRollback)
{
    enum End { commit, rollback, refused_commit };
    for (const End end : {commit, rollback, refused_commit}) {
        SCOPED_TRACE(end);
        format();
        sramfiles::Transaction transaction;
        expect_ok(transaction.write(1, pattern(100, 2)));
        sramfiles::FileWriter writer(0);
        if (end == refused_commit) {
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            ASSERT_EQ(writer.write(pattern(2000, 3)), 2000);
        }
        if (end == rollback)
            expect_ok(transaction.rollback());
        else
            transaction.commit();
        EXPECT_EQ(transaction.isActive(), end == refused_commit);
        EXPECT_EQ(another_thread_can_lock(), end != refused_commit);
        if (end == refused_commit) {
            ASSERT_TRUE(writer.commit());
            expect_committed(transaction.commit());
            EXPECT_TRUE(another_thread_can_lock());
        }
    }
}

// A transaction belongs to the thread that made it. Used on another thread while active, it is
// refused there at once (this is a build with NDEBUG: a debug build stops), with a warning, and
// the hold and the changes stay this thread's; destroyed there, it neither waits for this
// thread's hold nor ends it. Once ended, it holds nothing, wherever it is destroyed.
TEST_F(Files, TransactionUsedOnAnotherThreadLeavesItsHoldToItsOwnThread)
{
#ifndef NDEBUG
    GTEST_SKIP() << "a debug build stops at such a use (files_plain_store_test)";
#endif
    enum Use { write, remove, commit, rollback, destroy, destroy_ended };
    for (const Use use : {write, remove, commit, rollback, destroy, destroy_ended}) {
        SCOPED_TRACE(use);
        format();
        put(0, pattern(1500, 1));
        auto* transaction = new sramfiles::Transaction;
        expect_ok(transaction->write(0, pattern(3000, 2)));
        if (use == destroy_ended)
            expect_committed(transaction->commit());

        const LoggedMessages log;
        Error refused;
        std::promise<void> done;
        std::thread other([&] {
            switch (use) {
            case write:
                refused = transaction->write(1, "x", 1);
                break;
            case remove:
                refused = transaction->remove(0);
                break;
            case commit:
                refused = transaction->commit().error();
                break;
            case rollback:
                refused = transaction->rollback();
                break;
            case destroy:
            case destroy_ended:
                delete transaction;
                break;
            }
            done.set_value();
        });
        // A use that waited for this thread's hold would wait for ever: it is given time, and
        // then the hold is ended for it.
        const bool returned =
            done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the other thread waited for this thread's hold";
        if (!returned)
            exclusive_sram_access.unlock();
        other.join();
        if (!returned)
            continue;

        if (use == destroy_ended) {
            EXPECT_TRUE(another_thread_can_lock());
            EXPECT_TRUE(log.all().isEmpty()) << qPrintable(log.all());
            continue;
        }
        EXPECT_TRUE(log.all().contains(QStringLiteral("thread other than the one that made it")))
            << qPrintable(log.all());
        EXPECT_FALSE(another_thread_can_lock());
        EXPECT_EQ(sramfiles::fileSize(0), 3000);
        if (use == destroy) {
            // Only this thread can end the hold it took for the transaction.
            exclusive_sram_access.unlock();
            EXPECT_TRUE(another_thread_can_lock());
            expect_ok(sramfiles::rollback());
            EXPECT_EQ(read_back(0), pattern(1500, 1));
            continue;
        }
        EXPECT_EQ(refused.reason(), Error::Ended);
        EXPECT_TRUE(transaction->isActive());
        expect_committed(transaction->commit());
        EXPECT_TRUE(another_thread_can_lock());
        delete transaction;
        remount();
        EXPECT_EQ(stored(0), pattern(3000, 2));
    }
}

TEST_F(Files, TransactionGoesOnWhileAWriterIsHalfWay)
{
    put(0, pattern(1500, 1));
    sramfiles::Transaction transaction;
    expect_ok(transaction.write(1, pattern(100, 2)));
    sramfiles::FileWriter writer(0);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    ASSERT_EQ(writer.write(pattern(2000, 3)), 2000);
    EXPECT_EQ(transaction.commit().error().reason(), Error::FileBusy);
    EXPECT_TRUE(transaction.isActive());
    ASSERT_TRUE(writer.commit());
    expect_committed(transaction.commit());
    EXPECT_EQ(stored(0), pattern(2000, 3));
    EXPECT_EQ(stored(1), pattern(100, 2));
}

TEST_F(Files, TransactionDestroyedUncommittedRollsBack)
{
    for (int f = 0; f < 3; ++f)
        put(f, pattern(1500, static_cast<unsigned>(f)));
    {
        sramfiles::Transaction transaction;
        expect_ok(transaction.write(0, pattern(4000, 20)));
        expect_ok(transaction.remove(1));
        expect_ok(transaction.write(2, pattern(10, 22)));
    }
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(read_back(f), pattern(1500, static_cast<unsigned>(f)));
    EXPECT_TRUE(exclusive_sram_access.tryLock());
    exclusive_sram_access.unlock();
    remount();
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(stored(f), pattern(1500, static_cast<unsigned>(f)));
}

TEST_F(Files, DataStreamThroughTheWriteAndReadDevices)
{
    const QString name = QStringLiteral("calibration, board 7");
    const QByteArray table = pattern(3000, 30);
    const double gain = 1.25;
    {
        sramfiles::FileWriter writer(4);
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        QDataStream out(&writer);
        out.setVersion(QDataStream::Qt_5_15);
        out << name << quint32{42} << table << gain;
        ASSERT_EQ(out.status(), QDataStream::Ok);
        // 4 + 40 + 4 + 4 + 3000 + 8 bytes: the first two sectors went to the device as they
        // filled, the rest waits for commit().
        EXPECT_EQ(data_lengths(writes()), (std::vector<std::int32_t>{1024, 1024}));
        EXPECT_TRUE(writer.commit());
        EXPECT_EQ(data_lengths(writes()), (std::vector<std::int32_t>{1024, 1024, 1012}));
    }
    expect_committed(sramfiles::commit());
    remount();

    sramfiles::FileReader reader(4);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(reader.size(), 3060);
    QDataStream in(&reader);
    in.setVersion(QDataStream::Qt_5_15);
    QString name_back;
    quint32 number = 0;
    QByteArray table_back;
    double gain_back = 0;
    in >> name_back >> number >> table_back >> gain_back;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(name_back, name);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(table_back, table);
    EXPECT_EQ(gain_back, gain);
    EXPECT_TRUE(reader.atEnd());
    // Small reads are served from the one sector buffer: one device read per sector.
    EXPECT_EQ(data_lengths(reads()), (std::vector<std::int32_t>{1024, 1024, 1012}));
}

TEST_F(Files, TextStreamThroughTheWriteAndReadDevices)
{
    sramfiles::FileWriter writer(8);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    {
        QTextStream out(&writer);
        for (int line = 0; line < 200; ++line)
            out << "line " << line << "\n";
    }
    ASSERT_TRUE(writer.commit());
    expect_committed(sramfiles::commit());

    sramfiles::FileReader reader(8);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&reader);
    for (int line = 0; line < 200; ++line)
        ASSERT_EQ(in.readLine(), QStringLiteral("line %1").arg(line));
    EXPECT_TRUE(in.atEnd());
}

TEST_F(Files, ReaderSeeksAndReadsAnyRange)
{
    const QByteArray contents = pattern(5000, 40);
    put(3, contents);
    sramfiles::FileReader reader(3);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    struct Range {
        qint64 at;
        qint64 length;
    };
    for (const Range range : {Range{0, 5000}, Range{1000, 100}, Range{1024, 2048}, Range{4999, 10},
                              Range{3, 4096}, Range{5000, 1}, Range{6000, 1}}) {
        SCOPED_TRACE(testing::Message() << range.at << "+" << range.length);
        ASSERT_TRUE(reader.seek(range.at));
        EXPECT_EQ(reader.read(range.length),
                  contents.mid(static_cast<int>(range.at), static_cast<int>(range.length)));
    }
    // Whole sectors go straight to the caller: one device read per sector, the last cut.
    sramfiles::FileReader whole(3);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    quorsim_clear_log();
    EXPECT_EQ(whole.readAll(), contents);
    EXPECT_EQ(data_lengths(reads()), sector_lengths(5000));

    // A reader never mixes two versions of its file.
    ASSERT_TRUE(reader.seek(0));
    expect_ok(sramfiles::writeFile(3, pattern(5000, 41)));
    char byte = 0;
    EXPECT_EQ(reader.read(&byte, 1), -1);
    EXPECT_EQ(reader.error().reason(), Error::FileChanged);
}

TEST_F(Files, WriterReplacesLongerAndShorterContents)
{
    for (const int old_size : {0, 1500, 5000}) {
        for (const int new_size : {0, 100, 1024, 2048, 2500, 6000}) {
            SCOPED_TRACE(testing::Message() << old_size << " -> " << new_size);
            format();
            put(2, pattern(old_size, 1));
            put(3, pattern(700, 3));
            const QByteArray contents = pattern(new_size, 2);
            sramfiles::FileWriter writer(2);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            for (int at = 0; at < new_size; at += 300)
                ASSERT_EQ(writer.write(contents.mid(at, 300)), std::min(300, new_size - at));
            ASSERT_TRUE(writer.commit()) << qPrintable(writer.error().message());
            EXPECT_EQ(data_lengths(writes()), sector_lengths(new_size));
            expect_committed(sramfiles::commit());
            remount();
            EXPECT_EQ(stored(2), contents);
            EXPECT_EQ(stored(3), pattern(700, 3));
            EXPECT_EQ(sramfiles::usedSectors(), 1 + (new_size + 1023) / 1024);
        }
    }
}

TEST_F(Files, WriterCancelledBeforeItsFirstSectorChangesNothing)
{
    enum End { cancel, close };
    for (const End end : {cancel, close}) {
        SCOPED_TRACE(end);
        format();
        put(1, pattern(1500, 1));
        {
            sramfiles::FileWriter writer(1);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            EXPECT_EQ(writer.write(pattern(1000, 2)), 1000);
            if (end == cancel)
                writer.cancelWriting();
            else
                writer.close();
            EXPECT_EQ(writer.write("x", 1), -1);
            EXPECT_FALSE(writer.commit());
            EXPECT_EQ(writer.error().reason(), Error::Cancelled);
        }
        EXPECT_TRUE(sim::calls().empty());
        // Other changes still commit.
        expect_ok(sramfiles::writeFile(2, pattern(10, 3)));
        expect_committed(sramfiles::commit());
        remount();
        EXPECT_EQ(stored(1), pattern(1500, 1));
        EXPECT_EQ(stored(2), pattern(10, 3));
    }
}

// Contents that never fill a sector reach the store only in commit(), as a whole-file write:
// when that write is refused, commit() says so and nothing changes.
TEST_F(Files, WriterOfLessThanASectorRefusedAtItsCommitSaysSo)
{
    enum Refusal { no_room, earlier_failure };
    for (const Refusal refusal : {no_room, earlier_failure}) {
        SCOPED_TRACE(refusal);
        format(3);
        put(1, pattern(1500, 1));
        sramfiles::FileWriter writer(1);
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        ASSERT_EQ(writer.write(pattern(100, 2)), 100);
        if (refusal == no_room) {
            expect_ok(sramfiles::writeFile(0, pattern(1024, 3)));
        } else {
            ASSERT_EQ(quorsim_fail_at(QUORSIM_WRITE, 1, -1, 0), 0);
            EXPECT_EQ(sramfiles::writeFile(0, pattern(1024, 3)).code(), SRAMAPP_E_DEVICE);
        }
        quorsim_clear_log();
        EXPECT_FALSE(writer.commit());
        EXPECT_EQ(writer.error().reason(),
                  refusal == no_room ? Error::NoRoom : Error::EarlierFailure);
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(read_back(1), pattern(1500, 1));
    }
}

TEST_F(Files, WriterGivenUpAfterItsFirstSectorMakesTheCommitRollBack)
{
    enum End { cancel, destroy, close };
    for (const End end : {cancel, destroy, close}) {
        SCOPED_TRACE(end);
        format();
        put(1, pattern(1500, 1));
        {
            sramfiles::FileWriter writer(1);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            EXPECT_EQ(writer.write(pattern(2500, 2)), 2500);
            EXPECT_EQ(writes().size(), 2u);
            if (end == cancel)
                writer.cancelWriting();
            else if (end == close)
                writer.close();
            if (end != destroy) {
                // The writer keeps its reason.
                EXPECT_FALSE(writer.commit());
                EXPECT_EQ(writer.error().reason(), Error::Cancelled);
            }
        }
        const CommitResult result = sramfiles::commit();
        EXPECT_EQ(result.outcome(), CommitResult::RolledBack);
        EXPECT_EQ(result.error().reason(), Error::Cancelled);
        EXPECT_EQ(result.error().file(), 1);
        remount();
        EXPECT_EQ(stored(1), pattern(1500, 1));
    }
}

TEST_F(Files, StoreCommitWaitsForAWriterHalfWay)
{
    put(1, pattern(1500, 1));
    sramfiles::FileWriter writer(1);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    EXPECT_EQ(writer.write(pattern(1500, 2).left(1100)), 1100);

    quorsim_clear_log();
    const CommitResult refused = sramfiles::commit();
    EXPECT_EQ(refused.outcome(), CommitResult::Failed);
    EXPECT_EQ(refused.error().reason(), Error::FileBusy);
    EXPECT_EQ(refused.error().file(), 1);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(sramfiles::writeFile(1, "x", 1).reason(), Error::FileBusy);

    EXPECT_EQ(writer.write(pattern(1500, 2).mid(1100)), 400);
    EXPECT_TRUE(writer.commit());
    expect_committed(sramfiles::commit());
    remount();
    EXPECT_EQ(stored(1), pattern(1500, 2));
}

TEST_F(Files, WriterRefusedForRoomHalfWayMakesTheCommitRollBack)
{
    format(6);
    put(0, pattern(2048, 1));
    sramfiles::FileWriter writer(0);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    EXPECT_EQ(writer.write(pattern(4096, 2)), 4096);
    EXPECT_EQ(writer.write(pattern(1024, 3)), -1);
    EXPECT_EQ(writer.error().reason(), Error::NoRoom);
    EXPECT_EQ(writer.error().sectorsFree(), 0);
    EXPECT_FALSE(writer.commit());
    const CommitResult result = sramfiles::commit();
    EXPECT_EQ(result.outcome(), CommitResult::RolledBack);
    EXPECT_EQ(result.error().reason(), Error::NoRoom);
    EXPECT_EQ(read_back(0), pattern(2048, 1));
}

// What a writer given up after its first sector does to the other changes since the last
// commit, as file_devices.h states it: over a file that was empty when it began (removed since
// the last commit included), it empties the file again and they commit; over a file with
// contents, or once the store itself failed one of its writes, the commit rolls them all back.
TEST_F(Files, WriterGivenUpDropsOnlyItsOwnChangesWhereItsFileWasEmpty)
{
    enum Before { empty, removed, contents };
    enum End { cancel, destroy, close, no_room, device_fault };
    struct Case {
        Before before;
        End end;
        Error::Reason reason;  // the rollback's, when the other changes do not commit
    };
    const Case cases[] = {
        {empty, cancel, Error::None},          {empty, destroy, Error::None},
        {empty, close, Error::None},           {empty, no_room, Error::None},
        {removed, cancel, Error::None},        {removed, destroy, Error::None},
        {empty, device_fault, Error::Store},   {contents, cancel, Error::Cancelled},
        {contents, destroy, Error::Cancelled}, {contents, no_room, Error::NoRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << ", end " << c.end);
        format(12);
        put(4, pattern(700, 4));
        if (c.before != empty)
            put(1, pattern(1500, 1));
        if (c.before == removed)
            expect_ok(sramfiles::removeFile(1));
        // Staged before the writer begins, and while it is half way.
        expect_ok(sramfiles::writeFile(4, pattern(2000, 40)));
        {
            sramfiles::FileWriter writer(1);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            ASSERT_EQ(writer.write(pattern(2048, 2)), 2048);
            expect_ok(sramfiles::writeFile(5, pattern(300, 50)));
            if (c.end == device_fault) {
                ASSERT_EQ(quorsim_fail_at(QUORSIM_WRITE, 1, -1, 0), 0);
            }
            if (c.end == no_room || c.end == device_fault)
                EXPECT_EQ(writer.write(pattern(12 * 1024, 3)), -1);
            else if (c.end == cancel)
                writer.cancelWriting();
            else if (c.end == close)
                writer.close();
        }
        const CommitResult result = sramfiles::commit();
        remount();
        if (c.reason == Error::None) {
            expect_committed(result);
            EXPECT_EQ(stored(1), QByteArray());
            EXPECT_EQ(stored(4), pattern(2000, 40));
            EXPECT_EQ(stored(5), pattern(300, 50));
        } else {
            EXPECT_EQ(result.outcome(), CommitResult::RolledBack);
            EXPECT_EQ(result.error().reason(), c.reason);
            EXPECT_EQ(result.error().file(), 1);
            EXPECT_EQ(stored(1), c.before == empty ? QByteArray() : pattern(1500, 1));
            EXPECT_EQ(stored(4), pattern(700, 4));
            EXPECT_EQ(stored(5), QByteArray());
        }
    }
}

// A writer's commit() stages, as writeFile() does: the file reads as the new contents, and
// nothing of them is durable until the store commits.
TEST_F(Files, WriterCommitOnlyStagesUntilTheStoreCommits)
{
    put(2, pattern(1500, 1));
    sramfiles::FileWriter writer(2);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    ASSERT_EQ(writer.write(pattern(2500, 2)), 2500);
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(read_back(2), pattern(2500, 2));
    // Sector writes alone: no directory, no bank word.
    EXPECT_EQ(data_lengths(writes()), sector_lengths(2500));
    remount();
    EXPECT_EQ(stored(2), pattern(1500, 1));
}

// Each device opens only in its own mode, and a wrong one is named in the words.
TEST_F(Files, DevicesRefuseAWrongOpenModeNamingIt)
{
    using Mode = QIODevice::OpenMode;
    struct Case {
        bool writer;
        Mode mode;
        const char* words;
    };
    const Case cases[] = {
        {true, QIODevice::ReadWrite,
         "writing file 2: FileWriter opens only for WriteOnly, without ReadOnly or Append; "
         "ReadWrite was given (result 4)"},
        {true, Mode(QIODevice::WriteOnly | QIODevice::Append),
         "writing file 2: FileWriter opens only for WriteOnly, without ReadOnly or Append; "
         "WriteOnly|Append was given (result 4)"},
        {true, QIODevice::ReadOnly,
         "writing file 2: FileWriter opens only for WriteOnly, without ReadOnly or Append; "
         "ReadOnly was given (result 4)"},
        {true, QIODevice::NotOpen,
         "writing file 2: FileWriter opens only for WriteOnly, without ReadOnly or Append; "
         "NotOpen was given (result 4)"},
        {false, QIODevice::WriteOnly,
         "reading file 2: FileReader opens only for ReadOnly, with Text or Unbuffered if wanted; "
         "WriteOnly was given (result 4)"},
        {false, Mode(QIODevice::ReadOnly | QIODevice::Truncate),
         "reading file 2: FileReader opens only for ReadOnly, with Text or Unbuffered if wanted; "
         "ReadOnly|Truncate was given (result 4)"},
    };
    put(2, pattern(1500, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        sramfiles::FileWriter writer(2);
        sramfiles::FileReader reader(2);
        QIODevice& device = c.writer ? static_cast<QIODevice&>(writer) : reader;
        EXPECT_FALSE(device.open(c.mode));
        const Error refused = c.writer ? writer.error() : reader.error();
        EXPECT_EQ(refused.reason(), Error::BadOpenMode);
        EXPECT_EQ(refused.code(), SRAMAPP_E_ARGUMENT);
        EXPECT_EQ(refused.openMode(), static_cast<int>(c.mode));
        EXPECT_EQ(refused.message(), QString::fromLatin1(c.words));
        EXPECT_EQ(device.errorString(), QString::fromLatin1(c.words));
        EXPECT_FALSE(device.isOpen());
        // Refused so, the device opens in its own mode.
        EXPECT_TRUE(device.open(c.writer ? QIODevice::WriteOnly : QIODevice::ReadOnly));
    }
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(read_back(2), pattern(1500, 1));
}

// The library knows neither the store id nor the slot limit of a mount through SramApp_Init
// alone, so such a store is not mounted for it, and the words say what to call.
TEST_F(Files, AStoreMountedThroughSramAppInitAloneIsNotMountedForTheLibrary)
{
    ASSERT_EQ(sramfiles::mount(store_id + 1).code(), SRAMAPP_E_MISMATCH);
    ASSERT_EQ(SramApp_Init(1, 0, 500), SRAMAPP_OK);
    const QByteArray contents = pattern(700, 1);
    ASSERT_EQ(
        SramApp_UpdateSect(0, reinterpret_cast<const unsigned char*>(contents.data()), 700, 0),
        SRAMAPP_OK);
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);

    QByteArray read;
    const Error refused = sramfiles::readFile(0, &read);
    EXPECT_EQ(refused.reason(), Error::NotMounted);
    EXPECT_EQ(refused.message(),
              QStringLiteral("reading file 0: sramfiles has not mounted the store: call "
                             "sramfiles::mount() or sramfiles::format() (a mount through "
                             "SramApp_Init alone does not count) (result 4)"));
    EXPECT_EQ(sramfiles::fileSize(0), -1);
    EXPECT_EQ(sramfiles::usedSectors(), 0);
    EXPECT_EQ(sramfiles::freeSectors(), 0);
    EXPECT_EQ(sramfiles::writeFile(1, "x", 1).reason(), Error::NotMounted);
    EXPECT_EQ(SramApp_Size(1), 0u);

    expect_ok(sramfiles::mount(0));
    EXPECT_EQ(read_back(0), contents);
    EXPECT_EQ(sramfiles::fileSize(0), 700);
    EXPECT_EQ(sramfiles::usedSectors(), 1);
}

TEST_F(Files, RefusesEverythingUntilMounted)
{
    EXPECT_EQ(sramfiles::mount(store_id + 1).code(), SRAMAPP_E_MISMATCH);
    QByteArray contents("left over");
    EXPECT_EQ(sramfiles::readFile(0, &contents).reason(), Error::NotMounted);
    EXPECT_TRUE(contents.isEmpty());
    EXPECT_EQ(sramfiles::writeFile(0, "x", 1).reason(), Error::NotMounted);
    EXPECT_EQ(sramfiles::commit().error().reason(), Error::NotMounted);
    EXPECT_EQ(sramfiles::freeSectors(), 0);
    EXPECT_EQ(sramfiles::usedSectors(), 0);
    EXPECT_EQ(sramfiles::fileSize(0), -1);
    sramfiles::FileReader reader(0);
    EXPECT_FALSE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(sramfiles::mount(store_id, 501).reason(), Error::BadArgument);
    expect_ok(sramfiles::mount(store_id));
}

TEST_F(Files, ErrorsSayWhatHappenedInWords)
{
    ASSERT_EQ(quorsim_fail_at(QUORSIM_WRITE, 2, -1, 0), 0);
    const Error failed = sramfiles::writeFile(5, pattern(3000, 1));
    EXPECT_EQ(failed.message(), QStringLiteral("writing file 5 at offset 1024: a device call "
                                               "failed (result 1)"));
    EXPECT_EQ(sramfiles::commit().message(),
              QStringLiteral("rolled back, every change since the last commit dropped, after "
                             "writing file 5 at offset 1024: a device call failed (result 1)"));
    format(3);
    EXPECT_EQ(sramfiles::writeFile(0, pattern(4000, 1)).message(),
              QStringLiteral("writing file 0: not enough free sectors, 4 needed and 3 free "
                             "(copy-on-write keeps the sectors it replaces until the commit) "
                             "(result 6)"));
    EXPECT_EQ(Error().message(), QStringLiteral("no error"));
}

// Waits until another thread waits for the device lock, which this thread holds. Where the
// waits can be seen, that is certain, however the threads are scheduled; elsewhere the wait is
// for `ready` and then a little longer, which makes it likely. False when no wait was seen
// within 10 seconds.
bool wait_until_another_thread_waits(const std::atomic<bool>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
#if defined(LOCK_WAITS)
    static_cast<void>(ready);
    while (lock_waits() == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
#else
    while (!ready) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
    return true;
}

// Every sector of a whole-file write carries its writer's tag; the device must see each write's
// sectors back to back. The first sector of the first thread's first write waits until the
// second thread waits for the lock, so that the second thread's write comes while the first
// one is half way.
std::vector<unsigned char> write_tags;
std::atomic<bool> first_started{false};
std::atomic<bool> second_trying{false};
std::atomic<bool> second_waited{false};

void record_tag(void*, std::int32_t address, const unsigned char* data, std::int32_t length)
{
    if (address < static_cast<std::int32_t>(data_area) || length == 0)
        return;
    write_tags.push_back(data[0]);
    if (data[0] == 'a' && !first_started) {
        first_started = true;
        second_waited = wait_until_another_thread_waits(second_trying);
    }
}

TEST_F(Files, TwoThreadsWritingWholeFilesNeverInterleaveSectors)
{
    constexpr int sectors = 12;
    constexpr int rounds = 40;
    quorsim_set_logging(0);
    write_tags.clear();
    first_started = false;
    second_trying = false;
    second_waited = false;
#if defined(LOCK_WAITS)
    reset_lock_waits();
#endif
    quorsim_set_write_observer(record_tag, nullptr);
    std::atomic<int> failures{0};
    auto writer = [&](int file, char tag) {
        const QByteArray contents(sectors * 1024, tag);
        for (int round = 0; round < rounds; ++round) {
            if (sramfiles::writeFile(file, contents).isError())
                ++failures;
            if (!sramfiles::commit().isCommitted())
                ++failures;
        }
    };
    std::thread first(writer, 1, 'a');
    std::thread second([&] {
        while (!first_started)
            std::this_thread::yield();
        second_trying = true;
        writer(2, 'b');
    });
    first.join();
    second.join();
    quorsim_set_write_observer(nullptr, nullptr);
    quorsim_set_logging(1);

    EXPECT_TRUE(second_waited);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(quorsim_overlaps(), 0u);
    ASSERT_EQ(write_tags.size(), static_cast<std::size_t>(2 * rounds * sectors));
    for (std::size_t run = 0; run < write_tags.size(); run += sectors)
        for (std::size_t i = run; i < run + sectors; ++i)
            ASSERT_EQ(write_tags[i], write_tags[run]) << "sector " << i;
    EXPECT_EQ(stored(1), QByteArray(sectors * 1024, 'a'));
    EXPECT_EQ(stored(2), QByteArray(sectors * 1024, 'b'));
}

#if defined(LOCK_WAITS)
// The room a write needs is checked with the lock held. While this thread holds the lock,
// another thread's write of two sectors waits for it; this thread then takes three of the four
// free sectors, and the other write, once it has the lock, is refused for room before any
// device write.
TEST_F(Files, RoomIsCheckedWithTheLockHeld)
{
    format(4);
    reset_lock_waits();
    Error other_write;
    exclusive_sram_access.lock();
    std::thread other([&] { other_write = sramfiles::writeFile(1, pattern(2048, 1)); });
    const std::atomic<bool> unused{true};
    const bool waited = wait_until_another_thread_waits(unused);
    EXPECT_TRUE(waited) << "the other thread's write never waited for the lock";
    if (waited)
        expect_ok(sramfiles::writeFile(0, pattern(3 * 1024, 2)));
    quorsim_clear_log();
    exclusive_sram_access.unlock();
    other.join();
    if (!waited)
        return;
    EXPECT_EQ(other_write.reason(), Error::NoRoom) << qPrintable(other_write.message());
    EXPECT_EQ(other_write.sectorsNeeded(), 2);
    EXPECT_EQ(other_write.sectorsFree(), 1);
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(sramfiles::pendingFailure().isError());
    expect_committed(sramfiles::commit());
    remount();
    EXPECT_EQ(stored(0), pattern(3 * 1024, 2));
    EXPECT_EQ(stored(1), QByteArray());
}
#endif

}  // namespace
