// The service work on a whole store over the simulated QuorApi: a saved region put back byte for
// byte, a restore cut by the power at every byte of every write, bringing back the previous
// commit when the current directory is damaged, and an import of several files cut by the power
// at every byte of every write, in one commit and in two steps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/sramfiles.h"
#include "platform/io/sram.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "support/pattern.h"
#include "tools/service/file_folder.h"
#include "tools/service/store_region.h"

namespace {

using Files = std::array<Bytes, sramapp::file_count>;
using sramservice::region_length;
using sramservice::region_offset;

// Replaces file `index` of the mounted store with `contents` (the file is empty before).
void put(std::uint32_t index, const Bytes& contents)
{
    for (std::uint32_t offset = 0; offset < contents.size(); offset += sramapp::sector_size) {
        const auto length = static_cast<std::uint32_t>(
            std::min<std::size_t>(sramapp::sector_size, contents.size() - offset));
        ASSERT_EQ(SramApp_UpdateSect(index, contents.data() + offset, length, offset), SRAMAPP_OK);
    }
}

Files mounted_files()
{
    Files files;
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
        files[i].resize(SramApp_Size(i));
        if (!files[i].empty()) {
            EXPECT_EQ(SramApp_fileRead(static_cast<std::int32_t>(i + 1), files[i].data(),
                                       static_cast<std::uint32_t>(files[i].size()), 0),
                      SRAMAPP_OK);
        }
    }
    return files;
}

// Formats a store with `store_id` and commits `files` into it.
void make_store(std::uint32_t store_id, const Files& files)
{
    ASSERT_EQ(SramApp_Init(1, store_id, 500), SRAMAPP_OK);
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i)
        put(i, files[i]);
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
}

Bytes dump()
{
    Bytes region(region_length);
    EXPECT_EQ(sramservice::read_region(sram, region.data()), 0);
    return region;
}

Bytes xram_copy()
{
    return Bytes(quorsim_xram(), quorsim_xram() + quorsim_xram_size());
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorsim_reset();
        quorsim_set_logging(0);
        old_files[0] = pattern(3000, 1);
        old_files[5] = pattern(1024, 2);
        new_files[0] = pattern(700, 3);
        new_files[2] = pattern(40 * 1024 + 9, 4);
        new_files[15] = pattern(1, 5);
    }
    void TearDown() override { quorsim_set_logging(1); }

    // The region of a store with new_files under store id 9, and XRAM holding old_files under
    // store id 0 with some bytes outside the store, as a board's XRAM holds other data there.
    Bytes saved_region_and_old_store()
    {
        make_store(9, new_files);
        const Bytes saved = dump();
        quorsim_reset();
        quorsim_set_logging(0);
        std::memset(quorsim_xram(), 0x5A, region_offset);
        std::memset(quorsim_xram() + sramapp::store_end, 0xA5,
                    quorsim_xram_size() - sramapp::store_end);
        make_store(0, old_files);
        return saved;
    }

    Files old_files;
    Files new_files;
};

TEST_F(ServiceTest, ARestoredRegionIsTheSavedOneByteForByteAndNothingOutsideChanges)
{
    const Bytes saved = saved_region_and_old_store();
    const Bytes before = xram_copy();
    QuorSimCounters counters{};
    quorsim_counters(&counters);

    int failed_write = 7;
    ASSERT_EQ(sramservice::restore_region(sram, saved.data(), &failed_write), 0);
    EXPECT_EQ(failed_write, -1);
    QuorSimCounters after{};
    quorsim_counters(&after);
    EXPECT_EQ(after.writes - counters.writes, 5u);
    EXPECT_EQ(after.bytes_written - counters.bytes_written, region_length + 4u);

    const Bytes xram = xram_copy();
    EXPECT_EQ(Bytes(xram.begin() + region_offset, xram.begin() + sramapp::store_end), saved);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + region_offset, xram.begin()));
    EXPECT_TRUE(std::equal(before.begin() + sramapp::store_end, before.end(),
                           xram.begin() + sramapp::store_end));
    ASSERT_EQ(SramApp_Init(0, 9, 500), SRAMAPP_OK);
    EXPECT_EQ(mounted_files(), new_files);
}

// Every write of a restore is recorded, then replayed onto the old XRAM one byte at a time; before
// the first byte and after every byte the store is mounted. It must mount as the old store with
// the old files, or refuse with "unformatted"; once every byte is written it mounts as the saved
// store.
TEST_F(ServiceTest, APowerCutAtAnyByteOfARestoreLeavesTheOldStoreOrNone)
{
    const Bytes saved = saved_region_and_old_store();
    const Bytes before = xram_copy();

    struct Write {
        std::int32_t address;
        Bytes data;
    };
    std::vector<Write> writes;
    quorsim_set_write_observer(
        [](void* context, std::int32_t address, const unsigned char* data, std::int32_t length) {
            static_cast<std::vector<Write>*>(context)->push_back(
                {address, Bytes(data, data + length)});
        },
        &writes);
    ASSERT_EQ(sramservice::restore_region(sram, saved.data()), 0);
    quorsim_set_write_observer(nullptr, nullptr);
    ASSERT_EQ(writes.size(), 5u);

    unsigned char* xram = quorsim_xram();
    std::memcpy(xram, before.data(), before.size());
    std::uint64_t cut_points = 0, old_store = 0, unformatted = 0, losses = 0;
    auto judge = [&] {
        ++cut_points;
        const std::uint32_t result = SramApp_Init(0, 0, 500);
        if (result == SRAMAPP_E_UNFORMATTED)
            ++unformatted;
        else if (result == SRAMAPP_OK && mounted_files() == old_files)
            ++old_store;
        else
            ++losses;
    };
    for (const Write& write : writes) {
        for (std::size_t k = 0; k < write.data.size(); ++k) {
            judge();
            xram[static_cast<std::size_t>(write.address) + k] = write.data[k];
        }
    }
    ASSERT_EQ(SramApp_Init(0, 9, 500), SRAMAPP_OK);
    EXPECT_EQ(mounted_files(), new_files);

    EXPECT_EQ(losses, 0u);
    EXPECT_EQ(cut_points, std::uint64_t{region_length} + 4);
    EXPECT_EQ(old_store, 1u);  // before the first byte; after it the magic is gone
    EXPECT_EQ(unformatted, cut_points - 1);
    RecordProperty("cut_points", static_cast<int>(cut_points));
}

TEST_F(ServiceTest, ARestoreThatFailsSaysWhichWrite)
{
    const Bytes saved = saved_region_and_old_store();
    quorsim_fail_at(QUORSIM_WRITE, 2, -9, 0);
    int failed_write = -1;
    EXPECT_EQ(sramservice::restore_region(sram, saved.data(), &failed_write), -9);
    EXPECT_EQ(failed_write, 1);
    EXPECT_EQ(SramApp_Init(0, 0, 500), SRAMAPP_E_UNFORMATTED);
}

// Two commits: file 0 holds "first" in the bank that the bank word does not name, "second" in
// the current one.
class RecoveryTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        first = pattern(2500, 10);
        second = pattern(1200, 11);
        ASSERT_EQ(SramApp_Init(1, 0, 500), SRAMAPP_OK);
        put(0, first);
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
        ASSERT_EQ(SramApp_Truncate(0, 0), SRAMAPP_OK);
        put(0, second);
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
        current_bank = sramapp::load_u32_le(quorsim_xram() + sramapp::bank_word_offset);
    }

public:
    void damage_bank(std::uint32_t bank)
    {
        quorsim_xram()[sramapp::directory_bank_offset(bank) + 1072] ^= 0x01;  // its checksum
    }

protected:
    sramservice::RecoveryPlan plan(std::uint32_t store_id = 0)
    {
        sramservice::RecoveryPlan result;
        EXPECT_EQ(sramservice::plan_recovery(sram, store_id, &result), 0);
        return result;
    }

    Bytes first, second;
    std::uint32_t current_bank = 0;
};

TEST_F(RecoveryTest, BringsBackThePreviousCommitWhenTheCurrentDirectoryIsDamaged)
{
    damage_bank(current_bank);
    ASSERT_EQ(SramApp_Init(0, 0, 500), SRAMAPP_E_CORRUPT);

    const sramservice::RecoveryPlan recovery = plan();
    ASSERT_TRUE(recovery.possible) << recovery.reason;
    EXPECT_EQ(recovery.current.result, SRAMAPP_E_CORRUPT);
    EXPECT_EQ(recovery.other_bank, 1 - current_bank);
    EXPECT_EQ(recovery.other.file_size[0], first.size());

    const Bytes before = xram_copy();
    ASSERT_EQ(sramservice::apply_recovery(sram, recovery), 0);
    const Bytes after = xram_copy();
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (before[i] != after[i]) {
            ASSERT_TRUE(i >= sramapp::bank_word_offset && i < sramapp::bank_word_offset + 4) << i;
        }
    }
    ASSERT_EQ(SramApp_Init(0, 0, 500), SRAMAPP_OK);
    Files expected;
    expected[0] = first;
    EXPECT_EQ(mounted_files(), expected);
}

TEST_F(RecoveryTest, RefusesAndSaysWhy)
{
    struct Case {
        const char* name;
        void (*prepare)(RecoveryTest&);
        std::uint32_t store_id;
        const char* reason_part;
    };
    const Case cases[] = {
        {"current directory mounts", [](RecoveryTest&) {}, 0, "nothing to recover"},
        {"both banks damaged",
         [](RecoveryTest& t) {
             t.damage_bank(0);
             t.damage_bank(1);
         },
         0, "other bank"},
        {"another store id", [](RecoveryTest&) {}, 4, "another store id"},
        {"no magic", [](RecoveryTest&) { quorsim_xram()[sramapp::magic_offset] = 0; }, 0, "magic"},
        {"bank word names no bank",
         [](RecoveryTest&) { quorsim_xram()[sramapp::bank_word_offset] = 2; }, 0, "neither bank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare(*this);
        const Bytes before = xram_copy();
        const sramservice::RecoveryPlan recovery = plan(c.store_id);
        EXPECT_FALSE(recovery.possible);
        EXPECT_NE(std::string(recovery.reason).find(c.reason_part), std::string::npos)
            << recovery.reason;
        EXPECT_EQ(xram_copy(), before);
    }
}

// An import's writes, recorded and then replayed onto the XRAM it started from one byte at a time:
// before the first byte and after every one the store is mounted and all sixteen files are read,
// and each time they must be one of the states the import allows.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorsim_reset();
        quorsim_set_logging(0);
    }
    void TearDown() override { quorsim_set_logging(1); }

    // Commits `files` (index, contents) into a freshly formatted store.
    static void make_store(const std::vector<sramservice::FileContents>& files)
    {
        ASSERT_FALSE(sramfiles::format(0).isError());
        ASSERT_FALSE(sramservice::write_files(files).isError());
        ASSERT_TRUE(sramfiles::commit().isCommitted());
    }

    static QByteArray text(std::size_t length, unsigned seed)
    {
        const Bytes bytes = pattern(length, seed);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
    }

    static Files files_of(const std::vector<sramservice::FileContents>& files, Files base = {})
    {
        for (const sramservice::FileContents& file : files)
            base[static_cast<std::size_t>(file.index)].assign(file.contents.begin(),
                                                              file.contents.end());
        return base;
    }

    // Runs `import` with every write recorded, then replays the writes onto the XRAM as it was
    // before, judging each cut point. Returns how often each of `states` was seen, and in
    // *losses the cut points that showed none of them.
    std::vector<std::uint64_t> cut_everywhere(const std::function<void()>& import,
                                              const std::vector<Files>& states,
                                              std::uint64_t* losses)
    {
        struct Write {
            std::int32_t address;
            Bytes data;
        };
        std::vector<Write> writes;
        const Bytes before = xram_copy();
        quorsim_set_write_observer(
            [](void* context, std::int32_t address, const unsigned char* data,
               std::int32_t length) {
                static_cast<std::vector<Write>*>(context)->push_back(
                    {address, Bytes(data, data + length)});
            },
            &writes);
        import();
        quorsim_set_write_observer(nullptr, nullptr);
        recorded_writes = writes.size();

        std::memcpy(quorsim_xram(), before.data(), before.size());
        std::vector<std::uint64_t> seen(states.size(), 0);
        *losses = 0;
        const auto judge = [&] {
            ++cut_points;
            if (SramApp_Init(0, 0, 500) == SRAMAPP_OK) {
                const Files files = mounted_files();
                for (std::size_t k = 0; k < states.size(); ++k) {
                    if (files == states[k]) {
                        ++seen[k];
                        return;
                    }
                }
            }
            ++*losses;
        };
        for (const Write& write : writes) {
            for (std::size_t k = 0; k < write.data.size(); ++k) {
                judge();
                quorsim_xram()[static_cast<std::size_t>(write.address) + k] = write.data[k];
            }
        }
        judge();
        return seen;
    }

    std::uint64_t cut_points = 0;
    std::size_t recorded_writes = 0;
};

TEST_F(ImportTest, ACutAtAnyByteOfAOneCommitImportLeavesEveryFileOldOrEveryFileNew)
{
    const std::vector<sramservice::FileContents> old{
        {0, text(3000, 1)}, {5, text(1024, 2)}, {9, text(700, 3)}};
    // File 5 emptied, files 0 and 2 written, file 15 new; file 9 stays.
    const std::vector<sramservice::FileContents> imported{
        {0, text(2000, 4)}, {2, text(40 * 1024 + 9, 5)}, {5, QByteArray()}, {15, text(1, 6)}};
    make_store(old);
    ASSERT_FALSE(sramfiles::mount(0).isError());
    const sramservice::ReplacePlan plan = sramservice::plan_replacement(imported, 500);
    ASSERT_TRUE(plan.one_commit());
    EXPECT_EQ(plan.needed, 2 + 41 + 0 + 1);

    std::uint64_t losses = 0;
    const Files old_state = files_of(old);
    const Files new_state = files_of(imported, old_state);
    const std::vector<std::uint64_t> seen = cut_everywhere(
        [&] {
            ASSERT_FALSE(sramservice::write_files(imported).isError());
            ASSERT_TRUE(sramfiles::commit().isCommitted());
        },
        {old_state, new_state}, &losses);

    EXPECT_EQ(recorded_writes, 44u + 2u);  // the sectors, the directory, the bank word
    EXPECT_EQ(losses, 0u);
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
    EXPECT_EQ(seen[0] + seen[1], cut_points);
    std::printf("one-commit import: %zu writes, %llu cut points: %llu all old, %llu all new, "
                "%llu losses\n",
                recorded_writes, static_cast<unsigned long long>(cut_points),
                static_cast<unsigned long long>(seen[0]), static_cast<unsigned long long>(seen[1]),
                static_cast<unsigned long long>(losses));
}

// Too large to sit beside its old copy under a slot limit of 40: emptied and committed first,
// then written and committed.
TEST_F(ImportTest, ACutAtAnyByteOfAnImportInStepsLeavesTheFileOldEmptyOrNew)
{
    const std::vector<sramservice::FileContents> old{{0, text(20 * 1024, 1)}, {1, text(5000, 2)}};
    const std::vector<sramservice::FileContents> imported{{0, text(18 * 1024 - 3, 3)}};
    make_store(old);
    ASSERT_FALSE(sramfiles::mount(0, 40).isError());
    const sramservice::ReplacePlan plan = sramservice::plan_replacement(imported, 40);
    EXPECT_EQ(plan.needed, 18);
    EXPECT_EQ(plan.free, 15);
    EXPECT_EQ(plan.free_after_emptying, 35);
    ASSERT_FALSE(plan.one_commit());
    ASSERT_TRUE(plan.in_steps());
    // One commit is refused before any device write.
    EXPECT_EQ(sramservice::write_files(imported).reason(), sramfiles::Error::NoRoom);

    std::uint64_t losses = 0;
    const Files old_state = files_of(old);
    const Files emptied = files_of({{0, QByteArray()}}, old_state);
    const Files new_state = files_of(imported, old_state);
    const std::vector<std::uint64_t> seen = cut_everywhere(
        [&] {
            ASSERT_FALSE(sramservice::empty_files(imported).isError());
            ASSERT_TRUE(sramfiles::commit().isCommitted());
            ASSERT_FALSE(sramservice::write_files(imported).isError());
            ASSERT_TRUE(sramfiles::commit().isCommitted());
        },
        {old_state, emptied, new_state}, &losses);

    EXPECT_EQ(recorded_writes, 2u + 18u + 2u);
    EXPECT_EQ(losses, 0u);
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
    EXPECT_GT(seen[2], 0u);
    std::printf("import in steps: %zu writes, %llu cut points: %llu old, %llu emptied, %llu new, "
                "%llu losses\n",
                recorded_writes, static_cast<unsigned long long>(cut_points),
                static_cast<unsigned long long>(seen[0]), static_cast<unsigned long long>(seen[1]),
                static_cast<unsigned long long>(seen[2]), static_cast<unsigned long long>(losses));
}

}  // namespace
