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

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/io/store_owners.h"
#include "sim/quorsim.h"
#include "sramapp/sramapp.h"
#include "support/board.h"
#include "support/file_bytes.h"
#include "support/process.h"
#include "tools/sramctl/command_table.h"
#if defined(_WIN32)
#  include <windows.h>
#endif
#if defined(__unix__)
#  include <unistd.h>

#  include "support/other_users.h"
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
// Rounds of two applications started together: each one lasts as long as the busy wait of the
// one kept off.
constexpr int application_race_rounds = race_rounds > 3 ? race_rounds / 2 : race_rounds;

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

    // Waits until `done` answers true, for up to a minute.
    static bool within_a_minute(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > 60000)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    // Waits until a service command has its turn on the board.
    bool service_started() const
    {
        return within_a_minute([this] { return service_held(); });
    }

    // The setting that stops a process on the board just before its first device call, for as
    // long as the file `hold` exists (board_quorapi.cpp), and the wait until it stands there.
    static QString hold_first_open(const QString& hold)
    {
        return "BOARD_HOLD_FIRST_OPEN=" + QDir::toNativeSeparators(hold);
    }
    static bool stands_at_first_open(const QString& hold)
    {
        return within_a_minute([&hold] { return QFileInfo::exists(hold); });
    }

    // The owner of the board that another process sees, or 0 when it sees none.
    long owner_seen() const
    {
        Platform::IO::StoreOwners::Process owner;
        std::string error;
        return Platform::IO::StoreOwners::other_owner(board(), &owner, &error) ==
                       Platform::IO::StoreOwners::Seen::found
                   ? owner.id
                   : 0;
    }

    bool service_held() const
    {
        Platform::IO::StoreOwners::Process holder;
        std::string error;
        return Platform::IO::StoreOwners::service_elsewhere(board(), &holder, &error) ==
               Platform::IO::StoreOwners::Seen::found;
    }

    QString path(const QString& name) const { return folder.filePath(name); }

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
        const QStringList command =
            prefix + QStringList{SRAMCTL, "--device", "--store-id", "6"} + arguments;
        return run_process(command.front(), command.mid(1), setup);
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
        const QStringList command = prefix + QStringList{program} + arguments;
        process->start(command.front(), command.mid(1));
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

    // What `process` prints, after `said`, until `done` answers true of it or the process ends.
    static QByteArray read_until(QProcess& process,
                                 const std::function<bool(const QByteArray&)>& done,
                                 QByteArray said = QByteArray())
    {
        for (;;) {
            said += text_of(process.readAllStandardOutput());
            if (done(said) || !process.waitForReadyRead(60000))
                return said + text_of(process.readAllStandardOutput());
        }
    }
    static QByteArray read_until(QProcess& process, const QByteArray& line,
                                 QByteArray said = QByteArray())
    {
        return read_until(
            process, [&line](const QByteArray& s) { return s.contains(line); }, said);
    }

    // Whether the process `pid` holds an owner mark of the board, as the system shows it.
    bool marked_as_owner(qint64 pid) const
    {
#if defined(_WIN32)
        const QString name =
            "Global\\SramApp.XRAM." +
            QString::number(board().key, 16).toUpper().rightJustified(6, QChar('0')) + ".Owner." +
            QString::number(pid);
        HANDLE mark =
            OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
        if (mark != nullptr)
            CloseHandle(mark);
        return mark != nullptr;
#else
        const QString byte = QString::number(Platform::IO::StoreOwners::owner_mark_byte(board()));
        const QRegularExpression lock("^\\d+: POSIX\\s+ADVISORY\\s+READ\\s+" +
                                      QString::number(pid) + "\\s+\\S+\\s+" + byte + "\\s+" + byte +
                                      "$");
        for (const QString& line : QString::fromLatin1(read_all("/proc/locks")).split('\n')) {
            if (lock.match(line).hasMatch())
                return true;
        }
        return false;
#endif
    }

    // How sramctl names a process that has the store mounted.
    static QByteArray owner_words(const QProcess& process)
    {
        return "process " + QByteArray::number(process.processId()) + " (board_application";
    }

    QTemporaryDir folder;
    QString xram;
    // A command that every process of the case runs under (a mount namespace, another user).
    QStringList prefix;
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
    const std::vector<QStringList> changes{
        QStringList{"put", "5", host_file("five", "from the tool")},
        QStringList{"rm", "0"},
        QStringList{"rm", "7"},
        QStringList{"format", "--force"},
        QStringList{"import", path("saved")},
        QStringList{"import", path("saved"), "--in-steps"},
        QStringList{"restore", path("saved.img"), "--force"},
        QStringList{"recover", "--apply"}};
    const std::vector<QStringList> looks{QStringList{"ls"},
                                         QStringList{"check"},
                                         QStringList{"map"},
                                         QStringList{"get", "7"},
                                         QStringList{"dump", "--live", path("live.img")},
                                         QStringList{"export", "--live", path("live")}};
    // Every command of the tool's table that works on a store is among them: each one that
    // changes it (or does with an option) among the changes, each that only looks or copies
    // among the looks. (recover without --apply looks, but finds nothing to do in a store that
    // mounts.)
    for (const sramctl::CommandInfo& command : sramctl::command_table()) {
        const auto named = [&](const std::vector<QStringList>& runs) {
            return std::any_of(runs.begin(), runs.end(),
                               [&](const QStringList& run) { return run[0] == command.name; });
        };
        const bool changing = command.access == sramctl::Access::change ||
                              command.access == sramctl::Access::create ||
                              command.changes_with != nullptr;
        const bool looking =
            (command.access == sramctl::Access::look || command.access == sramctl::Access::copy) &&
            command.changes_with == nullptr;
        EXPECT_EQ(named(changes), changing) << command.name;
        EXPECT_EQ(named(looks), looking) << command.name;
    }
    for (const QStringList& change : changes) {
        const ProcessRun refused = sramctl(change);
        EXPECT_EQ(refused.status, 1) << change.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(owner)) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("never changes a store that a running application owns"))
            << refused.err.toStdString();
    }

    for (const QStringList& look : looks) {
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

// Two applications started together, each to commit a file of its own: one mounts; the other
// waits for it as for a busy device (2000 pauses of 1 ms, where they are counted) and then fails
// with 1, and the file-level library's words name the first. Nothing that the first committed
// is lost, and the second wrote nothing.
TEST_F(StoreOwners, OfTwoApplicationsStartedTogetherOnlyOneMounts)
{
    for (int round = 0; round < application_race_rounds; ++round) {
        expect_ok({"format", "--force"});
        const QString stop = path(QString("stop %1").arg(round));
        std::unique_ptr<QProcess> applications[2];
        for (int i = 0; i < 2; ++i) {
            applications[i] = start(BOARD_APPLICATION, {"commit", QString::number(i), stop,
                                                        "--wait-line", "--through-files"});
            ASSERT_TRUE(applications[i]->waitForStarted(30000));
        }
        // Both wait for their line, so they start to mount within a moment of each other.
        for (const auto& application : applications)
            application->write("go\n");
        int refused = -1;
        ASSERT_TRUE(within_a_minute([&] {
            for (int i = 0; i < 2 && refused < 0; ++i) {
                if (applications[i]->waitForFinished(10))
                    refused = i;
            }
            return refused >= 0;
        })) << "neither application ended: both mounted";
        QProcess& loser = *applications[refused];
        QProcess& winner = *applications[1 - refused];
        const QByteArray said = text_of(loser.readAllStandardOutput());
        EXPECT_EQ(loser.exitCode(), 1) << said.toStdString();
        EXPECT_TRUE(said.startsWith("mounted 1\n")) << said.toStdString();
#if defined(__unix__)
        EXPECT_TRUE(said.contains("\npauses 2000\n")) << said.toStdString();
#endif
        EXPECT_TRUE(said.contains("why ") && said.contains(owner_words(winner)) &&
                    said.contains(") has the store mounted"))
            << said.toStdString();
        EXPECT_TRUE(read_until(winner, "mounted 0\n").startsWith("mounted 0\n"));

        const Rounds rounds = stop_application(winner, stop);
        EXPECT_EQ(sha256(get(1 - refused)), sha256(application_round(rounds.last)))
            << "round " << round;
        EXPECT_EQ(get(refused), QByteArray()) << "round " << round;
    }
}

// An application restarted while its old process is still exiting: the new one waits for the old
// one as for a busy device and mounts once it is gone, within that wait when it goes soon, at a
// later try when it takes longer. What the old one committed is there.
TEST_F(StoreOwners, ARestartedApplicationMountsOnceTheOldOneIsGone)
{
    expect_ok({"format"});
    for (const bool within_the_wait : {true, false}) {
        const QString stop = path("stop");
        QFile::remove(stop);
        const QString stop_new = path("stop new");
        QFile::remove(stop_new);
        const auto old = start(BOARD_APPLICATION, {"commit", "0", stop, "--linger"});
        QByteArray said = read_until(*old, "mounted ");
        ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
        // Its last line is out: it lingers, exiting, and owns the store until it has ended.
        ASSERT_TRUE(write_all(stop, "stop"));
        said = read_until(
            *old, [](const QByteArray& s) { return s.contains("failures ") && s.endsWith("\n"); },
            said);
        const Rounds old_rounds = rounds_of(said);
        ASSERT_TRUE(old_rounds.parsed) << said.toStdString();

        QStringList arguments{"commit", "1", stop_new};
        if (!within_the_wait)
            arguments << "--retry-mount";
        const auto restarted = start(BOARD_APPLICATION, arguments);
        ASSERT_TRUE(restarted->waitForStarted(30000));
        QByteArray restarted_said;
        if (within_the_wait) {
            // It has marked itself as an owner and waits for the old one.
            ASSERT_TRUE(within_a_minute([&] { return marked_as_owner(restarted->processId()); }));
        } else {
            restarted_said = read_until(*restarted, "mounted 1\n");
            ASSERT_TRUE(restarted_said.startsWith("mounted 1\n")) << restarted_said.toStdString();
        }
        EXPECT_EQ(old->state(), QProcess::Running);
        old->write("exit\n");
        ASSERT_TRUE(old->waitForFinished(60000));
        EXPECT_EQ(old->exitCode(), 0);

        restarted_said = read_until(*restarted, "mounted 0\n", restarted_said);
        EXPECT_TRUE(restarted_said.startsWith(within_the_wait ? "mounted 0\n" : "mounted 1\n"))
            << restarted_said.toStdString();
        ASSERT_TRUE(restarted_said.contains("mounted 0\n")) << restarted_said.toStdString();
        const Rounds rounds = stop_application(*restarted, stop_new);
        EXPECT_EQ(sha256(get(0)), sha256(application_round(old_rounds.last)));
        EXPECT_EQ(sha256(get(1)), sha256(application_round(rounds.last)));
    }
}

// The application killed outright (SIGKILL; TerminateProcess on Windows) owns nothing: a second
// one, kept off while the first ran, mounts at its next try.
TEST_F(StoreOwners, AKilledApplicationLetsTheNextOneMount)
{
    expect_ok({"format"});
    const auto first = start_application(path("never"));
    const QString stop = path("stop");
    const auto second = start(BOARD_APPLICATION, {"commit", "1", stop, "--retry-mount"});
    QByteArray said = read_until(*second, "mounted 1\n");
    ASSERT_TRUE(said.startsWith("mounted 1\n")) << said.toStdString();
    first->kill();
    ASSERT_TRUE(first->waitForFinished(30000));
    said = read_until(*second, "mounted 0\n", said);
    ASSERT_TRUE(said.contains("mounted 0\n")) << said.toStdString();
    const Rounds rounds = stop_application(*second, stop);
    EXPECT_EQ(sha256(get(1)), sha256(application_round(rounds.last)));
    // The first one's file is one of its commits, whole.
    EXPECT_EQ(get(0).size(), application_file_size);
    const ProcessRun checked = sramctl({"check"});
    EXPECT_EQ(checked.status, 0) << checked.out.toStdString();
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
    CopiesForOtherUsers copies(BUILD_DIR);
    const QString program = copies.copy(BOARD_APPLICATION);
    const QString board_library = copies.copy(BOARD_LIBRARY);
    ASSERT_FALSE(program.isEmpty() || board_library.isEmpty()) << copies.error().toStdString();
    expect_ok({"format"});
    for (const QString& shared : {folder.path(), xram})
        ASSERT_TRUE(QFile::setPermissions(
            shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));

    const QString stop = path("stop");
    const QStringList command = as_user(nobody) + QStringList{program, "commit", "0", stop};
    auto application = start(command.front(), command.mid(1),
                             {copies.library_path({QFileInfo(board_library).path()})});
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

#if defined(__linux__)
// The ways an application goes unseen on users' machines, each as real processes: it forks like
// a daemon, runs with another TMPDIR or a private /tmp, sees the marks folder read-only, has its
// marks file removed, or finds the marks file taken by another user or a link, a FIFO or a
// folder in its place. Each time a changing command beside it is either refused, naming the
// application or saying what it could not check, or the application itself did not mount; never
// does the command succeed beside a running application.
class HiddenOwners : public StoreOwners {
protected:
    void TearDown() override
    {
        if (namespace_holder) {
            namespace_holder->kill();
            namespace_holder->waitForFinished(30000);
        }
    }

    static bool root() { return ::geteuid() == 0; }

    // From here on, every process of the case runs in a mount namespace of its own whose
    // /run/lock is a new, empty folder: what the case does to the marks file touches no other
    // process of the machine.
    bool private_run_lock()
    {
        namespace_holder = std::make_unique<QProcess>();
        namespace_holder->start("unshare",
                                {"--mount", "--propagation", "private", "sh", "-c",
                                 "mount -t tmpfs -o mode=1777 tmpfs /run/lock && echo ready && "
                                 "exec sleep 100000"});
        if (!namespace_holder->waitForReadyRead(30000) ||
            text_of(namespace_holder->readLine()) != "ready\n")
            return false;
        prefix = QStringList{"nsenter", "--target", QString::number(namespace_holder->processId()),
                             "--mount", "--"};
        return true;
    }

    // A shell command in the case's namespace, as root.
    bool shell(const QString& command) const
    {
        const QStringList words = prefix + QStringList{"sh", "-c", command};
        const ProcessRun run = run_process(words.front(), words.mid(1));
        EXPECT_EQ(run.status, 0) << command.toStdString() << ": " << run.err.toStdString();
        return run.status == 0;
    }

    // Lets other users reach the board's XRAM file and the case's folder.
    void open_to_other_users() const
    {
        for (const QString& shared : {folder.path(), xram})
            ASSERT_TRUE(
                QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther));
    }

    // Starts `command` (board_application commit 0 STOP and its options, after any wrapper),
    // and gives back what it printed first.
    QByteArray start_app(const QStringList& command, const QStringList& extra = {})
    {
        application = start(command.front(), command.mid(1), extra);
        QByteArray said;
        while (!said.contains("\n") && application->waitForReadyRead(60000))
            said += application->readAllStandardOutput();
        return text_of(said);
    }

    QStringList app(const QStringList& options = {},
                    const QString& program = BOARD_APPLICATION) const
    {
        return QStringList{program, "commit", "0", path("stop")} + options;
    }

    // The changing command beside the application, refused with the application's words.
    void expect_refused_naming(qint64 pid, const QString& row) const
    {
        const ProcessRun put = sramctl({"put", "5", host_file("five", "beside it")});
        EXPECT_EQ(put.status, 1) << row.toStdString() << ": " << put.err.toStdString()
                                 << "\nthe machine's locks:\n"
                                 << read_all("/proc/locks").toStdString();
        EXPECT_TRUE(put.err.contains("process " + QByteArray::number(pid) +
                                     " (board_application) has the store on the device mounted"))
            << row.toStdString() << ": " << put.err.toStdString();
    }

    // Stops the application and checks that nothing it committed is lost and that file 5,
    // which no command beside it may have written, is empty.
    void expect_application_kept_everything(const QString& report = QString())
    {
        ASSERT_TRUE(write_all(path("stop"), "stop"));
        QByteArray said;
        if (report.isEmpty()) {
            ASSERT_TRUE(application->waitForFinished(60000));
            said = application->readAllStandardOutput();
        } else {
            // The parent has ended already; the forked child writes the report.
            QElapsedTimer waited;
            waited.start();
            while (!rounds_of(said).parsed && waited.elapsed() < 60000) {
                QThread::msleep(20);
                QFile file(report);
                said = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
        }
        const Rounds rounds = rounds_of(said);
        ASSERT_TRUE(rounds.parsed) << said.toStdString();
        EXPECT_EQ(rounds.mismatches, 0);
        EXPECT_EQ(rounds.failures, 0);
        EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
        EXPECT_EQ(get(5), QByteArray());
        QFile::remove(path("stop"));
    }

    std::unique_ptr<QProcess> namespace_holder;
    std::unique_ptr<QProcess> application;
};

// A daemon: the parent mounts, forks and ends; the child commits, with or without mounting
// again. The child is the owner.
TEST_F(HiddenOwners, AForkedChildIsAnOwner)
{
    expect_ok({"format"});
    for (const char* fork : {"--fork", "--fork-remount"}) {
        const QString report = path(QString("report") + fork);
        QByteArray said = start_app(app({fork, "--report", report}));
        ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
        ASSERT_TRUE(application->waitForFinished(60000));
        said += text_of(application->readAllStandardOutput());
        const QRegularExpressionMatch child =
            QRegularExpression("child (\\d+)").match(QString::fromLatin1(said));
        ASSERT_TRUE(child.hasMatch()) << said.toStdString();
        EXPECT_EQ(application->exitCode(), 0);
        expect_refused_naming(child.captured(1).toLongLong(), QString(fork));
        expect_application_kept_everything(report);
    }
}

// Two owners at once, a daemon's parent that stays and the child it forked: each holds a shared
// lock of its own on the owner byte (docs/api.md), so neither keeps the other's mark off. A
// change is refused while both run and, once the parent has ended, while the child runs. The
// child is one application with its parent, not a second one beside it.
TEST_F(HiddenOwners, TwoOwnersAtOnceAreBothMarked)
{
    expect_ok({"format"});
    const QString report = path("report");
    QByteArray said = start_app(app({"--fork-stay", "--report", report}));
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
    while (!QRegularExpression("child \\d+\n").match(QString::fromLatin1(said)).hasMatch() &&
           application->waitForReadyRead(60000))
        said += text_of(application->readAllStandardOutput());
    const QRegularExpressionMatch forked =
        QRegularExpression("child (\\d+)\n").match(QString::fromLatin1(said));
    ASSERT_TRUE(forked.hasMatch()) << said.toStdString();
    const qint64 parent = application->processId();
    const qint64 child = forked.captured(1).toLongLong();

    // The kinds of lock that `pid` holds on the owner byte, as the system lists them ("1: POSIX
    // ADVISORY  READ 1234 fd:01:5678 B B"), each kind once: "READ" for a mark. Other processes'
    // locks do not count (another suite of the project may run beside this one), nor how many
    // marks files hold the process's mark.
    const QString byte = QString::number(Platform::IO::StoreOwners::owner_mark_byte(board()));
    const auto held_by = [&](qint64 pid) {
        const QRegularExpression lock("^\\d+: POSIX\\s+ADVISORY\\s+(\\w+)\\s+" +
                                      QString::number(pid) + "\\s+\\S+\\s+" + byte + "\\s+" + byte +
                                      "$");
        QStringList kinds;
        for (const QString& line : QString::fromLatin1(read_all("/proc/locks")).split('\n')) {
            const QRegularExpressionMatch match = lock.match(line);
            if (match.hasMatch())
                kinds << match.captured(1);
        }
        kinds.removeDuplicates();
        kinds.sort();
        return kinds.join(", ").toStdString();
    };
    EXPECT_EQ(held_by(parent), "READ");
    EXPECT_EQ(held_by(child), "READ");
    const ProcessRun put = sramctl({"put", "5", host_file("five", "beside both")});
    EXPECT_EQ(put.status, 1) << put.err.toStdString();
    EXPECT_TRUE(
        put.err.contains("process " + QByteArray::number(parent) + " (board_application)") ||
        put.err.contains("process " + QByteArray::number(child) + " (board_application)"))
        << put.err.toStdString();

    application->write("end\n");
    ASSERT_TRUE(application->waitForFinished(60000));
    EXPECT_EQ(application->exitCode(), 0);
    EXPECT_EQ(held_by(parent), "");
    EXPECT_EQ(held_by(child), "READ");
    expect_refused_naming(child, "the child, once the parent has ended");
    expect_application_kept_everything(report);
}

// A child that the application forks is the same application, not a second one: it mounts
// again beside its parent, and another application is kept off while either of them runs, the
// child alone included once the parent has ended, as a daemon's does.
TEST_F(HiddenOwners, AForkedChildIsTheSameApplication)
{
    expect_ok({"format"});
    const QString report = path("report");
    QByteArray said = start_app(app({"--fork-stay", "--fork-remount", "--report", report}));
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
    said = read_until(
        *application,
        [](const QByteArray& s) {
            return QRegularExpression("child \\d+\n").match(QString::fromLatin1(s)).hasMatch();
        },
        said);
    const QRegularExpressionMatch forked =
        QRegularExpression("child (\\d+)\n").match(QString::fromLatin1(said));
    ASSERT_TRUE(forked.hasMatch()) << said.toStdString();
    const QByteArray parent = QByteArray::number(application->processId());
    const QByteArray child = forked.captured(1).toLatin1();

    const auto another = [&] {
        ProcessSetup setup;
        setup.environment = environment();
        const ProcessRun run =
            run_process(BOARD_APPLICATION, {"commit", "1", path("stop"), "--through-files"}, setup);
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        return text_of(run.out);
    };
    const QByteArray beside_both = another();
    EXPECT_TRUE(beside_both.contains("process " + parent + " (board_application) has the store") ||
                beside_both.contains("process " + child + " (board_application) has the store"))
        << beside_both.toStdString();
    application->write("end\n");
    ASSERT_TRUE(application->waitForFinished(60000));
    EXPECT_EQ(application->exitCode(), 0);
    const QByteArray beside_the_child = another();
    EXPECT_TRUE(
        beside_the_child.contains("process " + child + " (board_application) has the store"))
        << beside_the_child.toStdString();
    expect_application_kept_everything(report);
    EXPECT_EQ(get(1), QByteArray());
}

// A sramctl is never the application: one that has committed a change and is stuck writing its
// last line (its output goes into a full pipe) has given its turn back, and is still an owner,
// but an application started meanwhile mounts at once beside it and finds the change.
TEST_F(HiddenOwners, AnApplicationMountsBesideASramctlThatIsFinishingItsOutput)
{
    expect_ok({"format"});
    const auto slow = start("sh", {"-c",
                                   "{ head -c 65536 /dev/zero; \"$0\" --device --store-id 6 put 3 "
                                   "\"$1\"; } | (sleep 6; cat > /dev/null)",
                                   SRAMCTL, host_file("three", "beside the writer")});
    ASSERT_TRUE(slow->waitForStarted(30000));
    ASSERT_TRUE(within_a_minute([this] { return owner_seen() != 0 && !service_held(); }));
    ProcessSetup setup;
    setup.environment = environment();
    const ProcessRun mounted = run_process(BOARD_APPLICATION, {"mount", "3"}, setup);
    EXPECT_EQ(slow->state(), QProcess::Running) << "the command was over too soon";
    EXPECT_EQ(text_of(mounted.out),
              "mount 0 size 17\ncontents " + QByteArray("beside the writer").toHex() + "\n");
    ASSERT_TRUE(slow->waitForFinished(60000));
    EXPECT_EQ(slow->exitCode(), 0);
}

// A daemon that closed its standard input, whose first mount the service kept off: asking why
// (the file-level library's words) opens the marks file once more, and that must not cost the
// mark that the library holds; the mount that follows is seen.
TEST_F(HiddenOwners, AskingWhatKeptAMountOffKeepsTheMark)
{
    expect_ok({"format"});
    QProcess holder;
    ASSERT_TRUE(hold_service(holder));
    QByteArray said = start_app(app({"--close-stdin", "--files-first", "--retry-mount"}));
    while (!said.contains("mounted ") && application->waitForReadyRead(60000))
        said += text_of(application->readAllStandardOutput());
    EXPECT_TRUE(said.startsWith("files-mount 1\nmounted 1")) << said.toStdString();
    holder.write("done\n");
    ASSERT_TRUE(holder.waitForFinished(30000));
    while (!said.contains("mounted 0") && application->waitForReadyRead(60000))
        said += text_of(application->readAllStandardOutput());
    ASSERT_TRUE(said.contains("mounted 0")) << said.toStdString();
    expect_refused_naming(application->processId(), "stdin closed");
    expect_application_kept_everything();
}

// Where the marks live does not depend on the application's environment: another TMPDIR, or a
// private /tmp in a mount namespace of its own, as a service manager gives.
TEST_F(HiddenOwners, TheApplicationsEnvironmentDoesNotMoveTheMarks)
{
    expect_ok({"format"});
    ASSERT_TRUE(QDir().mkpath(path("elsewhere")));
    ASSERT_EQ(start_app(app(), {"TMPDIR=" + path("elsewhere")}).left(9), "mounted 0");
    expect_refused_naming(application->processId(), "another TMPDIR");
    expect_application_kept_everything();

    if (!root())
        GTEST_SKIP() << "a private /tmp needs root";
    // A new, empty /tmp, into which only the folders of /tmp that the application needs come
    // back from the machine's: the case's own, and the build's where it lies there.
    const QString visible = "/run/sramapp-private-tmp-" + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(visible));
    QStringList needed;
    for (const QString& used : {folder.path(), QString(BOARD_APPLICATION), QString(BOARD_DIR)}) {
        const QString absolute = QFileInfo(used).absoluteFilePath();
        if (absolute.startsWith("/tmp/"))
            needed << absolute.mid(5).section('/', 0, 0);
    }
    needed.removeDuplicates();
    const QString script =
        "v=$0; app=$1; stop=$2; shift 2; mount --bind /tmp \"$v\" && mount -t tmpfs tmpfs /tmp "
        "&& for e in \"$@\"; do mkdir -p \"/tmp/$e\" && mount --bind \"$v/$e\" \"/tmp/$e\" || "
        "exit 1; done && exec \"$app\" commit 0 \"$stop\"";
    const QByteArray said =
        start_app(QStringList{"unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                              visible, BOARD_APPLICATION, path("stop")} +
                  needed);
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
    expect_refused_naming(application->processId(), "a private /tmp");
    expect_application_kept_everything();
    QDir().rmdir(visible);
}

// What is done to the marks file, in a /run/lock of the case's own.
TEST_F(HiddenOwners, WhatIsDoneToTheMarksFileLosesNothing)
{
    if (!root() || !QFileInfo::exists("/usr/bin/setpriv") || !QFileInfo::exists("/usr/bin/nsenter"))
        GTEST_SKIP() << "needs root, setpriv and nsenter for a mount namespace and other users";
    // What the other users run.
    CopiesForOtherUsers copies(BUILD_DIR);
    const QString byte_locker = copies.copy(BYTE_LOCKER);
    const QString program = copies.copy(BOARD_APPLICATION);
    const QString board_library = copies.copy(BOARD_LIBRARY);
    ASSERT_FALSE(byte_locker.isEmpty() || program.isEmpty() || board_library.isEmpty())
        << copies.error().toStdString();
    ASSERT_TRUE(private_run_lock());
    open_to_other_users();
    expect_ok({"format"});
    const QString marks = "/run/lock/sramapp-xram.lock";

    // The folder read-only to the application: it marks itself through a read-only descriptor.
    QByteArray said =
        start_app({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                   "mount --bind /run/lock /run/lock && mount -o remount,bind,ro /run/lock && "
                   "exec \"$0\" commit 0 \"$1\"",
                   BOARD_APPLICATION, path("stop")});
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
    expect_refused_naming(application->processId(), "read-only folder");
    expect_application_kept_everything();

    // The marks file removed while the application runs, as a cleaner of old files might.
    said = start_app(app());
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
    ASSERT_TRUE(shell("rm " + marks));
    expect_refused_naming(application->processId(), "marks file removed");
    expect_application_kept_everything();

    // Made first by another user, mode 0600: an application of a third user cannot mark itself,
    // so it does not mount, and the command goes on; root's application marks itself.
    ASSERT_TRUE(shell("rm " + marks +
                      " && setpriv --reuid=65534 --regid=65534 --clear-groups "
                      "sh -c 'umask 077 && : > " +
                      marks + "'"));
    said = start_app(as_user(4242) + app({}, program),
                     {copies.library_path({QFileInfo(board_library).path()})});
    EXPECT_TRUE(said.startsWith("mounted 1")) << said.toStdString();
    ASSERT_TRUE(application->waitForFinished(60000));
    expect_ok({"put", "4", host_file("four", "while nobody owns it")});
    said = start_app(app());
    ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
    expect_refused_naming(application->processId(), "0600 file of another user, root's app");
    expect_application_kept_everything();
    EXPECT_EQ(get(4), QByteArray("while nobody owns it"));
    ASSERT_TRUE(shell("rm " + marks));
    expect_ok({"rm", "4"});

    // Another user holds a lock on the owner byte while the application mounts: for a moment,
    // and the application marks itself once it is gone; or all along, and it does not mount.
    const QString owner_byte = QString::number(Platform::IO::StoreOwners::owner_mark_byte(board()));
    for (const int held_ms : {400, 6000}) {
        const QStringList command =
            as_user(nobody) + QStringList{byte_locker, marks, owner_byte, QString::number(held_ms)};
        const auto locker = start(command.front(), command.mid(1));
        ASSERT_TRUE(locker->waitForReadyRead(30000));
        ASSERT_EQ(text_of(locker->readAll()), "locked\n");
        said = start_app(app());
        if (held_ms < 2000) {
            ASSERT_TRUE(said.startsWith("mounted 0")) << said.toStdString();
            expect_refused_naming(application->processId(), "owner byte locked for a moment");
            expect_application_kept_everything();
        } else {
            EXPECT_TRUE(said.startsWith("mounted 1")) << said.toStdString();
            ASSERT_TRUE(application->waitForFinished(60000));
        }
        locker->waitForFinished(30000);
    }

    // A link, a FIFO or a folder in the marks file's place: the application does not mount
    // until it is gone, and the command refuses to go on meanwhile; then it mounts at its next
    // try and is seen.
    for (const QString& squat : {"ln -s /dev/null " + marks, "mkfifo " + marks, "mkdir " + marks}) {
        ASSERT_TRUE(shell("rm -rf " + marks + " && " + squat));
        said = start_app(app({"--retry-mount"}));
        EXPECT_TRUE(said.startsWith("mounted 1"))
            << squat.toStdString() << ": " << said.toStdString();
        const ProcessRun put = sramctl({"put", "5", host_file("five", "beside it")});
        EXPECT_EQ(put.status, 1) << squat.toStdString();
        EXPECT_TRUE(put.err.contains("sramctl cannot keep other processes off the store"))
            << put.err.toStdString();
        ASSERT_TRUE(shell("rm -rf " + marks));
        QByteArray more;
        while (!more.contains("mounted 0") && application->waitForReadyRead(60000))
            more += application->readAllStandardOutput();
        ASSERT_TRUE(more.contains("mounted 0")) << squat.toStdString();
        expect_refused_naming(application->processId(), squat);
        expect_application_kept_everything();
    }
}

// A sramctl whose output is read slowly has done its device work: a second command waits for it
// to end, as for another command's turn, and then commits; it never calls it an application.
TEST_F(HiddenOwners, ACommandWaitsForASramctlThatIsFinishingItsOutput)
{
    const QByteArray big = bytes_of(300000, 9);
    expect_ok({"format"});
    expect_ok({"put", "1", host_file("big", big)});
    const auto slow = start("sh", {"-c",
                                   "\"$0\" --device --store-id 6 get 1 - | "
                                   "(sleep 3; cat > \"$1\")",
                                   SRAMCTL, path("read slowly")});
    QThread::msleep(1000);  // its device work takes well under this; its output then waits
    const ProcessRun put = sramctl({"put", "5", host_file("five", "after the slow reader")});
    EXPECT_EQ(put.status, 0) << put.err.toStdString();
    EXPECT_FALSE(put.err.contains("application")) << put.err.toStdString();
    ASSERT_TRUE(slow->waitForFinished(60000));
    EXPECT_EQ(slow->exitCode(), 0);
    QFile read(path("read slowly"));
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256(read.readAll()), sha256(big));
    EXPECT_EQ(get(5), QByteArray("after the slow reader"));
}
#endif

#if defined(_WIN32)
// Names of the marks made first by another program, as objects of another kind: the application
// whose owner name is taken does not mount, and a command beside it goes on without loss; with
// the service's name taken, every changing command refuses and applications mount as before.
TEST_F(StoreOwners, SquattedNamesLoseNothing)
{
    expect_ok({"format"});
    const QString prefix_of_board =
        "Global\\SramApp.XRAM." +
        QString::number(board().key, 16).toUpper().rightJustified(6, QChar('0'));
    const auto application = start(BOARD_APPLICATION, {"commit", "0", path("stop"), "--wait-line"});
    ASSERT_TRUE(application->waitForStarted(30000));
    const QString owner_name =
        prefix_of_board + ".Owner." + QString::number(application->processId());
    HANDLE squat =
        CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<const wchar_t*>(owner_name.utf16()));
    ASSERT_NE(squat, nullptr);
    application->write("go\n");
    QByteArray said;
    while (!said.contains("\n") && application->waitForReadyRead(60000))
        said += application->readAllStandardOutput();
    EXPECT_TRUE(text_of(said).startsWith("mounted 1")) << said.toStdString();
    ASSERT_TRUE(application->waitForFinished(60000));
    expect_ok({"put", "5", host_file("five", "beside no owner")});
    EXPECT_EQ(get(5), QByteArray("beside no owner"));
    CloseHandle(squat);

    const QString service_name = prefix_of_board + ".Service";
    squat =
        CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<const wchar_t*>(service_name.utf16()));
    ASSERT_NE(squat, nullptr);
    const ProcessRun refused = sramctl({"put", "6", host_file("six", "refused")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("cannot make the service lock")) << refused.err.toStdString();
    ProcessSetup setup;
    setup.environment = environment();
    const ProcessRun mounted = run_process(BOARD_APPLICATION, {"mount", "5"}, setup);
    EXPECT_TRUE(text_of(mounted.out).startsWith("mount 0 size 15")) << mounted.out.toStdString();
    CloseHandle(squat);
    EXPECT_EQ(get(6), QByteArray());
}
#endif

// While another process holds the service lock, a mount waits for it as for a busy device and
// then fails with 1, with no device call; once the service has ended, the next mount goes on.
// An application that mounted before the service is not held up by it: its calls go on. (It has
// ended before the other mounts here, which it would keep off itself.)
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
    // The application committed all along, the service notwithstanding.
    const Rounds rounds = stop_application(*application, stop);
    EXPECT_TRUE(mount().startsWith("mount 1 ")) << "the service holds the store";
    // Another board's XRAM is another store: its application neither waits nor fails.
    const QString other_xram = path("other.xram");
    ASSERT_TRUE(make_board_xram(other_xram, bytes_of(xram_size, 78)));
    ProcessSetup elsewhere;
    elsewhere.environment = board_environment(BOARD_DIR, other_xram);
    const ProcessRun other =
        run_process(BOARD_APPLICATION, {"commit", "0", host_file("stop at once", "")}, elsewhere);
    EXPECT_EQ(other.status, 0) << other.out.toStdString();
    EXPECT_TRUE(text_of(other.out).startsWith("mounted 0")) << other.out.toStdString();
    // The file-level library says what kept it.
    ProcessSetup setup;
    setup.environment = environment();
    const QByteArray said = text_of(run_process(BOARD_APPLICATION, {"files-mount"}, setup).out);
    EXPECT_TRUE(said.startsWith("files-mount 1: ")) << said.toStdString();
    EXPECT_TRUE(
        said.contains("process " + QByteArray::number(holder.processId()) + " (service_holder") &&
        said.contains("holds the service lock"))
        << said.toStdString();
    holder.write("done\n");
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(mount(),
              "mount 0 size 18\ncontents " + QByteArray("before the service").toHex() + "\n");
    EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
}

// Each side makes its own mark before it looks at the other's, and each is stopped here at its
// point between the two: the application just before its first device call, the command while
// it waits for its turn and at its first device call.

// The application is an owner before its first device call: stopped there by the stand-in board,
// it is seen already, and a change beside it is refused, naming it. Let go, it mounts and
// commits, and nothing of the refused change is in the store.
TEST_F(StoreOwners, AnApplicationIsAnOwnerBeforeItsFirstDeviceCall)
{
    expect_ok({"format"});
    const QString hold = path("hold");
    const QString stop = path("stop");
    const auto application =
        start(BOARD_APPLICATION, {"commit", "0", stop}, {hold_first_open(hold)});
    ASSERT_TRUE(stands_at_first_open(hold));
    const ProcessRun put = sramctl({"put", "5", host_file("five", "before its first call")});
    EXPECT_EQ(put.status, 1) << put.err.toStdString();
    EXPECT_TRUE(put.err.contains(owner_words(*application)) &&
                put.err.contains("never changes a store that a running application owns"))
        << put.err.toStdString();

    ASSERT_TRUE(QFile::remove(hold));
    QByteArray said;
    while (!said.contains("\n") && application->waitForReadyRead(60000))
        said += application->readAllStandardOutput();
    ASSERT_TRUE(text_of(said).startsWith("mounted 0")) << said.toStdString();
    const Rounds rounds = stop_application(*application, stop);
    EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
    EXPECT_EQ(get(5), QByteArray());
}

// A command stopped at its first device call has its turn and has looked for owners: a mount
// that starts then waits for it as for a busy device and gets 1, never mounting beside it. Once
// the command is done, the next mount finds its change.
TEST_F(StoreOwners, ACommandAtItsFirstDeviceCallKeepsAMountWaiting)
{
    expect_ok({"format"});
    const auto mount = [&] {
        ProcessSetup setup;
        setup.environment = environment();
        return text_of(run_process(BOARD_APPLICATION, {"mount", "5"}, setup).out);
    };
    const QString hold = path("hold");
    const auto put =
        start_sramctl({"put", "5", host_file("five", "after the wait")}, {hold_first_open(hold)});
    ASSERT_TRUE(stands_at_first_open(hold));
    EXPECT_TRUE(mount().startsWith("mount 1 ")) << "a mount beside the command";
    ASSERT_TRUE(QFile::remove(hold));
    ASSERT_TRUE(put->waitForFinished(60000));
    EXPECT_EQ(put->exitCode(), 0) << put->readAllStandardError().toStdString();
    EXPECT_EQ(mount(), "mount 0 size 14\ncontents " + QByteArray("after the wait").toHex() + "\n");
}

#if defined(__unix__)
// A command that waits for its turn has not looked for owners yet, and an application that starts
// to mount meanwhile marks itself before it finds the service lock taken: so it is an owner while
// it waits, and once the turn is the command's, the command finds it and refuses, naming it; the
// application mounts once the command has let go. The command's terminal shows when it waits.
TEST_F(StoreOwners, AnApplicationThatStartsWhileACommandWaitsForItsTurnIsSeen)
{
    expect_ok({"format"});
    QProcess holder;
    ASSERT_TRUE(hold_service(holder));
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.isValid());
    const auto put =
        start_sramctl({"put", "5", host_file("five", "beside it")}, {}, terminal.side());
    QByteArray shown;
    const QByteArray waiting =
        "sramctl: waiting for process " + QByteArray::number(holder.processId());
    EXPECT_TRUE(within_a_minute([&] {
        shown += terminal.shown();
        return shown.contains(waiting);
    })) << shown.toStdString();

    const QString stop = path("stop");
    const auto application = start(BOARD_APPLICATION, {"commit", "0", stop, "--retry-mount"});
    ASSERT_TRUE(application->waitForStarted(30000));
    EXPECT_TRUE(within_a_minute([&] { return owner_seen() == application->processId(); }))
        << "no mark of the application that waits for the service";
    holder.write("done\n");
    ASSERT_TRUE(holder.waitForFinished(30000));

    ASSERT_TRUE(put->waitForFinished(60000));
    EXPECT_EQ(put->exitCode(), 1);
    shown += terminal.shown();
    EXPECT_TRUE(shown.contains(owner_words(*application)) &&
                shown.contains("never changes a store that a running application owns"))
        << shown.toStdString();
    QByteArray said;
    while (!said.contains("mounted 0") && application->waitForReadyRead(60000))
        said += application->readAllStandardOutput();
    ASSERT_TRUE(said.contains("mounted 0")) << said.toStdString();
    const Rounds rounds = stop_application(*application, stop);
    EXPECT_EQ(sha256(get(0)), sha256(application_round(rounds.last)));
    EXPECT_EQ(get(5), QByteArray());
}
#endif

}  // namespace
