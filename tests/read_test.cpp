// SramApp_Read, SramApp_fileRead and SramApp_Size.
#include "support/named_cases.h"
#include "support/store_fixture.h"

namespace {

using namespace sramapp;

// File index 2 (file number 3) holds 3000 bytes, file 0 1024, file 1 1500; files 3 to 15 are
// empty. Everything committed.
class ReadTest : public StoreTest {
protected:
    // The files are committed before the log is cleared, so a rollback has a known state to return
    // to and the call lists in the tests hold only what each test itself caused.
    void SetUp() override
    {
        StoreTest::SetUp();
        format();
        put(0, pattern(1024, 0));
        put(1, pattern(1500, 1));
        put(2, pattern(3000, 2));
        ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
        quorsim_clear_log();
    }

    // Adds k to the file's first logical sector and looks the sum up in the working directory's
    // sector map. It does not check k, which must stay below the file's sector count.
    std::uint32_t physical_sector(std::uint32_t index, std::uint32_t k)
    {
        return state().working_directory.sector_map[state().first_sector[index] + k];
    }

    // Copies the sector's 1024 bytes out of the simulated device, including those past the file's
    // end, as a reference that does not pass through the read functions.
    Bytes physical_bytes(std::uint32_t p)
    {
        return Bytes(sim::at(sector_address(p)), sim::at(sector_address(p)) + 1024);
    }
};

TEST_F(ReadTest, AFileReadAcrossASectorBoundaryReadsBothSectorsWhole)
{
    // Offset 1000 leaves 24 bytes in the file's first sector and 76 in its second. Both sectors
    // are still transferred whole, 1024 bytes each.
    Bytes destination(100, 0xAA);
    ASSERT_EQ(SramApp_fileRead(3, destination.data(), 100, 1000), SRAMAPP_OK);
    const std::vector<QuorSimCall> expected{sim::read(sector_address(physical_sector(2, 0)), 1024),
                                            sim::read(sector_address(physical_sector(2, 1)), 1024)};
    EXPECT_EQ(sim::transfers(), expected);
    const Bytes file = pattern(3000, 2);
    EXPECT_EQ(destination, Bytes(file.begin() + 1000, file.begin() + 1100));
}

TEST_F(ReadTest, AFileReadStopsAtTheFirstSectorPastTheFileAfterDeliveringTheEarlierOnes)
{
    // File number 1 is index 0 and has a single sector. Bytes 1000 to 1023 arrive, then the range
    // enters a second sector that the file lacks: the answer is an error, and the other 76 bytes
    // keep their 0xAA.
    Bytes destination(100, 0xAA);
    ASSERT_EQ(SramApp_fileRead(1, destination.data(), 100, 1000), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(sim::transfers().size(), 1u);
    const Bytes file = pattern(1024, 0);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 24),
              Bytes(file.begin() + 1000, file.end()));
    EXPECT_EQ(Bytes(destination.begin() + 24, destination.end()), Bytes(76, 0xAA));
}

TEST_F(ReadTest, AFileReadWhoseSectorReadFailsLeavesThatSectorOut)
{
    Bytes destination(2048, 0xAA);
    // The second read fails, so the first 1024 bytes are delivered and the second half of the
    // buffer must stay as it was.
    quorsim_fail_at(QUORSIM_READ, 2, 5, 0);
    ASSERT_EQ(SramApp_fileRead(3, destination.data(), 2048, 0), SRAMAPP_E_DEVICE);
    const Bytes file = pattern(3000, 2);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 1024),
              Bytes(file.begin(), file.begin() + 1024));
    EXPECT_EQ(Bytes(destination.begin() + 1024, destination.end()), Bytes(1024, 0xAA));
}

TEST_F(ReadTest, ReadsWithinTheLastSectorPastTheSizeDeliverWhatTheSectorHolds)
{
    // The file's 1500 bytes put 476 in its second sector. Offset 1400 is byte 376 there, and 600
    // bytes end at 976, still inside that sector: one transfer suffices, and the bytes from 476 on
    // come from the sector, not the file.
    Bytes destination(600);
    ASSERT_EQ(SramApp_fileRead(2, destination.data(), 600, 1400), SRAMAPP_OK);
    EXPECT_EQ(sim::transfers().size(), 1u);
    const Bytes sector = physical_bytes(physical_sector(1, 1));
    EXPECT_EQ(destination, Bytes(sector.begin() + 376, sector.begin() + 976));

    Bytes whole(1024);
    ASSERT_EQ(SramApp_Read(1, whole.data(), 1024, 1024), SRAMAPP_OK);
    EXPECT_EQ(whole, sector);
    const Bytes file = pattern(1500, 1);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 476), Bytes(file.begin() + 1024, file.end()));
}

TEST_F(ReadTest, AReadTakesOneSectorStraightIntoTheDestination)
{
    Bytes destination(1024);
    ASSERT_EQ(SramApp_Read(0, destination.data(), 1024, 0), SRAMAPP_OK);
    EXPECT_EQ(destination, pattern(1024, 0));
    const std::vector<QuorSimCall> expected{sim::read(sector_address(physical_sector(0, 0)), 1024)};
    EXPECT_EQ(sim::transfers(), expected);

    quorsim_clear_log();
    // A zero length inside the file still reaches the device, as a transfer of 0 bytes, whereas
    // SramApp_fileRead with length 0 returns before any device call.
    ASSERT_EQ(SramApp_Read(2, destination.data(), 0, 2048), SRAMAPP_OK);
    const std::vector<QuorSimCall> empty_read{sim::read(sector_address(physical_sector(2, 2)), 0)};
    EXPECT_EQ(sim::transfers(), empty_read);

    quorsim_fail_at(QUORSIM_READ, 1, 5, 0);
    EXPECT_EQ(SramApp_Read(0, destination.data(), 1024, 0), SRAMAPP_E_DEVICE);
}

struct ReadCase : NamedCase {
    std::uint32_t index;
    std::uint32_t length;
    std::uint32_t offset;
};

class ReadRefusals : public ReadTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRefusals, GiveFourWithoutADeviceCall)
{
    const ReadCase& c = GetParam();
    Bytes destination(2048, 0xAA);
    // A refusal has three parts: the argument error, no call to the device, and a destination that
    // keeps its fill.
    EXPECT_EQ(SramApp_Read(c.index, destination.data(), c.length, c.offset), SRAMAPP_E_ARGUMENT);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(destination, Bytes(2048, 0xAA));
}

// Length1025 is one byte more than a sector, and Offset512 does not start on one. The 3000 bytes
// of file 2 take three sectors, so 3072 is the first offset past them. A zero length does not
// excuse an empty file.
const ReadCase read_refusals[] = {
    {{"Index16"}, 16, 100, 0},         {{"Length1025"}, 2, 1025, 0},
    {{"Offset512"}, 2, 100, 512},      {{"EveryTestFails"}, 16, 1025, 512},
    {{"AtTheFilesEnd"}, 0, 100, 1024}, {{"PastTheFilesEnd"}, 2, 100, 3072},
    {{"EmptyFile"}, 3, 100, 0},        {{"EmptyFileZeroLength"}, 3, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadRefusals, ::testing::ValuesIn(read_refusals), case_name);

struct FileReadCase : NamedCase {
    // Signed, unlike the index in ReadCase, so that a negative number can be a case.
    std::int32_t file_number;
    std::uint32_t length;
    std::uint32_t offset;
    std::uint32_t result;
};

class FileReadRefusals : public ReadTest, public ::testing::WithParamInterface<FileReadCase> {};

TEST_P(FileReadRefusals, GiveFourWithoutADeviceCall)
{
    const FileReadCase& c = GetParam();
    Bytes destination(2048, 0xAA);
    EXPECT_EQ(SramApp_fileRead(c.file_number, destination.data(), c.length, c.offset), c.result);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(destination, Bytes(2048, 0xAA));
}

// For file number 3 the limit is the size rounded up to whole sectors, 3072 and not 3000. In
// TopOfTheRange, offset plus length would wrap to 9 in 32 bits, and the read must be refused
// rather than start near the file's beginning.
const FileReadCase file_read_refusals[] = {
    {{"FileNumber0"}, 0, 10, 0, SRAMAPP_E_ARGUMENT},
    {{"FileNumber17"}, 17, 10, 0, SRAMAPP_E_ARGUMENT},
    {{"NegativeFileNumber"}, -1, 10, 0, SRAMAPP_E_ARGUMENT},
    {{"EmptyFile"}, 4, 10, 0, SRAMAPP_E_ARGUMENT},
    {{"AtTheRoundedUpSize"}, 3, 10, 3072, SRAMAPP_E_ARGUMENT},
    {{"PastTheRoundedUpSize"}, 3, 10, 5000, SRAMAPP_E_ARGUMENT},
    {{"TopOfTheRange"}, 3, 10, 4294967295u, SRAMAPP_E_ARGUMENT},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileReadRefusals, ::testing::ValuesIn(file_read_refusals),
                         case_name);

TEST_F(ReadTest, AFileReadOfNothingAnswersZeroAtOnceForEveryFileNumber)
{
    Bytes destination(16, 0xAA);
    // Length 0 takes precedence over the other checks: neither a file number outside 1 to 16 nor
    // offset 5000, past the end of every file here, turns the answer into an error.
    for (std::int32_t file_number : {INT32_MIN, -1, 0, 1, 3, 16, 17, INT32_MAX}) {
        EXPECT_EQ(SramApp_fileRead(file_number, destination.data(), 0, 5000), SRAMAPP_OK)
            << file_number;
    }
    EXPECT_TRUE(sim::calls().empty());
}

TEST_F(ReadTest, FileNumberOneIsIndexZero)
{
    Bytes destination(1024);
    ASSERT_EQ(SramApp_fileRead(1, destination.data(), 1024, 0), SRAMAPP_OK);
    EXPECT_EQ(destination, pattern(1024, 0));
    Bytes two(2048);
    ASSERT_EQ(SramApp_fileRead(3, two.data(), 2048, 0), SRAMAPP_OK);
    // The log is not cleared between the two reads, so it holds one sector for the first and two
    // for the second.
    EXPECT_EQ(sim::transfers().size(), 3u);
}

TEST_F(ReadTest, SizeOfIndex16IsZero)
{
    // An index past 15 gives size 0 and no error code, so a caller cannot tell it from an empty
    // file.
    EXPECT_EQ(SramApp_Size(16), 0u);
    EXPECT_EQ(SramApp_Size(0xFFFFFFFF), 0u);
    EXPECT_EQ(SramApp_Size(2), 3000u);
    EXPECT_TRUE(sim::calls().empty());
}

TEST_F(ReadTest, ReadsSeeUncommittedWritesAndAfterARollbackTheCommit)
{
    const Bytes sector = pattern(1024, 50);
    // Neither write is committed yet. Index 2 and file number 3 name the same file, so both read
    // functions must show the new sector.
    ASSERT_EQ(SramApp_UpdateSect(2, sector.data(), 1024, 1024), SRAMAPP_OK);
    ASSERT_EQ(SramApp_UpdateSect(3, sector.data(), 200, 0), SRAMAPP_OK);
    Bytes one(1024);
    ASSERT_EQ(SramApp_Read(2, one.data(), 1024, 1024), SRAMAPP_OK);
    EXPECT_EQ(one, sector);
    Bytes range(1024);
    ASSERT_EQ(SramApp_fileRead(3, range.data(), 1024, 1024), SRAMAPP_OK);
    EXPECT_EQ(range, sector);
    EXPECT_EQ(SramApp_Size(3), 200u);

    // After the failed write, the next Sync answers OK but keeps none of the writes since the last
    // commit: file 2 has its old bytes again, also in the sector whose write had succeeded, and
    // file 3 is back to size 0.
    quorsim_fail_at(QUORSIM_WRITE, 1, 5, 0);
    ASSERT_EQ(SramApp_UpdateSect(2, sector.data(), 1024, 0), SRAMAPP_E_DEVICE);
    ASSERT_EQ(SramApp_Sync(), SRAMAPP_OK);
    const Bytes file = pattern(3000, 2);
    ASSERT_EQ(SramApp_Read(2, one.data(), 1024, 1024), SRAMAPP_OK);
    EXPECT_EQ(one, Bytes(file.begin() + 1024, file.begin() + 2048));
    EXPECT_EQ(contents(2), file);
    EXPECT_EQ(SramApp_Size(3), 0u);
}

}  // namespace
