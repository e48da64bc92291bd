// sramctl crashtest as a real process on real image files, over the scenarios and checks of
// support/crash_scenario.cpp. The cut points that must fail follow from the store's write pattern
// (docs/api.md): each sector write is one write transfer of its own length, and a commit writes
// the new directory (1076 bytes) into the other bank, then the 4-byte bank word. The bank word
// changes between 0 and 1 in its first byte, so a cut after 2 of its bytes has made the commit.
#include "support/tools_fixture.h"

#include <set>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

namespace tools_tests {
namespace {

using Points = std::set<QString>;

class Crashtest : public Tools {
public:
    static QString scenario_program() { return CRASH_SCENARIO; }
    static QString check(const QString& mode) { return scenario_program() + " " + mode; }

    // crashtest with `options` over the scenario `mode`, two jobs, JSON.
    ProcessRun crashtest(const QStringList& options, const QString& mode) const
    {
        return on_image(QStringList{"crashtest", "--jobs", "2", "--json"} + options +
                        QStringList{"--", scenario_program(), mode});
    }

    static QJsonObject data_of(const ProcessRun& run)
    {
        return QJsonDocument::fromJson(run.out).object()["data"].toObject();
    }
    static QString message_of(const ProcessRun& run)
    {
        return QJsonDocument::fromJson(run.out).object()["message"].toString();
    }

    static Points failing(const ProcessRun& run)
    {
        Points points;
        for (const QJsonValue& failure : data_of(run)["failures"].toArray())
            points.insert(failure.toObject()["point"].toString());
        return points;
    }

    // The ledger's scenario writes 12 bytes (file 0), a directory, the bank word, 4 bytes
    // (file 1), a directory and the bank word: with the bank word's first byte deciding, the
    // cuts from 2 bytes into the first bank word to the start of the second leave the ledger
    // committed without its total.
    static Points between_the_two_commits(std::uint32_t second_sector)
    {
        return {"w3+2", "w4", "w4+" + QString::number(second_sector / 2), "w5", "w5+538", "w6"};
    }

    // File 2 holds a two-sector record of generation 1.
    void store_with_a_record() const
    {
        expect_ok({"format", "--force"});
        expect_ok({"put", "2", host_file("record.bin", QByteArray(2048, '\x01'))});
    }
};

// The simulator's trace, as docs/simulator.md gives its lines: the ledger's first write is the
// amounts 10, 20 and 30 as u32 at the data area's start, with the digest the page shows for them.
TEST_F(Crashtest, TheTraceHoldsEveryWriteWithItsDigestAndBytes)
{
    expect_ok({"format"});
    const QString trace = path("trace");
    ProcessSetup setup;
    setup.environment = QStringList{"QUORSIM_IMAGE=" + image, "QUORSIM_TRACE=" + trace,
                                    "QUORSIM_TRACE_BYTES=1", "QUORSIM_FAULTS=power-cut=12"};
    if (posix())
        setup.environment << QString("LD_LIBRARY_PATH=") + SIMULATOR_DIR;
    EXPECT_EQ(run_process(scenario_program(), {"ledger"}, setup).status, 1);
    QList<QByteArray> writes;
    for (const QByteArray& line : read_all(trace).split('\n')) {
        if (line.contains(" write "))
            writes << line.mid(line.indexOf(' ') + 1);
    }
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0], "write 40960 12 0 bde87fb165ce9c75 0a000000140000001e000000");
    // The power goes before the directory's first byte: that write was made and fails, and the
    // commit, failed, writes nothing more.
    EXPECT_TRUE(writes[1].startsWith("write 38972 1076 -1 ")) << writes[1].toStdString();
}

TEST_F(Crashtest, LedgerOfTwoCommitsFailsExactlyBetweenThem)
{
    expect_ok({"format"});
    const QByteArray before = fingerprint();
    const ProcessRun run = crashtest({"--check", check("ledger-check")}, "ledger");
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    const QJsonObject data = data_of(run);
    EXPECT_EQ(data["writes"].toInt(), 6);
    EXPECT_EQ(data["commits"].toInt(), 2);
    // Before, inside and after each of the 6 writes: 2 per write and the end.
    EXPECT_EQ(data["cut_points"].toInt(), 13);
    EXPECT_EQ(failing(run), between_the_two_commits(4));
    const QJsonObject first = data["failures"].toArray()[0].toObject();
    EXPECT_EQ(first["point"].toString(), "w3+2");
    EXPECT_EQ(first["offset"].toInt(), static_cast<int>(bank_word_offset));
    EXPECT_EQ(first["what"].toString(), "the bank word (naming bank 1)");
    EXPECT_EQ(first["commit"].toInt(), 1);
    EXPECT_EQ(first["verdict"].toString(), "check-failed");
    EXPECT_TRUE(first["words"].toString().contains("adds up to 60 and the total says 0"))
        << first["words"].toString().toStdString();
    const QJsonObject sector = data["failures"].toArray()[1].toObject();
    EXPECT_EQ(sector["what"].toString(), "file 1 sector 0");
    EXPECT_EQ(sector["offset"].toInt(), static_cast<int>(data_area_offset + sector_size));
    EXPECT_EQ(sector["commit"].toInt(), 2);
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(run.err.contains("6 of 13 cuts failed")) << run.err.toStdString();
}

TEST_F(Crashtest, TheReportNamesEachCutAndTheCommandThatReplaysIt)
{
    expect_ok({"format"});
    const ProcessRun run = on_image({"crashtest", "--jobs", "2", "--check", check("ledger-check"),
                                     "--points", "commits", "--", scenario_program(), "ledger"});
    EXPECT_EQ(run.status, 1);
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains("cut w5+538: write 5 of 6 at 0x9408 (1076 bytes, directory bank "
                             "0), 538 bytes of it stored, in commit 2 of 2"))
        << out.toStdString();
    // The check's words quoted as the system's shell takes them.
    const QString quote = posix() ? "'" : "\"";
    EXPECT_TRUE(out.contains("  replay: sramctl --image " + image + " crashtest --check " + quote +
                             check("ledger-check") + quote +
                             " --only w5+538 --keep crash-w5+538 -- " + scenario_program() +
                             " ledger"))
        << out.toStdString();
}

TEST_F(Crashtest, OnlyReplaysOneCutAndKeepsItsImage)
{
    expect_ok({"format"});
    const QByteArray before = fingerprint();
    const QString kept = path("kept");
    struct Case {
        const char* point;
        int status;
        QByteArray file1;  // the total that the kept image holds
    };
    const Case cases[] = {{"w4", 1, ""}, {"w6+2", 0, QByteArray("\x3c\0\0\0", 4)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const ProcessRun run = crashtest(
            {"--check", check("ledger-check"), "--only", c.point, "--keep", kept}, "ledger");
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(data_of(run)["cut_points"].toInt(), 1);
        EXPECT_EQ(failing(run).size(), c.status == 0 ? 0u : 1u);
        const QString image_kept = kept + "/" + c.point + ".img";
        ASSERT_TRUE(QFileInfo(image_kept).isFile());
        const QString out = path("file1.bin");
        QFile::remove(out);
        ASSERT_EQ(sramctl({"--image", image_kept, "get", "1", out}).status, 0);
        EXPECT_EQ(read_all(out), c.file1);
    }
    EXPECT_EQ(fingerprint(), before);
}

// An image that cannot be kept where it was to go (a folder stands at its name) makes the run a
// failure that says so, even where the cut itself passes, and no line claims it was kept.
TEST_F(Crashtest, AnImageThatCannotBeKeptIsAFailure)
{
    expect_ok({"format"});
    const QString kept = path("kept");
    ASSERT_TRUE(QDir().mkpath(kept + "/w6+2.img"));
    const ProcessRun run = on_image({"crashtest", "--check", check("ledger-check"), "--only",
                                     "w6+2", "--keep", kept, "--", scenario_program(), "ledger"});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("the images of the cuts are not all kept in"))
        << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("images of the cuts kept")) << run.out.toStdString();
}

TEST_F(Crashtest, ARecordOfTwoSectorsInOneCommitIsAtomicAndInTwoCommitsIsNot)
{
    struct Case {
        const char* mode;
        QStringList options;
        int status;
        Points failing;
    };
    const Case cases[] = {
        {"record", {}, 0, {}},
        {"record", {"--tears"}, 0, {}},
        {"record-split", {}, 1, between_the_two_commits(1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.options.join(' ').toStdString());
        store_with_a_record();
        const ProcessRun run =
            crashtest(QStringList{"--check", check("record-check")} + c.options, c.mode);
        EXPECT_EQ(run.status, c.status) << run.out.toStdString();
        EXPECT_EQ(failing(run), c.failing);
    }
}

TEST_F(Crashtest, TheDefaultCheckIsTheStoresOwnPromise)
{
    expect_ok({"format"});
    const ProcessRun run = crashtest({}, "ledger");
    EXPECT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_EQ(message_of(run), "every one of 13 cuts passed");
    EXPECT_TRUE(data_of(run)["check"].isNull());
}

TEST_F(Crashtest, AllBytesAboveTheLimitAreASeededSample)
{
    expect_ok({"format"});
    const ProcessRun run = on_image({"crashtest", "--jobs", "2", "--points", "all", "--limit", "40",
                                     "--seed", "7", "--", scenario_program(), "ledger"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // 12 + 1076 + 4 + 4 + 1076 + 4 bytes written: one cut before each and one after the last.
    EXPECT_TRUE(run.out.contains("40 cut points (all), a sample of 40 of the 2177 byte cuts, "
                                 "seed 7"))
        << run.out.toStdString();
    // A run in which every cut passes says so as its last line.
    EXPECT_TRUE(run.out.endsWith("every one of 40 cuts passed\n")) << run.out.toStdString();
}

TEST_F(Crashtest, AScenarioThatWritesOtherwiseEachTimeIsNondeterministic)
{
    expect_ok({"format"});
    const ProcessRun run = crashtest({"--points", "commits"}, "random");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(message_of(run).startsWith("the scenario is not deterministic"))
        << message_of(run).toStdString();
    const QJsonArray failures = data_of(run)["failures"].toArray();
    ASSERT_FALSE(failures.isEmpty());
    for (const QJsonValue& failure : failures) {
        EXPECT_EQ(failure.toObject()["verdict"].toString(), "nondeterministic");
        EXPECT_EQ(failure.toObject()["words"].toString(),
                  "write 1 to 0xA000 (1024 bytes), file 3 sector 0, held other bytes than "
                  "without a cut");
    }
}

TEST_F(Crashtest, AScenarioOrACheckThatHangsIsStopped)
{
    expect_ok({"format"});
    const ProcessRun scenario =
        crashtest({"--check", check("ledger-check"), "--only", "w4", "--timeout", "1"}, "hang");
    EXPECT_EQ(scenario.status, 1);
    const QJsonObject hung = data_of(scenario)["failures"].toArray()[0].toObject();
    EXPECT_EQ(hung["verdict"].toString(), "scenario-hung");
    EXPECT_EQ(hung["words"].toString(), "the scenario did not end within 1 s of its start, the "
                                        "power cut included, and was stopped");
    const ProcessRun checked =
        crashtest({"--check", check("hang-check"), "--only", "w1", "--timeout", "1"}, "ledger");
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(data_of(checked)["failures"].toArray()[0].toObject()["verdict"].toString(),
              "check-hung");
}

TEST_F(Crashtest, AnUncutRunThatFailsIsAnError)
{
    struct Case {
        const char* name;
        const char* mode;
        QStringList options;
        QString message;  // how the failure's message starts
    };
    const Case cases[] = {
        {"failing scenario",
         "fail",
         {},
         "the scenario fails without a power cut (exit status 1): the scenario gives up"},
        {"no write", "nothing", {}, "the scenario wrote nothing through the simulator"},
        {"failing check",
         "ledger",
         {"--check", check("fail")},
         "the check fails on the image of the uncut run: the check fails (exit status 1): the "
         "scenario gives up"},
    };
    expect_ok({"format"});
    const QByteArray before = fingerprint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run = crashtest(c.options, c.mode);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(message_of(run).startsWith(c.message)) << message_of(run).toStdString();
    }
    const ProcessRun missing = on_image({"crashtest", "--", path("no-such-program"), "ledger"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("cannot start")) << missing.err.toStdString();
    EXPECT_EQ(fingerprint(), before);
}

// Every cut's folder lies in the temporary folder that the environment names, and is gone at
// the end.
TEST_F(Crashtest, TheCutsWorkInTheTemporaryFolderAndLeaveNothingThere)
{
    expect_ok({"format"});
    const QString temporary = path("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    ProcessSetup setup;
    setup.environment = QStringList{"TMPDIR=" + temporary, "TMP=" + temporary, "TEMP=" + temporary};
    const ProcessRun run = sramctl({"--image", image, "crashtest", "--jobs", "2", "--points",
                                    "commits", "--", scenario_program(), "ledger"},
                                   setup);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(QDir(temporary).isEmpty());
}

#if !defined(_WIN32)
// A temporary folder too full for a copy of the base image: the run says so, rather than run the
// scenario on no image.
TEST_F(Crashtest, ATemporaryFolderWithNoRoomForTheImageIsAnError)
{
    if (::geteuid() != 0 || !QFileInfo::exists("/usr/bin/unshare"))
        GTEST_SKIP() << "a small file system of the case's own needs root and unshare";
    expect_ok({"format"});
    const QByteArray before = fingerprint();
    const QString temporary = path("small");
    ASSERT_TRUE(QDir().mkpath(temporary));
    ProcessSetup setup;
    setup.environment = QStringList{"SRAMCTL_IMAGE="};
    const QString script =
        "mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 77; TMPDIR=\"$0\" exec \"$@\"";
    const ProcessRun run =
        run_process("/usr/bin/unshare",
                    {"--mount", "--propagation", "private", "sh", "-c", script, temporary, SRAMCTL,
                     "--image", image, "crashtest", "--json", "--", scenario_program(), "ledger"},
                    setup);
    if (run.status == 77)
        GTEST_SKIP() << "no file system of the case's own here: " << run.err.toStdString();
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(message_of(run).startsWith("cannot make a copy of the base image"))
        << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(fingerprint(), before);
}
#endif

// A power cut counts the bytes of one process, so a scenario whose writes come from two is
// refused.
TEST_F(Crashtest, AScenarioThatWritesFromTwoProcessesIsRefused)
{
    if (!posix())
        GTEST_SKIP() << "the scenario is a shell's command line";
    expect_ok({"format"});
    const QString twice = scenario_program() + " ledger && " + scenario_program() + " ledger";
    const ProcessRun run = on_image({"crashtest", "--json", "--", "sh", "-c", twice});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(message_of(run).startsWith("the scenario wrote to XRAM from 2 processes"))
        << message_of(run).toStdString();
}

TEST_F(Crashtest, UsageErrorsChangeNothing)
{
    expect_ok({"format"});
    const QByteArray before = fingerprint();
    const QStringList scenario{"--", scenario_program(), "ledger"};
    const QStringList cases[] = {
        {"crashtest"},
        QStringList{"crashtest", "--points", "some"} + scenario,
        QStringList{"crashtest", "--only", "x7"} + scenario,
        QStringList{"crashtest", "--only", "w7"} + scenario,     // the scenario makes 6 writes
        QStringList{"crashtest", "--only", "w1+12"} + scenario,  // write 1 is 12 bytes
        QStringList{"crashtest", "--only", "end\n"} + scenario,
        QStringList{"crashtest", "--only", "w1.end\n"} + scenario,
        QStringList{"crashtest", "--jobs", "0"} + scenario,
        QStringList{"crashtest", "--device"} + scenario,
        QStringList{"crashtest", "--check", " "} + scenario,
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProcessRun run = on_image(arguments);
        EXPECT_EQ(run.status, 2) << run.err.toStdString();
    }
    EXPECT_EQ(fingerprint(), before);
}

}  // namespace
}  // namespace tools_tests
