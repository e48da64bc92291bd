// sramctl end to end: every command run as a real process on a real image file, its exit status,
// its message and its JSON checked, and the image's bytes compared before and after. The hostile
// cases and the JSON output have files of their own (tools_hostile_test.cpp, tools_json_test.cpp).
#include <gtest/gtest.h>

#include "support/tools_fixture.h"
#include "tools/sramctl/command_table.h"

namespace {

using namespace sramapp;
using namespace tools_tests;

// ---- The rest of the tool's behaviour.

TEST_F(Tools, AnImageWrittenInOneProcessReadsBackInAnother)
{
    // Every later command in this test has to give store id 9 as well: a mount under another id
    // fails with status 28, as the OtherStoreId case further down shows.
    expect_ok({"--store-id", "9", "format"});
    EXPECT_EQ(QFileInfo(image).size(), new_image_size);
    // 5000 bytes take five sectors of 1024 (four hold only 4096). The put of 700 bytes below needs
    // one, so it also shows that a shorter file gives sectors back.
    expect_ok({"--store-id", "9", "put", "3", host_file("in.bin", bytes_of(5000, 1))});
    EXPECT_EQ(get(3, 9), bytes_of(5000, 1));
    // Shorter contents shorten the file; rm empties it.
    expect_ok({"--store-id", "9", "put", "3", host_file("short.bin", bytes_of(700, 2))});
    EXPECT_EQ(get(3, 9), bytes_of(700, 2));
    // The files array is indexed by file number, so this relies on ls listing the empty files 0 to
    // 2 ahead of file 3.
    const QJsonObject listed = json_of(on_image({"--store-id", "9", "ls", "--json"}));
    const QJsonObject file3 = listed["data"].toObject()["files"].toArray()[3].toObject();
    EXPECT_EQ(file3["size"].toInt(), 700);
    EXPECT_EQ(file3["sectors"].toInt(), 1);
    expect_ok({"--store-id", "9", "rm", "3"});
    EXPECT_TRUE(get(3, 9).isEmpty());
    // get to standard output gives the bytes and nothing else.
    expect_ok({"--store-id", "9", "put", "4", host_file("b.bin", bytes_of(2100, 4))});
    // Run directly rather than through get(), because standard error is checked too. 2100 bytes
    // are two whole sectors and 52 bytes of a third, so padding up to a sector's end would show
    // here.
    const ProcessRun out = on_image({"--store-id", "9", "get", "4"});
    EXPECT_EQ(out.out, bytes_of(2100, 4));
    EXPECT_TRUE(out.err.isEmpty());
}

// An image may be larger than the store. The file is filled with a pattern, the store's own range
// is zeroed, and after a format and a put the bytes on both sides of that range must be the ones
// written at the start.
TEST_F(Tools, ALongerImageKeepsItsBytesOutsideTheStore)
{
    QByteArray bytes = bytes_of(1024 * 1024, 9);
    // The replacement is as long as the range it replaces, so the pattern after store_end stays at
    // its offset and the file keeps its size.
    bytes.replace(magic_offset, static_cast<int>(store_end - magic_offset),
                  QByteArray(static_cast<int>(store_end - magic_offset), '\0'));
    ASSERT_TRUE(write_all(image, bytes));
    expect_ok({"format"});
    expect_ok({"put", "1", host_file("in.bin", bytes_of(9000, 5))});
    EXPECT_EQ(get(1), bytes_of(9000, 5));
    const QByteArray after = read_all(image);
    // Checked first and fatally, so that an image cut short or grown is reported as a wrong size
    // and not as a long mismatch of bytes.
    ASSERT_EQ(after.size(), bytes.size());
    // The two comparisons leave out the bytes from magic_offset up to store_end, which format and
    // put have to change.
    EXPECT_EQ(after.left(static_cast<int>(magic_offset)),
              bytes.left(static_cast<int>(magic_offset)));
    EXPECT_EQ(after.mid(static_cast<int>(store_end)), bytes.mid(static_cast<int>(store_end)));
}

TEST_F(Tools, OptionsAreEachCommandsOwn)
{
    expect_ok({"format"});
    // --image=PATH, options after the command, and "--" before a name that starts with a dash.
    host_file("-dash", "dash\n");
    // The command line is spelled out here and below instead of using on_image, since the form and
    // the place of --image are what is being tested.
    const ProcessRun dashed = sramctl({"--image=" + image, "put", "0", "--", path("-dash")});
    EXPECT_EQ(dashed.status, 0) << dashed.err.toStdString();
    EXPECT_EQ(get(0), QByteArray("dash\n"));
    const ProcessRun after = sramctl({"ls", "--image", image, "--json"});
    EXPECT_EQ(after.status, 0);

    struct Case {
        QStringList arguments;
        const char* message;
    };
    // An option that exists but belongs to other commands gets "takes no option", and one that no
    // command has gets "unknown option". For --colour=red the message names the option without its
    // value. The row with --ops 0 tries the first number below the range.
    const Case cases[] = {
        {{"--image", image, "ls", "--force"}, "ls takes no option --force"},
        {{"--image", image, "demo"}, "demo takes no option --image"},
        {{"--image", image, "check", "--slot-limit", "3"}, "check takes no option --slot-limit"},
        {{"--image", image, "ls", "--colour"}, "unknown option '--colour'"},
        {{"--colour", "ls"}, "unknown option '--colour'"},
        {{"--image", image, "ls", "-q"}, "unknown option '-q'"},
        {{"--image", image, "--colour=red", "ls"}, "unknown option '--colour'"},
        {{"help", "ls", "put"}, "usage: sramctl help [COMMAND]"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        {{"--image", image, "--image", image, "ls"}, "--image is given more than once"},
        {{"--image", "", "ls"}, "no image given"},
        {{"ls"}, "no image given: use --image PATH"},
        {{"--image"}, "missing value after '--image'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{}, "no command given"},
        {{"--image", image, "put", "1"}, "usage: sramctl put [options] INDEX FILE"},
        {{"--image", image, "rm", "1", "2"}, "usage: sramctl rm [options] INDEX"},
        {{"verify", "--ops", "0"}, "--ops must be a decimal number from 1 to 100000"},
        {{"verify", "--cuts", "each-byte,nope"},
         "--cuts: no cut strategy is named 'nope'; the strategies are before, each-byte, "
         "last-bytes, random-subsets, second-cuts, or all"},
        {{"verify", "--cuts", ""}, "--cuts: an empty cut strategy name"},
        {{"verify", "--cuts", "second-cuts"},
         "--cuts: second-cuts cuts the power again after a first cut, and no strategy given "
         "makes one; add before, each-byte, last-bytes or random-subsets"},
    };
    for (const Case& c : cases) {
        // Started without on_image, because several rows are about an --image that is missing,
        // empty or repeated.
        const ProcessRun run = sramctl(c.arguments);
        // Status 2 is kept for a command line that is wrong in itself; a command that was
        // understood but refused ends with 1, as the tests with a mounted store show. Standard
        // output must stay empty, so a script reading it never takes an error for a result.
        EXPECT_EQ(run.status, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// A verify run that loses nothing fails all the same when a strategy it was given cut nothing:
// second-cuts cuts after every 61st cut point, and with one operation per workload cutting
// before each write makes fewer than 61. With 40 operations it makes more.
TEST_F(Tools, VerifyFailsARunInWhichAStrategyCutNothing)
{
    struct Case {
        QStringList arguments;
        int status;
        const char* err;  // on standard error
        const char* out;  // on standard output
    };
    // The first row's message stops just before the number of cut points, which depends on the
    // workload, so the test does not pin it.
    const Case cases[] = {
        {{"verify", "--cuts", "before,second-cuts", "--ops", "1"},
         1,
         "sramctl: verify: second-cuts made no cut: it cuts after one cut point in 61, and there "
         "were ",
         "(second cuts 0)"},
        {{"verify", "--cuts", "before,second-cuts", "--ops", "40"}, 0, "", "losses 0"},
    };
    for (const Case& c : cases) {
        const ProcessRun run = sramctl(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString();
        // Any text contains the empty string, so the row with 40 operations asks nothing of
        // standard error.
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("losses 0")) << run.out.toStdString();
        // Checked in both directions: the failing run must report zero second cuts, and the
        // passing one must not. Without the second half, a run that cut nothing and still ended
        // with 0 would go unnoticed.
        EXPECT_EQ(run.out.contains("(second cuts 0)"), c.status != 0) << run.out.toStdString();
    }
}

TEST_F(Tools, EveryCommandHasHelpAndTheToolAVersion)
{
    // The loop walks the tool's own table, so a command added there is tested here without a
    // change to this test.
    for (const sramctl::CommandInfo& info : sramctl::command_table()) {
        const char* const command = info.name;
        const ProcessRun help = sramctl({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        // The first literal is made a QByteArray so that + joins texts; two plain char pointers
        // cannot be added.
        EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: sramctl ") + command + " [options]"))
            << help.out.toStdString();
        EXPECT_EQ(sramctl({"--help", command}).out, help.out);
    }
    // verify lists its cut strategies, each with its line of help.
    const ProcessRun verify_help = sramctl({"verify", "--help"});
    // The spaces around each name tie it to its own row of the list. A bare "before" could also be
    // found in running text.
    for (const char* line :
         {"  before ", "  each-byte ", "  last-bytes ", "  random-subsets ", "  second-cuts "})
        EXPECT_TRUE(verify_help.out.contains(line)) << verify_help.out.toStdString();
    EXPECT_TRUE(verify_help.out.contains("--cuts <NAME,...>")) << verify_help.out.toStdString();
    EXPECT_TRUE(verify_help.out.contains("second-cuts goes with one of the others"))
        << verify_help.out.toStdString();

    const ProcessRun help = sramctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("(man sramctl)")) << help.out.toStdString();
    const ProcessRun version = sramctl({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the major version is pinned, so a new minor version does not break the test.
    EXPECT_TRUE(version.out.startsWith("sramctl 1.")) << version.out.toStdString();
}

// Six processes put six different files into one image at the same time. A commit covers the whole
// store, so if two puts overlapped, the later one could wipe out the earlier one's file; reading
// all six back shows that none was lost.
TEST_F(Tools, TwoToolsOnOneImageTakeTurns)
{
    expect_ok({"--store-id", "1", "format"});
    // A QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < 6; ++i) {
        auto process = std::make_unique<QProcess>();
        // start() returns without waiting for the process to end, which is what lets the puts
        // overlap. Each has a host file of its own (in0 to in5), so none is rewritten while
        // another process reads it, and its own size and pattern, so files stored under the wrong
        // index would be noticed.
        process->start(
            SRAMCTL, {"--image", image, "--store-id", "1", "put", QString::number(i),
                      host_file(QString("in%1").arg(i), bytes_of(static_cast<std::size_t>(3000 + i),
                                                                 static_cast<unsigned>(i)))});
        running.push_back(std::move(process));
    }
    // Waiting is a loop of its own: inside the first loop it would run the puts one after another,
    // and they would never compete.
    for (auto& process : running) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(get(static_cast<std::uint32_t>(i), 1),
                  bytes_of(static_cast<std::size_t>(3000 + i), static_cast<unsigned>(i)));
}

// An application that has the store mounted keeps the image in use: the tool's changing
// commands refuse it, naming the process, --force or not, before any write; looking goes on
// beside it and says so, and a copy needs --live.
TEST_F(Tools, AnApplicationThatHasTheStoreMountedIsNeverOverwrittenBehindItsBack)
{
    expect_ok({"--store-id", "1", "format"});
    // A QProcess is used here instead of run_process, because the application has to stay alive
    // while the tool's commands run beside it.
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORSIM_IMAGE", image);
    application.setProcessEnvironment(environment);
    // The client writes the text to file 2, and "hold" keeps it running with the store mounted
    // until it is sent a line on standard input.
    application.start(IMAGE_CLIENT, {"2", "from the application", "hold"});
    QByteArray said;
    // Output can arrive in pieces, so it is collected until the word appears. The loop also fixes
    // the order: no tool command starts before the application has reported its mount.
    while (!said.contains("mounted")) {
        ASSERT_TRUE(application.waitForReadyRead(30000)) << said.toStdString();
        said += application.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("mounted 0")) << said.toStdString();

    // Taken after the mount, so whatever the application wrote while mounting is not blamed on the
    // tool.
    const QByteArray before = fingerprint();
    // On POSIX systems the refusal names the process id and the program; elsewhere only the part
    // about the image is expected.
    const QByteArray owner = posix() ? "process " + QByteArray::number(application.processId()) +
                                           " (image_client) has the store on " +
                                           QFile::encodeName(image) + " mounted"
                                     : "has the store on " + QFile::encodeName(image) + " mounted";
    for (const QStringList& change : {QStringList{"put", "3", host_file("in.bin", "from the tool")},
                                      QStringList{"rm", "0"}, QStringList{"format", "--force"}}) {
        const ProcessRun refused = on_image(QStringList{"--store-id", "1"} + change);
        EXPECT_EQ(refused.status, 1) << change.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(owner)) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("never changes a store that a running application owns"))
            << refused.err.toStdString();
        // Compared after each command and not once at the end, so a failure names the command that
        // wrote.
        EXPECT_EQ(fingerprint(), before) << change.join(' ').toStdString();
    }

    const ProcessRun looked = on_image({"--store-id", "1", "ls"});
    EXPECT_EQ(looked.status, 0) << looked.err.toStdString();
    EXPECT_TRUE(looked.err.contains("has the store mounted; reading it beside that process"))
        << looked.err.toStdString();
    const ProcessRun copied = on_image({"--store-id", "1", "dump", path("copy.img")});
    EXPECT_EQ(copied.status, 1);
    EXPECT_TRUE(copied.err.contains("give --live to copy it all the same"))
        << copied.err.toStdString();
    // The refusal has to come before the target is created; otherwise an empty or partial copy
    // would be left lying about and could be taken for a good one.
    EXPECT_FALSE(QFileInfo::exists(path("copy.img")));
    EXPECT_EQ(on_image({"--store-id", "1", "dump", "--live", path("copy.img")}).status, 0);

    // This line ends the client's hold. Its exit status of 0 then shows that the tool's refused
    // commands did not disturb its work.
    application.write("go\n");
    ASSERT_TRUE(application.waitForFinished(30000));
    EXPECT_EQ(application.exitCode(), 0) << application.readAll().toStdString();
    EXPECT_EQ(get(2, 1), QByteArray("from the application"));
    // File 3 is still empty because the put above was refused; the same put succeeds below, once
    // the application has ended.
    EXPECT_TRUE(get(3, 1).isEmpty());
    // The application is gone, and with it its lock.
    expect_ok({"--store-id", "1", "put", "3", host_file("in.bin", "from the tool")});
    EXPECT_EQ(get(3, 1), QByteArray("from the tool"));
}

// The tool holds the image for the length of one command: an application's openings meanwhile
// are answered busy and retried, and go on once it is free.
TEST_F(Tools, AnApplicationWaitsForTheToolsCommand)
{
    expect_ok({"--store-id", "1", "format"});
    // The test process stands in for the tool: it opens the image through the simulator and holds
    // it, so the length of the hold is under the test's control. The image has to be chosen before
    // it can be held.
    ASSERT_EQ(quorsim_use_image(QFile::encodeName(image).constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORSIM_IMAGE", image);
    application.setProcessEnvironment(environment);
    application.start(IMAGE_CLIENT, {"2", "waited"});
    // The client's first line is awaited while the image is still held, so its attempts to mount
    // are sure to fall into the hold and not before it.
    ASSERT_TRUE(application.waitForReadyRead(30000));
    EXPECT_TRUE(application.readLine().startsWith("started"));
    // Gives the client time to be answered busy at least once; the check that busy is above 0
    // depends on this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The release must come before the wait for the client's end. With the image still held, the
    // client would use up its retries and fail, as in the next test.
    quorsim_release_image();
    ASSERT_TRUE(application.waitForFinished(30000));
    const QByteArray rest = application.readAll();
    EXPECT_EQ(application.exitCode(), 0) << rest.toStdString();
    unsigned busy = 0;
    // sscanf gives 1 only when all the text before %u matched, so this one check also demands that
    // mount, write and commit each returned 0. The "started" line was read off above, so the
    // result line comes first in rest.
    ASSERT_EQ(std::sscanf(rest.constData(), "mount 0 write 0 commit 0 busy %u", &busy), 1)
        << rest.toStdString();
    EXPECT_GT(busy, 0u);
    // Takes this process off the image before get() starts the tool on it.
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);
    EXPECT_EQ(get(2, 1), QByteArray("waited"));
}

// Here the hold outlasts the client: run_process returns only when the client has ended, and the
// release comes after that. The retries therefore have to end by themselves.
TEST_F(Tools, AnImageHeldForGoodMakesTheRetriesGiveUp)
{
    expect_ok({"--store-id", "1", "format"});
    ASSERT_EQ(quorsim_use_image(QFile::encodeName(image).constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);
    ProcessSetup setup;
    setup.environment = QStringList{"QUORSIM_IMAGE=" + image};
    const ProcessRun child = run_process(IMAGE_CLIENT, {"2", "never"}, setup);
    EXPECT_EQ(child.status, 1);
    // The mount fails, and so do the write and the commit that follow it. The count of busy
    // answers is exact, so a change to the number of retries has to be made here too.
    EXPECT_TRUE(child.out.contains("mount 1 write 4 commit 4 busy 2001"))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("cause: XRAM access stayed busy for "))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("another process holds ")) << child.out.toStdString();
    quorsim_release_image();
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);
}

// The inner braces of each case fill the NamedCase part. faults is the value given to
// QUORSIM_FAULTS, status the put's exit status, and message a piece of text looked for in the
// put's output.
struct FaultCase : NamedCase {
    const char* faults;
    int status;
    const char* message;
};

class FaultSettings : public Tools, public ::testing::WithParamInterface<FaultCase> {};

// Each setting, applied to a put over a committed file: the put fails and says why, and the
// committed file survives; or the setting is harmless and the put succeeds.
TEST_P(FaultSettings, DoWhatTheySay)
{
    expect_ok({"--store-id", "1", "format"});
    // The old and the new contents differ in size and in pattern, so a mixture of the two equals
    // neither.
    expect_ok({"--store-id", "1", "put", "0", host_file("old.bin", bytes_of(3000, 1))});
    ProcessSetup setup;
    // The faults are set for this one put only. The format, the first put and the final get run
    // without them, so what get reads is what the image really holds.
    setup.environment = QStringList{QString("QUORSIM_FAULTS=") + GetParam().faults};
    const ProcessRun put =
        on_image({"--store-id", "1", "put", "0", host_file("new.bin", bytes_of(2500, 2))}, setup);
    EXPECT_EQ(put.status, GetParam().status) << output_of(put).toStdString();
    EXPECT_TRUE(output_of(put).contains(GetParam().message)) << output_of(put).toStdString();
    // Every status but 0 calls for the old contents, and that includes 3, where the tool itself
    // cannot tell whether the commit went through.
    EXPECT_EQ(get(0, 1), GetParam().status == 0 ? bytes_of(2500, 2) : bytes_of(3000, 1));
}

// The number after @ counts calls from 1. The put of 2500 bytes writes its data in three pieces,
// at offsets 0, 1024 and 2048, so write@2 fails at offset 1024 and write@4 is the first write of
// the commit. Faults met while mounting end with 21, failed writes with 1. In the last row one bad
// setting disarms the valid one beside it, so the put succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultSettings,
    ::testing::Values(
        FaultCase{{"BusyThreeTimes"}, "busy=3", 0, "committed"},
        FaultCase{{"BusyAlways"}, "busy=always", 21, "cannot mount"},
        FaultCase{{"OpenFails"}, "open@1=-7", 21, "opening answered -7"},
        FaultCase{{"ReadFails"}, "read@2=5", 21, "read answered 5"},
        FaultCase{{"WriteFails"}, "write@2=5", 1, "cannot write file 0 at offset 1024"},
        FaultCase{{"WriteStoresAndFails"}, "write@1=5+store", 1, "nothing was committed"},
        FaultCase{{"CloseFails"}, "close@3=9", 1, "cannot write file 0 at offset 0"},
        FaultCase{{"CommitFails"}, "write@4=5", 1, "the commit failed"},
        FaultCase{{"PowerCutInTheCommit"}, "power-cut=3000", 3, "the commit's outcome is unknown"},
        FaultCase{{"BadSettingArmsNothing"}, "write@1=5,bogus", 0, "bad fault setting 'bogus'"}),
    case_name);

// damage changes the image through the fixture before check runs. It is a plain function pointer,
// so a lambda given here cannot capture anything. Every one of the messages has to appear.
struct CheckCase : NamedCase {
    void (*damage)(Tools&);
    int status;
    std::vector<const char*> messages;
};

class CheckReport : public Tools, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckReport, SaysWhyAnImageDoesNotMount)
{
    store_with_a_file(4);
    // The damage comes before the fingerprint, so the comparison at the end shows that check and
    // ls leave a damaged image just as they found it, without repairing it.
    GetParam().damage(*this);
    const QByteArray before = fingerprint();
    const ProcessRun checked = on_image({"--store-id", "4", "check"});
    EXPECT_EQ(checked.status, GetParam().status) << output_of(checked).toStdString();
    for (const char* message : GetParam().messages)
        EXPECT_TRUE(checked.out.contains(message)) << checked.out.toStdString();
    // check agrees with the library's own mount.
    const ProcessRun listed = on_image({"--store-id", "4", "ls"});
    // Both commands must end with the same status, so a rule added to the library's mount but not
    // to check, or the other way round, shows up here.
    EXPECT_EQ(listed.status, GetParam().status) << output_of(listed).toStdString();
    EXPECT_EQ(fingerprint(), before);
}

// The statuses tell the kinds of failure apart: 22 for an image without the magic, 23 for a
// directory that contradicts itself, 28 for a sound one of another version or store id.
INSTANTIATE_TEST_SUITE_P(
    Images, CheckReport,
    ::testing::Values(
        CheckCase{{"Valid"}, nothing, 0, {"(match)", "mounts with store id 4"}},
        CheckCase{{"NoMagic"}, no_magic, 22, {"no magic", "0x12345678", "not formatted"}},
        CheckCase{{"BankWordTwo"}, bank_word_two, 23, {"bank word 2", "must be 0 or 1"}},
        CheckCase{{"ChecksumMismatch"}, bad_checksum, 23, {"(MISMATCH)", "checksum stored"}},
        CheckCase{{"OtherVersion"}, other_version, 28, {"format version 3 (expected 2)"}},
        CheckCase{{"OtherStoreId"},
                  [](Tools& image) {
                      // Bank 1 is the current one after store_with_a_file; one more put makes bank
                      // 0 current, as the map test below shows. An edit meant to stop the mount
                      // therefore goes into bank 1.
                      SramDirectory d = image.bank(1);
                      d.store_id = 5;
                      image.set_bank(1, d);
                  },
                  28,
                  {"store id 5 (expected 4)", ".img holds store id 5"}},
        CheckCase{
            {"BrokenMap"},
            [](Tools& image) {
                SramDirectory d = image.bank(1);
                // Slot 7 held sector 7. Now sector 3 is named twice and sector 7 by no slot.
                d.sector_map[7] = 3;
                // Sector 611 lies past the 500 sectors of the data area, and sector 9, which this
                // slot held, is left without a slot. So two edits produce all three complaints
                // expected below.
                d.sector_map[9] = 611;
                image.set_bank(1, d);
            },
            23,
            {"named by more than one slot: 3", "named by no slot: 7 9", "past the data area: 9"}},
        CheckCase{{"TooManySectors"},
                  too_many_sectors,
                  23,
                  {"files need 603 sectors, more than the 500"}}),
    case_name);

TEST_F(Tools, MapShowsTheOwnerOfEverySector)
{
    store_with_a_file(4);
    // 1025 bytes are one more than a sector holds, so file 2 takes two sectors.
    expect_ok({"--store-id", "4", "put", "2", host_file("b.bin", bytes_of(1025, 1))});
    const ProcessRun map = on_image({"--store-id", "4", "map"});
    ASSERT_EQ(map.status, 0) << map.err.toStdString();
    EXPECT_TRUE(map.out.contains("store id 4, current bank 0")) << map.out.toStdString();
    // Each character stands for one sector and gives the number of the file that owns it: three
    // sectors of file 0, two of file 2, then dots for free ones.
    EXPECT_TRUE(map.out.contains("   0  00022...")) << map.out.toStdString();
}

// Files of 3000, 1025 and 1 bytes take 3, 2 and 1 sectors: ls and map say 6 used and the data
// area's other 494 free, in words and in JSON.
TEST_F(Tools, LsAndMapCountTheSectorsOfTheFiles)
{
    store_with_a_file();
    expect_ok({"put", "2", host_file("b.bin", bytes_of(1025, 1))});
    expect_ok({"put", "9", host_file("c.bin", bytes_of(1, 2))});
    const ProcessRun listed = on_image({"ls"});
    EXPECT_TRUE(listed.out.contains("used sectors 6, free sectors 494,"))
        << listed.out.toStdString();
    for (const char* command : {"ls", "map"}) {
        const QJsonObject data = json_of(on_image({command, "--json"}))["data"].toObject();
        // toInt() gives 0 for a key that is missing, so a renamed key fails here as well.
        EXPECT_EQ(data["used_sectors"].toInt(), 6) << command;
        EXPECT_EQ(data["free_sectors"].toInt(), 494) << command;
    }
}

TEST_F(Tools, TheDemoTellsTheWholeStory)
{
    // demo takes no --image, so it is started without on_image.
    const ProcessRun demo = sramctl({"demo"});
    EXPECT_EQ(demo.status, 0) << demo.err.toStdString();
    // A commit that fails is part of the story, so this text is expected although the demo itself
    // ends with 0.
    EXPECT_TRUE(demo.out.contains("The commit returned 1")) << demo.out.toStdString();
    EXPECT_TRUE(demo.out.contains("no committed byte was lost"));
    EXPECT_FALSE(demo.out.contains("DIFFERENT"));
}

// ---- An export edited on purpose, imported with --rehash

// The store: file 0 of 3000 bytes, file 7 of 1500, the rest empty; exported into "edited files"
// beside the image, and then edited there.
struct EditCase : NamedCase {
    // Each pair is a file's index and its new bytes, written over the exported file.
    std::vector<std::pair<int, QByteArray>> edits;  // new bytes of files of the folder
    QStringList command;         // after --image IMAGE; "{dir}" is the folder, typed relative
    // In ascending order, because the list is compared with the order of the output lines:
    // TwoFiles edits 7 and then 0 but expects 0, 7. An empty list means that no refusal is
    // expected.
    std::vector<int> differing;  // the files that differ from the manifest
    const char* refusal;         // the refusal's words without --rehash, "{dir}" as typed
};

class EditedExports : public Tools, public ::testing::WithParamInterface<EditCase> {
public:
    // sramctl started in the test's folder, where DIR is typed relative.
    ProcessRun typed(const QStringList& arguments) const
    {
        ProcessSetup setup;
        setup.working_directory = folder.path();
        return sramctl(QStringList{"--image", image} + arguments, setup);
    }

    // `line`, a command line that begins with "sramctl", run as a person would paste it into a
    // shell in the test's folder.
    ProcessRun as_printed(const QString& line) const
    {
        ProcessSetup setup;
        setup.working_directory = folder.path();
        // The variable is set to nothing for this run, so the printed line has to name the image
        // itself.
        setup.environment << "SRAMCTL_IMAGE=";
#if defined(_WIN32)
        // splitCommand keeps words in double quotes together, which the space in the folder's name
        // makes necessary. The first word is checked and dropped, since the program is started by
        // its own path.
        const QStringList words = QProcess::splitCommand(line);
        EXPECT_EQ(words.value(0), "sramctl");
        return run_process(SRAMCTL, words.mid(1), setup);
#else
        // The program's path travels in the environment, so no character in it needs quoting
        // inside the shell text.
        setup.environment << QString("SRAMCTL_PROGRAM=") + SRAMCTL;
        // A shell function named sramctl lets the line run exactly as printed, with the shell
        // undoing its quotes. "$@" passes each argument on whole, so a folder name with a space
        // stays one word.
        return run_process("/bin/sh", {"-c", "sramctl() { \"$SRAMCTL_PROGRAM\" \"$@\"; }; " + line},
                           setup);
#endif
    }
};

// Each case exports a store, edits the folder, changes the store and imports. With an edit, the
// plain import must be refused without a write, and the command printed in the refusal must then
// work as it stands. At the end the store has to equal the folder.
TEST_P(EditedExports, GoInOnlyWithRehashAsTheFolderHoldsThem)
{
    const EditCase& c = GetParam();
    // The space is deliberate: the command that the refusal prints works only if it quotes this
    // name.
    const QString dir = "edited files";
    const QDir exported(path(dir));
    // The index is padded to two digits, as export names its files: 7 gives file07.bin.
    const auto in_folder = [&](int index) {
        return exported.filePath(QString("file%1.bin").arg(index, 2, 10, QChar('0')));
    };
    expect_ok({"format"});
    expect_ok({"put", "0", host_file("zero", bytes_of(3000, 1))});
    expect_ok({"put", "7", host_file("seven", bytes_of(1500, 7))});
    expect_ok({"export", exported.path()});
    for (const auto& [index, bytes] : c.edits)
        ASSERT_TRUE(write_all(in_folder(index), bytes));
    // The store no longer holds what was exported, so that only an import brings it back.
    expect_ok({"put", "0", host_file("other", bytes_of(200, 5))});
    expect_ok({"rm", "7"});
    // Taken after the put and the rm above, so it is the state that a refused import has to leave
    // alone.
    const QByteArray before = fingerprint();
    QStringList command;
    // The word is a copy because replace() changes the string it is called on, and the case itself
    // is const.
    for (QString word : c.command)
        command << word.replace("{dir}", dir);

    QString rehash_line = "the command with --rehash";
    ProcessRun rehashed;
    // With nothing edited there is no refusal to take a command from, so --rehash is simply added
    // to the typed one.
    if (c.differing.empty()) {
        rehashed = typed(command + QStringList{"--rehash"});
    } else {
        const ProcessRun refused = typed(command);
        EXPECT_EQ(refused.status, 1) << refused.err.toStdString();
        const QString err = QString::fromUtf8(refused.err);
        // "{dir}/" is replaced first, with the system's own separator; after the plain replacement
        // there would be no placeholder left to find. The message names files with native
        // separators but the folder as it was typed.
        EXPECT_TRUE(err.contains(QString(c.refusal)
                                     .replace("{dir}/", QDir::toNativeSeparators(dir + "/"))
                                     .replace("{dir}", dir)))
            << err.toStdString();
        const QString hint = c.differing.size() == 1
                                 ? "; to import the edited file as it is, run: sramctl "
                                 : "; to import the edited files as they are, run: sramctl ";
        const int at = err.indexOf(hint);
        // Fatal, because with at = -1 the cut below would run some unrelated part of the message
        // as a command.
        ASSERT_GE(at, 0) << err.toStdString();
        EXPECT_EQ(fingerprint(), before) << "the refusal left the image as it was";
        // hint ends with "sramctl ", so stepping back by that word's length keeps it as the start
        // of the command. trimmed() drops the line's end.
        rehash_line = err.mid(at + hint.size() - QString("sramctl ").size()).trimmed();
        rehashed = as_printed(rehash_line);
    }
    ASSERT_EQ(rehashed.status, 0) << rehash_line.toStdString() << ": "
                                  << rehashed.err.toStdString();

    // Standard output names exactly the files that differ, each before the import's own line,
    // with the size and SHA-256 of its bytes.
    const QStringList lines = QString::fromUtf8(rehashed.out).split('\n', Qt::SkipEmptyParts);
    // Fatal, because last() must not be called on an empty list.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("imported 16 files from " + dir + " into "))
        << rehashed.out.toStdString();
    std::vector<int> named;
    for (const QString& line : lines) {
        if (!line.contains(" differs from the manifest, and is taken as it is: "))
            continue;
        // The line starts with a word and then the file's number, so section 1, counting from 0,
        // is the index.
        const int index = line.section(' ', 1, 1).toInt();
        named.push_back(index);
        // Size and SHA-256 are worked out from the folder's file as it is now, while the size
        // credited to the manifest is that of the export: 3000 for file 0, 1500 for file 7, 0 for
        // the others.
        const QByteArray bytes = read_all(in_folder(index));
        const int exported_size = index == 0 ? 3000 : index == 7 ? 1500 : 0;
        EXPECT_TRUE(line.contains(" holds " + QString::number(bytes.size()) +
                                  " bytes (the manifest says " + QString::number(exported_size) +
                                  ")"))
            << line.toStdString();
        EXPECT_TRUE(line.endsWith("SHA-256 " + QString::fromLatin1(sha256(bytes))))
            << line.toStdString();
    }
    EXPECT_EQ(named, c.differing) << rehashed.out.toStdString();
    // contains() on the list compares whole lines, so this sentence must stand alone on its line,
    // and only when no file differs.
    EXPECT_EQ(lines.contains("no file differs from the manifest: every one is as it was exported"),
              c.differing.empty())
        << rehashed.out.toStdString();

    // The store holds every file as the folder does, edits included.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(get(static_cast<std::uint32_t>(i)), read_all(in_folder(i))) << "file " << i;
}

// The commands vary where options stand: before import, after the folder, and with "--" ahead of
// it. In that last form the printed line must put --rehash before the "--", since what follows it
// is read as a name. The sizes go up, down, to zero and up from zero, and one edit keeps the size
// so that only the SHA-256 can tell.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditedExports,
    ::testing::Values(
        EditCase{{"Longer"},
                 {{0, bytes_of(5000, 2)}},
                 {"import", "{dir}"},
                 {0},
                 "sramctl: import: {dir}/file00.bin holds 5000 bytes, and the manifest says 3000; "
                 "to import the edited file as it is, run: sramctl --image "},
        EditCase{{"Shorter"},
                 {{7, bytes_of(100, 3)}},
                 {"--slot-limit", "400", "import", "{dir}"},
                 {7},
                 "{dir}/file07.bin holds 100 bytes, and the manifest says 1500"},
        EditCase{{"Emptied"},
                 {{0, QByteArray()}},
                 {"import", "--", "{dir}"},
                 {0},
                 "{dir}/file00.bin holds 0 bytes, and the manifest says 3000"},
        EditCase{{"AnEmptyFileFilled"},
                 {{3, "12345678"}},
                 {"import", "{dir}", "--in-steps"},
                 {3},
                 "{dir}/file03.bin holds 8 bytes, and the manifest says 0"},
        EditCase{{"TheSameSizeOtherBytes"},
                 {{7, bytes_of(1500, 9)}},
                 {"import", "{dir}"},
                 {7},
                 "{dir}/file07.bin does not have the SHA-256 that the manifest gives"},
        EditCase{{"TwoFiles"},
                 {{7, bytes_of(2000, 4)}, {0, bytes_of(10, 6)}},
                 {"import", "{dir}"},
                 {0, 7},
                 "{dir}/file00.bin holds 10 bytes, and the manifest says 3000; file 7 differs "
                 "from the manifest too; to import the edited files as they are"},
        EditCase{{"NothingEdited"}, {}, {"import", "{dir}"}, {}, ""}),
    case_name);

}  // namespace
