// One store, one owner: processes that share a board's XRAM, as real processes on a stand-in
// board whose QuorApi has only the four entry points (board_quorapi.cpp). Applications
// (board_application) and sramctl --device run side by side; what every one of them reports as
// committed must be in the store afterwards, and no application is ever written into.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

#include "platform/io/store_owners.h"
#include "sim/quorsim.h"
#include "sramapp/sramapp.h"
#include "support/board.h"
#include "support/file_bytes.h"
#include "support/process.h"
#if defined(__unix__)
#  include <unistd.h>

#  include "support/pause_counter.h"
#  include "support/terminal.h"
#endif

namespace {

constexpr int xram_size = 1 << 20;
constexpr int application_file_size = 2500;
// Rounds of the cases that race processes against each other; Wine starts each process slowly.
#if defined(_WIN32)
constexpr int race_rounds = 3;
#else
constexpr int race_rounds = 10;
#endif

// A child's standard output as text: Windows ends its lines with CR LF.
QByteArray text_of(QByteArray output)
{
    return output.replace("\r\n", "\n");
}

QByteArray application_round(long n)
{
    return bytes_of(application_file_size, static_cast<unsigned>(1000 + n));
}

// What board_application commit printed at its end.
struct Rounds {
    bool parsed = false;
    long rounds = 0;
    long last = -1;
    long mismatches = 0;
    long failures = 0;
};

Rounds rounds_of(const QByteArray& said)
{
    const QRegularExpression line("rounds (\\d+) last (-?\\d+) mismatches (\\d+) failures (\\d+)");
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(said));
    Rounds result;
    if (!match.hasMatch())
        return result;
    result.parsed = true;
    result.rounds = match.captured(1).toLong();
    result.last = match.captured(2).toLong();
    result.mismatches = match.captured(3).toLong();
    result.failures = match.captured(4).toLong();
    return result;
}

class StoreOwners : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        xram = folder.filePath("board.xram");
        ASSERT_TRUE(make_board_xram(xram, bytes_of(xram_size, 77)));
    }

    // The XRAM of this case's stand-in board, as its QuorXramName names it.
    Platform::IO::StoreOwners::Xram board() const
    {
        return Platform::IO::StoreOwners::Xram::named(
            ("board:" + QDir::toNativeSeparators(xram)).toLocal8Bit().constData());
    }

    // Starts service_holder on the board and waits until it holds the service lock.
    bool hold_service(QProcess& holder) const
    {
        QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
        settings.insert("BOARD_XRAM", QDir::toNativeSeparators(xram));
        holder.setProcessEnvironment(settings);
        holder.start(SERVICE_HOLDER, QStringList{});
        return holder.waitForReadyRead(30000) && text_of(holder.readLine()) == "held\n";
    }

    // Waits until a service command has its turn on the board.
    bool service_started() const
    {
        QElapsedTimer waited;
        waited.start();
        while (!service_held()) {
            if (waited.elapsed() > 60000)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    bool service_held() const
    {
        Platform::IO::StoreOwners::Process holder;
        std::string error;
        return Platform::IO::StoreOwners::service_elsewhere(board(), &holder, &error) ==
               Platform::IO::StoreOwners::Seen::found;
    }

    QString path(const QString& name) const
    {
        return folder.filePath(name);
    }

    QString host_file(const QString& name, const QByteArray& bytes) const
    {
        EXPECT_TRUE(write_all(path(name), bytes));
        return path(name);
    }

    QStringList environment(const QStringList& extra = {}) const
    {
        return board_environment(BOARD_DIR, xram) + extra;
    }

    ProcessRun sramctl(const QStringList& arguments, const QStringList& extra = {}) const
    {
        ProcessSetup setup;
        setup.environment = environment(extra);
        return run_process(SRAMCTL, QStringList{"--device", "--store-id", "6"} + arguments, setup);
    }

    void expect_ok(const QStringList& arguments) const
    {
        const ProcessRun run = sramctl(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

    QByteArray get(int index) const
    {
        const ProcessRun run = sramctl({"get", QString::number(index)});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return run.out;
    }

    // A process on the board, started and not waited for.
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                    const QStringList& extra = {},
                                    const QString& error_file = QString()) const
    {
        auto process = std::make_unique<QProcess>();
        if (!error_file.isEmpty())
            process->setStandardErrorFile(error_file);
        QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
        for (const QString& setting : environment(extra)) {
            const int equals = setting.indexOf('=');
            settings.insert(setting.left(equals), setting.mid(equals + 1));
        }
        process->setProcessEnvironment(settings);
        process->start(program, arguments);
        return process;
    }

    std::unique_ptr<QProcess> start_sramctl(const QStringList& arguments,
                                            const QStringList& extra = {},
                                            const QString& error_file = QString()) const
    {
        return start(SRAMCTL, QStringList{"--device", "--store-id", "6"} + arguments, extra,
                     error_file);
    }

    // An application that commits file 0 in a loop until `stop` exists, once it has mounted.
    std::unique_ptr<QProcess> start_application(const QString& stop) const
    {
        auto application = start(BOARD_APPLICATION, {"commit", "0", stop});
        QByteArray said;
        while (!said.contains("\n")) {
            if (!application->waitForReadyRead(60000))
                break;
            said += application->readAllStandardOutput();
        }
        EXPECT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
        return application;
    }

    // Stops an application started by start_application and checks its own account: every
    // round it committed read back as written, and nothing failed.
    Rounds stop_application(QProcess& application, const QString& stop) const
    {
        EXPECT_TRUE(write_all(stop, "stop"));
        EXPECT_TRUE(application.waitForFinished(60000));
        const QByteArray said = application.readAllStandardOutput();
        const Rounds rounds = rounds_of(said);
        EXPECT_TRUE(rounds.parsed) << said.toStdString();
        EXPECT_EQ(application.exitCode(), 0) << said.toStdString();
        EXPECT_EQ(rounds.mismatches, 0);
        EXPECT_EQ(rounds.failures, 0);
        EXPECT_GE(rounds.rounds, 1);
        return rounds;
    }

    // How sramctl names a process that has the store mounted.
    static QByteArray owner_words(const QProcess& process)
    {
        return "process " + QByteArray::number(process.processId()) + " (board_application";
    }

    QTemporaryDir folder;
    QString xram;
};

// Eight changing commands at once: they take turns, so each one either commits or is refused,
// and every file that a command reported committed reads back with its bytes.
TEST_F(StoreOwners, EightChangingCommandsAtOnceLoseNothing)
{
    expect_ok({"format"});
    int committed = 0;
    for (int round = 0; round < race_rounds; ++round) {
        std::vector<QByteArray> contents;
        std::vector<std::unique_ptr<QProcess>> puts;
        for (int i = 0; i < 8; ++i) {
            contents.push_back(bytes_of(static_cast<std::size_t>(1500 + 700 * i + round),
                                        static_cast<unsigned>(100 * round + i)));
            puts.push_back(start_sramctl(
                {"put", QString::number(i), host_file(QString("in%1").arg(i), contents.back())}));
        }
        for (int i = 0; i < 8; ++i) {
            QProcess& put = *puts[static_cast<std::size_t>(i)];
            ASSERT_TRUE(put.waitForFinished(120000));
            const QByteArray err = put.readAllStandardError();
            if (put.exitCode() != 0) {
                EXPECT_EQ(put.exitCode(), 1) << err.toStdString();
                EXPECT_TRUE(err.contains("works on the store") ||
                            err.contains("has the store on the device mounted"))
                    << err.toStdString();
                continue;
            }
            ++committed;
            EXPECT_EQ(sha256(get(i)), sha256(contents[static_cast<std::size_t>(i)]))
                << "round " << round << ", file " << i;
        }
        const ProcessRun checked = sramctl({"check"});
        EXPECT_EQ(checked.status, 0) << checked.out.toStdString();
    }
    // They take turns, not refuse each other: each command is over in well under the 30 s that
    // the next one waits.
    EXPECT_EQ(committed, 8 * race_rounds);
}

// An application that commits in a loop beside every changing command: each one is refused,
// naming the application, before it writes anything; the looking commands go on beside it.
TEST_F(StoreOwners, AnApplicationCommittingBesideEveryCommandIsNeverWrittenInto)
{
    expect_ok({"format"});
    expect_ok({"put", "7", host_file("seven", bytes_of(4000, 7))});
    expect_ok({"export", path("saved")});
    expect_ok({"dump", path("saved.img")});

    const QString stop = path("stop");
    const std::unique_ptr<QProcess> application = start_application(stop);
    const QByteArray owner = owner_words(*application);
    for (const QStringList& change :
         {QStringList{"put", "5", host_file("five", "from the tool")}, QStringList{"rm", "0"},
          QStringList{"rm", "7"}, QStringList{"format", "--force"},
          QStringList{"import", path("saved")}, QStringList{"import", path("saved"), "--in-steps"},
          QStringList{"restore", path("saved.img"), "--force"},
          QStringList{"recover", "--apply"}}) {
        const ProcessRun refused = sramctl(change);
        EXPECT_EQ(refused.status, 1) << change.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(owner)) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("never changes a store that a running application owns"))
            << refused.err.toStdString();
    }

    for (const QStringList& look :
         {QStringList{"ls"}, QStringList{"check"}, QStringList{"map"}, QStringList{"get", "7"},
          QStringList{"dump", "--live", path("live.img")},
          QStringList{"export", "--live", path("live")}}) {
        const ProcessRun looked = sramctl(look);
        EXPECT_EQ(looked.status, 0)
            << look.join(' ').toStdString() << ": " << looked.err.toStdString();
        EXPECT_TRUE(looked.err.contains(owner)) << looked.err.toStdString();
        EXPECT_TRUE(looked.err.contains("has the store mounted; reading it beside that process"))
            << looked.err.toStdString();
    }
    for (const QStringList& copy :
         {QStringList{"dump", path("copy.img")}, QStringList{"export", path("copy")}}) {
        const ProcessRun refused = sramctl(copy);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err.contains("give --live to copy it all the same"))
            << refused.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path("copy.img")));

    const Rounds rounds = stop_application(*application, stop);
    EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
    EXPECT_EQ(get(5), QByteArray());
    EXPECT_EQ(sha256(get(7)), sha256(bytes_of(4000, 7)));
    const ProcessRun checked = sramctl({"check"});
    EXPECT_EQ(checked.status, 0) << checked.out.toStdString();
}

// An application and a changing command started at the same moment: the application is seen as
// the owner, or it waits for the command; never do both work at once. Whatever each one reports
// committed is in the store afterwards.
TEST_F(StoreOwners, AnApplicationAndACommandStartedTogetherLoseNothing)
{
    const QString stop = host_file("stop", "at once");  // the application commits once
    int both = 0;
    for (int round = 0; round < race_rounds; ++round) {
        expect_ok({"format", "--force"});
        const QByteArray contents = bytes_of(3000, static_cast<unsigned>(round));
        const auto application = start(BOARD_APPLICATION, {"commit", "0", stop});
        const auto put = start_sramctl({"put", "5", host_file("five", contents)});
        ASSERT_TRUE(application->waitForFinished(120000));
        ASSERT_TRUE(put->waitForFinished(120000));
        const QByteArray said = text_of(application->readAllStandardOutput());
        const QByteArray err = put->readAllStandardError();

        const bool application_committed = application->exitCode() == 0;
        if (application_committed) {
            EXPECT_TRUE(said.contains("rounds 1 last 0 mismatches 0 failures 0"))
                << said.toStdString();
            EXPECT_EQ(sha256(get(0)), sha256(application_round(0))) << "round " << round;
        } else {
            // It found the command at work and waited for it in vain.
            EXPECT_TRUE(said.startsWith("mounted 1")) << said.toStdString();
        }
        const bool tool_committed = put->exitCode() == 0;
        if (tool_committed) {
            EXPECT_EQ(sha256(get(5)), sha256(contents)) << "round " << round;
        } else {
            EXPECT_EQ(put->exitCode(), 1);
            EXPECT_TRUE(err.contains(owner_words(*application))) << err.toStdString();
            EXPECT_EQ(get(5), QByteArray());
        }
        both += application_committed && tool_committed ? 1 : 0;
        EXPECT_TRUE(application_committed || tool_committed) << "round " << round;
    }
    RecordProperty("both_committed", both);
}

// An application started while a restore is under way never mounts the restore half done: it
// waits for it, as for a busy device, and either mounts the restored store or, when the restore
// outlasts its retries, gets 1.
TEST_F(StoreOwners, AnApplicationStartedDuringARestoreNeverMountsItHalfDone)
{
    const QByteArray restored = bytes_of(application_file_size, 41);
    expect_ok({"format"});
    expect_ok({"put", "0", host_file("restored", restored)});
    expect_ok({"dump", path("saved.img")});

    // A restore is five writes; at 300 ms each they last 1.5 s, and the applications start at
    // different points of them, once the restore has its turn.
    for (const int start_after_ms : {0, 300, 700, 1200}) {
        expect_ok({"format", "--force"});
        expect_ok({"put", "0", host_file("other", bytes_of(6000, 42))});
        const auto restore =
            start_sramctl({"restore", path("saved.img"), "--force"}, {"BOARD_WRITE_PAUSE_MS=300"});
        ASSERT_TRUE(service_started());
        QThread::msleep(static_cast<unsigned long>(start_after_ms));
        const bool during = service_held();
        const auto application = start(BOARD_APPLICATION, {"mount", "0"});
        ASSERT_TRUE(application->waitForFinished(120000));
        ASSERT_TRUE(restore->waitForFinished(120000));
        EXPECT_EQ(restore->exitCode(), 0) << restore->readAllStandardError().toStdString();
        EXPECT_TRUE(during) << "the restore was over before the application started";

        const QByteArray said = text_of(application->readAllStandardOutput());
        if (said.startsWith("mount 0 ")) {
            EXPECT_TRUE(said.contains("size 2500\ncontents " + restored.toHex()))
                << said.left(40).toStdString();
        } else {
            EXPECT_TRUE(said.startsWith("mount 1 ")) << said.toStdString();
        }
        EXPECT_EQ(sha256(get(0)), sha256(restored));
    }
}

// An owner killed outright (SIGKILL; TerminateProcess on Windows) leaves no mark behind, and
// neither does a killed service command: the next command and the next application go ahead.
TEST_F(StoreOwners, AKilledOwnerOrServiceLeavesNoMark)
{
    expect_ok({"format"});
    expect_ok({"dump", path("saved.img")});
    const auto application = start_application(path("never"));
    application->kill();
    ASSERT_TRUE(application->waitForFinished(30000));
    const ProcessRun put = sramctl({"put", "5", host_file("five", "after the kill")});
    EXPECT_EQ(put.status, 0) << put.err.toStdString();
    EXPECT_FALSE(put.err.contains("mounted")) << put.err.toStdString();
    EXPECT_EQ(get(5), QByteArray("after the kill"));

    // A restore killed before its first write has stored anything: the store is as it was, and
    // an application mounts it without waiting in vain.
    const auto restore =
        start_sramctl({"restore", path("saved.img"), "--force"}, {"BOARD_WRITE_PAUSE_MS=5000"});
    ASSERT_TRUE(service_started());
    restore->kill();
    ASSERT_TRUE(restore->waitForFinished(30000));
    const ProcessRun mounted = run_process(BOARD_APPLICATION, {"mount", "5"}, [&] {
        ProcessSetup setup;
        setup.environment = environment();
        return setup;
    }());
    EXPECT_EQ(mounted.status, 0) << mounted.out.toStdString();
    const QByteArray mount_said = text_of(mounted.out);
    EXPECT_TRUE(
        mount_said.startsWith("mount 0 size 14\ncontents " + QByteArray("after the kill").toHex()))
        << mount_said.toStdString();
}

// Two sramctl commands take turns, on the device and on an image: the second waits for the
// first, names it on a terminal, and goes on once the first has ended.
TEST_F(StoreOwners, TwoCommandsTakeTurnsAndTheSecondNamesTheFirst)
{
    expect_ok({"format"});
    const QString image = path("xram.img");
    ASSERT_EQ(run_process(SRAMCTL, {"--image", image, "--store-id", "6", "format"}).status, 0);

#if defined(__unix__)
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.isValid());
    const QString side = terminal.side();
    const auto shown = [&] { return terminal.shown(); };
#endif
    // `first` holds its turn until it is told to let go; `second` is started meanwhile.
    const auto take_turns = [&](const std::function<void()>& let_go, const QStringList& second,
                                const QByteArray& waiting) {
#if defined(__unix__)
        const auto waiter = start(SRAMCTL, second, {}, side);
#else
        const auto waiter = start(SRAMCTL, second);
#endif
        ASSERT_TRUE(waiter->waitForStarted(30000));
        EXPECT_FALSE(waiter->waitForFinished(1500)) << "it waits for the first one";
#if defined(__unix__)
        const QByteArray said = shown();
        EXPECT_TRUE(said.contains("sramctl: waiting for " + waiting)) << said.toStdString();
#else
        static_cast<void>(waiting);
#endif
        let_go();
        ASSERT_TRUE(waiter->waitForFinished(30000));
        EXPECT_EQ(waiter->exitCode(), 0) << waiter->readAllStandardError().toStdString();
    };

    QProcess holder;
    ASSERT_TRUE(hold_service(holder));
    take_turns(
        [&] {
            holder.write("done\n");
            holder.waitForBytesWritten(30000);
            holder.waitForFinished(30000);
        },
        {"--device", "--store-id", "6", "put", "1", host_file("one", "after the turn")},
        "process " + QByteArray::number(holder.processId()) +
            " (service_holder), which works on the store on the device (up to 30 s)");
    EXPECT_EQ(get(1), QByteArray("after the turn"));

    // On an image the turn is the image's transfer lock, here held by this process.
    ASSERT_EQ(quorsim_use_image(QFile::encodeName(image).constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);
    take_turns(
        [] {
            quorsim_release_image();
            quorsim_use_image(nullptr, 0);
        },
        {"--image", image, "--store-id", "6", "ls"},
        "process " + QByteArray::number(QCoreApplication::applicationPid()) +
            " (store_owners_test), which works on the store on " + QFile::encodeName(image));
}

#if defined(__linux__)
// The owner may be another user than the service engineer: an application run as nobody makes
// the marks, and root's sramctl finds it, names it and refuses to change the store.
TEST_F(StoreOwners, AnOwnerOfAnotherUserIsSeenAndNamed)
{
    if (::geteuid() != 0 || !QFileInfo::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the application as another user";
    expect_ok({"format"});
    for (const QString& shared : {folder.path(), xram})
        ASSERT_TRUE(QFile::setPermissions(
            shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));

    const QString stop = path("stop");
    auto application =
        start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   BOARD_APPLICATION, "commit", "0", stop});
    QByteArray said;
    while (!said.contains("\n") && application->waitForReadyRead(60000))
        said += application->readAllStandardOutput();
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();

    const ProcessRun refused = sramctl({"put", "5", host_file("five", "from root")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("process " + QByteArray::number(application->processId()) +
                                     " (board_application) has the store on the device mounted"))
        << refused.err.toStdString();
    const ProcessRun looked = sramctl({"ls"});
    EXPECT_EQ(looked.status, 0) << looked.err.toStdString();
    EXPECT_TRUE(looked.err.contains("has the store mounted; reading it beside"));

    const Rounds rounds = stop_application(*application, stop);
    EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
    EXPECT_EQ(get(5), QByteArray());
    expect_ok({"put", "5", host_file("five", "from root")});
}
#endif

// While another process holds the service lock, a mount waits for it as for a busy device and
// then fails with 1, with no device call; once the service has ended, the next mount goes on.
// An application that mounted before the service is not held up by it: its calls go on.
TEST_F(StoreOwners, AMountWaitsForAServiceAsForABusyDevice)
{
    expect_ok({"format"});
    expect_ok({"put", "3", host_file("three", "before the service")});
    const auto mount = [&] {
        ProcessSetup setup;
        setup.environment = environment();
        return text_of(run_process(BOARD_APPLICATION, {"mount", "3"}, setup).out);
    };
    const QString stop = path("stop");
    const std::unique_ptr<QProcess> application = start_application(stop);

    QProcess holder;
    ASSERT_TRUE(hold_service(holder));
    EXPECT_TRUE(mount().startsWith("mount 1 ")) << "the service holds the store";
    holder.write("done\n");
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(mount(), "mount 0 size 18\ncontents " + QByteArray("before the service").toHex() +
                           "\n");

    // The application committed all along, the service notwithstanding.
    const Rounds rounds = stop_application(*application, stop);
    EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
}

}  // namespace
