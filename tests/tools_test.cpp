// sramctl and the simulator's image, end to end, in separate processes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "support/simulator.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Outcome {
    int status;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line; `environment` is prefixed to it as VAR=value words.
Outcome run(const std::string& command, const std::string& environment = "")
{
    std::string line = environment + " " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = fs::temp_directory_path() /
                    ("sramapp-tools-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory);
        fs::create_directories(directory);
        image = (directory / "xram.img").string();
    }
    void TearDown() override { fs::remove_all(directory); }

    Outcome sramctl(const std::string& arguments, const std::string& environment = "")
    {
        return run(std::string(SRAMCTL) + " --image " + image + " " + arguments, environment);
    }

    std::string host_file(const std::string& name, const Bytes& contents)
    {
        const std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        return path;
    }

    Bytes file_bytes(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

public:
    void poke_u32(std::uint32_t offset, std::uint32_t value)
    {
        unsigned char bytes[4];
        sramapp::store_u32_le(bytes, value);
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(offset);
        file.write(reinterpret_cast<const char*>(bytes), 4);
    }

    sramapp::SramDirectory bank(std::uint32_t b)
    {
        sramapp::SramDirectory directory_record{};
        std::ifstream file(image, std::ios::binary);
        file.seekg(sramapp::directory_bank_offset(b));
        file.read(reinterpret_cast<char*>(&directory_record), sizeof directory_record);
        return directory_record;
    }

    void set_bank(std::uint32_t b, sramapp::SramDirectory record, bool fix_checksum = true)
    {
        if (fix_checksum)
            record.checksum = sramapp::compute_checksum(record);
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(sramapp::directory_bank_offset(b));
        file.write(reinterpret_cast<const char*>(&record), sizeof record);
    }

protected:
    fs::path directory;
    std::string image;
};

Bytes pattern(std::size_t length, unsigned seed)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + seed * 17) ^ (i >> 7));
    return bytes;
}

TEST_F(ToolsTest, AnImageWrittenInOneProcessReadsBackInAnother)
{
    ASSERT_EQ(sramctl("--store-id 9 format").status, 0);
    EXPECT_EQ(fs::file_size(image), quorsim_xram_size());
    const Bytes contents = pattern(5000, 1);
    const Outcome put = sramctl("--store-id 9 put 3 " + host_file("in.bin", contents));
    ASSERT_EQ(put.status, 0) << put.output;
    const std::string out = (directory / "out.bin").string();
    ASSERT_EQ(sramctl("--store-id 9 get 3 " + out).status, 0);
    EXPECT_EQ(file_bytes(out), contents);

    // Shorter contents shorten the file; rm empties it.
    ASSERT_EQ(sramctl("--store-id 9 put 3 " + host_file("short.bin", pattern(700, 2))).status, 0);
    ASSERT_EQ(sramctl("--store-id 9 get 3 " + out).status, 0);
    EXPECT_EQ(file_bytes(out), pattern(700, 2));
    const Outcome listed = sramctl("--store-id 9 ls --json");
    EXPECT_NE(listed.output.find("{\"index\": 3, \"size\": 700, \"sectors\": 1}"),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("\"used_sectors\": 1, \"free_sectors\": 499"), std::string::npos);
    ASSERT_EQ(sramctl("--store-id 9 rm 3").status, 0);
    ASSERT_EQ(sramctl("--store-id 9 get 3 " + out).status, 0);
    EXPECT_TRUE(file_bytes(out).empty());
}

TEST_F(ToolsTest, AProcessThatFindsTheImageBusyRetriesUntilItIsFree)
{
    ASSERT_EQ(sramctl("--store-id 1 format").status, 0);
    ASSERT_EQ(quorsim_use_image(image.c_str(), 0), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);

    FILE* child =
        popen(("QUORSIM_IMAGE=" + image + " " + IMAGE_CLIENT + " 2 waited 2>&1").c_str(), "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
    EXPECT_STREQ(line, "started\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    quorsim_release_image();
    std::string rest;
    while (std::fgets(line, sizeof line, child))
        rest += line;
    EXPECT_EQ(WEXITSTATUS(pclose(child)), 0) << rest;
    unsigned busy = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), "mount 0 write 0 commit 0 busy %u", &busy), 1) << rest;
    EXPECT_GT(busy, 0u);

    // This process finishes its own work too, and sees the child's.
    const Outcome got = sramctl("--store-id 1 get 2");
    EXPECT_EQ(got.output, "waited");
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);
}

TEST_F(ToolsTest, AnImageHeldForGoodMakesTheRetriesGiveUp)
{
    ASSERT_EQ(sramctl("--store-id 1 format").status, 0);
    ASSERT_EQ(quorsim_use_image(image.c_str(), 0), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);
    const Outcome child = run(std::string(IMAGE_CLIENT) + " 2 never", "QUORSIM_IMAGE=" + image);
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.output.find("mount 1 write 4 commit 4 busy 2001"), std::string::npos)
        << child.output;
    quorsim_release_image();
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);
}

TEST_F(ToolsTest, TwoProcessesOnOneImageBothFinish)
{
    ASSERT_EQ(sramctl("--store-id 1 format").status, 0);
    const std::string a = host_file("a.bin", pattern(3000, 1));
    const std::string b = host_file("b.bin", pattern(2000, 2));
    const std::string loop = "for i in 1 2 3 4 5 6 7 8 9 10; do " + std::string(SRAMCTL) +
                             " --image " + image + " --store-id 1 put ";
    const Outcome both = run("sh -c '(" + loop + "0 " + a + " || exit 1; done) & (" + loop + "1 " +
                             b + " || exit 1; done) & wait %1 && wait %2'");
    EXPECT_EQ(both.status, 0) << both.output;
    const std::string out = (directory / "out.bin").string();
    ASSERT_EQ(sramctl("--store-id 1 get 0 " + out).status, 0);
    EXPECT_EQ(file_bytes(out), pattern(3000, 1));
    ASSERT_EQ(sramctl("--store-id 1 get 1 " + out).status, 0);
    EXPECT_EQ(file_bytes(out), pattern(2000, 2));
}

struct FaultCase {
    const char* name;
    const char* faults;
    int status;
    const char* message;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultSettings : public ToolsTest, public ::testing::WithParamInterface<FaultCase> {};

// Each setting, applied to a put over a committed file: the put fails and says why, and the
// committed file survives; or the setting is harmless and the put succeeds.
TEST_P(FaultSettings, DoWhatTheySay)
{
    ASSERT_EQ(sramctl("--store-id 1 format").status, 0);
    ASSERT_EQ(sramctl("--store-id 1 put 0 " + host_file("old.bin", pattern(3000, 1))).status, 0);
    const Outcome put = sramctl("--store-id 1 put 0 " + host_file("new.bin", pattern(2500, 2)),
                                std::string("QUORSIM_FAULTS='") + GetParam().faults + "'");
    EXPECT_EQ(put.status, GetParam().status) << put.output;
    EXPECT_NE(put.output.find(GetParam().message), std::string::npos) << put.output;
    const std::string out = (directory / "out.bin").string();
    ASSERT_EQ(sramctl("--store-id 1 get 0 " + out).status, 0);
    EXPECT_EQ(file_bytes(out), GetParam().status == 0 ? pattern(2500, 2) : pattern(3000, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultSettings,
    ::testing::Values(FaultCase{"BusyThreeTimes", "busy=3", 0, "committed"},
                      FaultCase{"BusyAlways", "busy=always", 1, "cannot mount"},
                      FaultCase{"OpenFails", "open@1=-7", 1, "cannot mount"},
                      FaultCase{"ReadFails", "read@2=5", 1, "cannot mount"},
                      FaultCase{"WriteFails", "write@2=5", 1, "cannot write file 0 at offset 1024"},
                      FaultCase{"WriteStoresAndFails", "write@1=5+store", 1,
                                "the store keeps its last committed state"},
                      FaultCase{"CloseFails", "close@3=9", 1, "cannot write file 0 at offset 0"},
                      FaultCase{"CommitFails", "write@4=5", 1, "the commit failed"},
                      FaultCase{"PowerCutInTheCommit", "power-cut=3000", 1, "the commit failed"},
                      FaultCase{"BadSettingArmsNothing", "write@1=5,bogus", 0,
                                "bad fault setting 'bogus'"},
                      FaultCase{"ZeroResultIsRefused", "write@1=0", 0, "bad fault setting"}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

TEST_F(ToolsTest, ABadImagePathIsReportedAndNothingFallsBackToMemory)
{
    const Outcome listed =
        run(std::string(IMAGE_CLIENT) + " 0 x", "QUORSIM_IMAGE=/nonexistent/dir/xram.img");
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.output.find("quorsim: QUORSIM_IMAGE: cannot open /nonexistent/dir/xram.img"),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("mount 1"), std::string::npos);
}

struct CheckCase {
    const char* name;
    void (*damage)(ToolsTest&);
    int status;
    std::vector<const char*> messages;
};

void PrintTo(const CheckCase& c, std::ostream* out)
{
    *out << c.name;
}

class CheckTest : public ToolsTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, SaysWhyAnImageDoesNotMount)
{
    ASSERT_EQ(sramctl("--store-id 4 format").status, 0);
    ASSERT_EQ(sramctl("--store-id 4 put 0 " + host_file("a.bin", pattern(3000, 1))).status, 0);
    GetParam().damage(*this);
    const Outcome checked = sramctl("--store-id 4 check");
    EXPECT_EQ(checked.status, GetParam().status) << checked.output;
    for (const char* message : GetParam().messages)
        EXPECT_NE(checked.output.find(message), std::string::npos) << checked.output;
    const Outcome json = sramctl("--store-id 4 check --json");
    EXPECT_EQ(json.status, GetParam().status);
    const std::string mounts = GetParam().status == 0 ? "\"mounts\": true" : "\"mounts\": false";
    EXPECT_NE(json.output.find(mounts), std::string::npos) << json.output;
    // check agrees with the library's own mount.
    const Outcome listed = sramctl("--store-id 4 ls");
    EXPECT_EQ(listed.status == 0, GetParam().status == 0) << listed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Images, CheckTest,
    ::testing::Values(
        CheckCase{"Valid", [](ToolsTest&) {}, 0, {"(match)", "mounts with store id 4"}},
        CheckCase{"NoMagic",
                  [](ToolsTest& image) { image.poke_u32(0x9400, 0x12345678); },
                  2,
                  {"no magic", "0x12345678", "not formatted"}},
        CheckCase{"BankWordTwo",
                  [](ToolsTest& image) { image.poke_u32(0x9404, 2); },
                  3,
                  {"bank word 2", "must be 0 or 1"}},
        CheckCase{"ChecksumMismatch",
                  [](ToolsTest& image) {
                      sramapp::SramDirectory d = image.bank(1);
                      d.file_size[0] = 2999;
                      image.set_bank(1, d, false);
                  },
                  3,
                  {"(MISMATCH)", "checksum stored"}},
        CheckCase{"OtherVersion",
                  [](ToolsTest& image) {
                      sramapp::SramDirectory d = image.bank(1);
                      d.format_version = 3;
                      image.set_bank(1, d);
                  },
                  8,
                  {"format version 3 (expected 2)"}},
        CheckCase{"OtherStoreId",
                  [](ToolsTest& image) {
                      sramapp::SramDirectory d = image.bank(1);
                      d.store_id = 5;
                      image.set_bank(1, d);
                  },
                  8,
                  {"store id 5 (expected 4)"}},
        CheckCase{
            "BrokenMap",
            [](ToolsTest& image) {
                sramapp::SramDirectory d = image.bank(1);
                d.sector_map[7] = 3;
                d.sector_map[9] = 611;
                image.set_bank(1, d);
            },
            3,
            {"named by more than one slot: 3", "named by no slot: 7 9", "past the data area: 9"}},
        CheckCase{"TooManySectors",
                  [](ToolsTest& image) {
                      sramapp::SramDirectory d = image.bank(1);
                      d.file_size[5] = 600 * 1024;
                      image.set_bank(1, d);
                  },
                  3,
                  {"files need 603 sectors, more than the 500"}}),
    [](const ::testing::TestParamInfo<CheckCase>& row) { return row.param.name; });

TEST_F(ToolsTest, MapShowsTheOwnerOfEverySector)
{
    ASSERT_EQ(sramctl("--store-id 4 format").status, 0);
    ASSERT_EQ(sramctl("--store-id 4 put 0 " + host_file("a.bin", pattern(3000, 1))).status, 0);
    ASSERT_EQ(sramctl("--store-id 4 put 2 " + host_file("b.bin", pattern(1025, 1))).status, 0);
    const Outcome map = sramctl("map");
    ASSERT_EQ(map.status, 0) << map.output;
    EXPECT_NE(map.output.find("current bank 0"), std::string::npos) << map.output;
    EXPECT_NE(map.output.find("   0  00022..."), std::string::npos) << map.output;
}

struct FailureCase {
    const char* name;
    const char* arguments;
    int status;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandFailures : public ToolsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommandFailures, NameTheirCause)
{
    ASSERT_EQ(sramctl("--store-id 4 format").status, 0);
    const Outcome failed = sramctl(GetParam().arguments);
    EXPECT_EQ(failed.status, GetParam().status) << failed.output;
    EXPECT_NE(failed.output.find(GetParam().message), std::string::npos) << failed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFailures,
    ::testing::Values(FailureCase{"UnknownCommand", "frobnicate", 2,
                                  "unknown command 'frobnicate'"},
                      FailureCase{"UnknownOption", "--colour ls", 2, "unknown option '--colour'"},
                      FailureCase{"IndexOutOfRange", "--store-id 4 get 16", 2,
                                  "file index must be a number from 0 to 15, not '16'"},
                      FailureCase{"MissingArgument", "--store-id 4 put 1", 2,
                                  "wrong number of arguments for 'put'"},
                      FailureCase{"MissingHostFile", "--store-id 4 put 1 /nonexistent", 1,
                                  "cannot open /nonexistent"},
                      FailureCase{"OtherStoreId", "--store-id 5 ls", 1, "cannot mount"},
                      FailureCase{"SlotLimitTooHigh", "--slot-limit 501 format", 2,
                                  "--slot-limit must be a number from 0 to 500"}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST_F(ToolsTest, EveryCommandHasHelp)
{
    for (const char* command :
         {"format", "ls", "put", "get", "rm", "check", "map", "demo", "verify"}) {
        const Outcome help = run(std::string(SRAMCTL) + " " + command + " --help");
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.output.find(std::string("usage: sramctl [--image PATH] [--store-id N] ") +
                                   command),
                  std::string::npos)
            << help.output;
    }
    EXPECT_EQ(run(std::string(SRAMCTL) + " --help").status, 0);
}

TEST_F(ToolsTest, TheDemoTellsTheWholeStory)
{
    const Outcome demo = run(std::string(SRAMCTL) + " demo");
    EXPECT_EQ(demo.status, 0) << demo.output;
    EXPECT_NE(demo.output.find("The commit returned 1"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("no committed byte was lost"), std::string::npos) << demo.output;
    EXPECT_EQ(demo.output.find("DIFFERENT"), std::string::npos) << demo.output;
}

}  // namespace
