// The looking commands of sramctl --device beside an application that owns the store and commits
// all the while, as real processes on the stand-in board (board_quorapi.cpp), whose XRAM access
// is one process's at a time as on a board. Each look reads what it shows in one transfer, so
// whatever it reports is one state that the application committed, never a mixture of two.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "platform/io/quorapi.h"
#include "support/board.h"
#include "support/file_bytes.h"
#include "support/process.h"

namespace {

namespace Quor = Platform::IO::Quor;

constexpr int xram_size = 1 << 20;
// board_application's file: round n commits pattern(2500, 1000 + n) as file 0 of store id 6.
constexpr int application_file_size = 2500;
constexpr unsigned application_first_seed = 1000;
// A file that the application never touches, put before it starts.
constexpr int other_index = 7;
constexpr int other_size = 4000;
constexpr unsigned other_seed = 7;
constexpr int looks_of_each_kind = 100;

QByteArray other_file()
{
    return bytes_of(other_size, other_seed);
}

// Sectors of 1024 bytes that a file of `size` bytes takes, as the format states.
int sectors_of(int size)
{
    return (size + 1023) / 1024;
}

QJsonObject json_of(const QByteArray& out)
{
    return QJsonDocument::fromJson(out).object();
}

class DeviceLooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        xram = folder.filePath("board.xram");
        ASSERT_TRUE(make_board_xram(xram, bytes_of(xram_size, 77)));
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    QStringList environment() const { return board_environment(BOARD_DIR, xram); }

    ProcessRun sramctl(const QStringList& arguments) const
    {
        ProcessSetup setup;
        setup.environment = environment();
        return run_process(SRAMCTL, QStringList{"--device", "--store-id", "6"} + arguments, setup);
    }

    void expect_ok(const QStringList& arguments) const
    {
        const ProcessRun run = sramctl(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

    // board_application committing file 0 in a loop until `stop` exists, once it has mounted.
    std::unique_ptr<QProcess> start_application(const QString& stop) const
    {
        auto application = std::make_unique<QProcess>();
        QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
        for (const QString& setting : environment()) {
            const int equals = setting.indexOf('=');
            settings.insert(setting.left(equals), setting.mid(equals + 1));
        }
        application->setProcessEnvironment(settings);
        application->start(BOARD_APPLICATION, {"commit", "0", stop});
        QByteArray said;
        while (!said.contains("\n") && application->waitForReadyRead(60000))
            said += application->readAllStandardOutput();
        EXPECT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
        return application;
    }

    QTemporaryDir folder;
    QString xram;
};

// What one look reported of file 0: its bytes when the look gives them, else only its size.
struct Seen {
    std::string look;
    bool has_bytes = false;
    QByteArray bytes;
    qint64 size = 0;
};

// ls, check, get and export --live, a hundred of each, one after another beside an application
// that commits file 0 all the while. Every look succeeds, and what each shows is a state that
// the application committed: file 0 empty, as the format left it, or the bytes of one round;
// file 7 as put; the other files empty; and the store sound.
TEST_F(DeviceLooks, LooksBesideACommittingApplicationShowOneCommitEach)
{
    expect_ok({"format"});
    ASSERT_TRUE(write_all(path("other"), other_file()));
    expect_ok({"put", QString::number(other_index), path("other")});

    const QString stop = path("stop");
    const std::unique_ptr<QProcess> application = start_application(stop);
    std::vector<Seen> seen;
    const QString got = path("got");
    for (int round = 0; round < looks_of_each_kind; ++round) {
        const std::string which = " (round " + std::to_string(round) + ")";

        const ProcessRun listed = sramctl({"ls", "--json"});
        ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
        const QJsonObject ls = json_of(listed.out)["data"].toObject();
        const QJsonArray files = ls["files"].toArray();
        ASSERT_EQ(files.size(), 16);
        int used = 0;
        for (int i = 0; i < 16; ++i) {
            const QJsonObject file = files[i].toObject();
            const int size = file["size"].toInt();
            if (i == 0)
                seen.push_back({"ls" + which, false, QByteArray(), size});
            else
                EXPECT_EQ(size, i == other_index ? other_size : 0) << "file " << i << which;
            EXPECT_EQ(file["sectors"].toInt(), sectors_of(size)) << "file " << i << which;
            used += sectors_of(size);
        }
        EXPECT_EQ(ls["used_sectors"].toInt(), used) << which;
        EXPECT_EQ(ls["free_sectors"].toInt(), 500 - used) << which;

        const ProcessRun checked = sramctl({"check", "--json"});
        EXPECT_EQ(checked.status, 0) << checked.out.toStdString();
        const QJsonObject check = json_of(checked.out)["data"].toObject();
        EXPECT_TRUE(check["mounts"].toBool()) << checked.out.toStdString();
        EXPECT_TRUE(check["checksum_valid"].toBool()) << checked.out.toStdString();
        EXPECT_TRUE(check["duplicated_sectors"].toArray().isEmpty()) << which;
        EXPECT_TRUE(check["missing_sectors"].toArray().isEmpty()) << which;
        const qint64 checked_size = check["file_sizes"].toArray()[0].toVariant().toLongLong();
        seen.push_back({"check" + which, false, QByteArray(), checked_size});
        EXPECT_EQ(check["file_sizes"].toArray()[other_index].toInt(), other_size) << which;

        const ProcessRun fetched = sramctl({"get", "0", got});
        ASSERT_EQ(fetched.status, 0) << fetched.err.toStdString();
        const QByteArray bytes = read_all(got);
        seen.push_back({"get" + which, true, bytes, bytes.size()});

        const QString exported = path("export" + QString::number(round));
        const ProcessRun copied = sramctl({"export", "--live", exported});
        ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
        const QByteArray file0 = read_all(exported + "/file00.bin");
        seen.push_back({"export" + which, true, file0, file0.size()});
        for (int i = 1; i < 16; ++i) {
            const QByteArray contents =
                read_all(exported + QString("/file%1.bin").arg(i, 2, 10, QChar('0')));
            EXPECT_EQ(sha256(contents), sha256(i == other_index ? other_file() : QByteArray()))
                << "file " << i << which;
        }
        // The manifest names the bytes written beside it.
        const QJsonArray manifest =
            QJsonDocument::fromJson(read_all(exported + "/manifest.json"))["files"].toArray();
        ASSERT_EQ(manifest.size(), 16) << which;
        EXPECT_EQ(manifest[0].toObject()["size"].toInt(), file0.size()) << which;
        EXPECT_EQ(manifest[0].toObject()["sha256"].toString(), QString::fromLatin1(sha256(file0)))
            << which;
    }

    ASSERT_TRUE(write_all(stop, "stop"));
    ASSERT_TRUE(application->waitForFinished(120000));
    const QByteArray said = application->readAllStandardOutput();
    EXPECT_EQ(application->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application->exitCode(), 0) << said.toStdString();
    const QRegularExpressionMatch account =
        QRegularExpression("rounds (\\d+) last (-?\\d+) mismatches 0 failures 0")
            .match(QString::fromLatin1(said));
    ASSERT_TRUE(account.hasMatch()) << said.toStdString();
    const long last = account.captured(2).toLong();
    ASSERT_GE(last, 0);

    // Every state that the application committed: the empty file, and each round's bytes.
    QSet<QByteArray> committed{sha256(QByteArray())};
    for (long n = 0; n <= last; ++n)
        committed.insert(sha256(
            bytes_of(application_file_size, application_first_seed + static_cast<unsigned>(n))));
    QSet<QByteArray> states;
    for (const Seen& look : seen) {
        EXPECT_TRUE(look.size == 0 || look.size == application_file_size)
            << look.look << ": file 0 of " << look.size << " bytes";
        if (!look.has_bytes)
            continue;
        const QByteArray hash = sha256(look.bytes);
        EXPECT_TRUE(committed.contains(hash)) << look.look << ": file 0 is no committed state";
        states.insert(hash);
    }
    RecordProperty("application_rounds", static_cast<int>(last + 1));
    RecordProperty("states_seen", static_cast<int>(states.size()));

    // The store as the application left it: its last round.
    expect_ok({"get", "0", got});
    EXPECT_EQ(sha256(read_all(got)),
              sha256(bytes_of(application_file_size,
                              application_first_seed + static_cast<unsigned>(last))));
}

// The stand-in board keeps XRAM access one process's at a time, as a board does: while this
// process has it open, sramctl's openings answer busy until the library's retries give up, and
// once it is closed sramctl reads the store.
TEST_F(DeviceLooks, TheBoardAnswersBusyWhileAnotherProcessHasXramOpen)
{
    expect_ok({"format"});
    qputenv("BOARD_XRAM", QFile::encodeName(xram));
    QLibrary board(BOARD_LIBRARY);
    ASSERT_TRUE(board.load()) << board.errorString().toStdString();
    const auto init = reinterpret_cast<Quor::InitXramFn>(board.resolve(Quor::init_xram_name));
    const auto uninit = reinterpret_cast<Quor::UninitXramFn>(board.resolve(Quor::uninit_xram_name));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(uninit, nullptr);

    Quor::XramHandle handle = 0;
    ASSERT_EQ(init(&handle, Quor::open_mode), Quor::result_ok);
    const ProcessRun refused = sramctl({"ls"});
    EXPECT_EQ(refused.status, 21) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("a device call failed")) << refused.err.toStdString();

    ASSERT_EQ(uninit(handle), Quor::result_ok);
    const ProcessRun listed = sramctl({"ls"});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
}

}  // namespace
