// crashtest: a user's scenario program run under a power cut at each chosen point, and then the
// user's check program on what the board holds when the power is back. Each run is a process of
// its own on a copy of the base image, with the simulator as its QuorApi; the simulator's trace
// (QUORSIM_TRACE) tells the scenario's writes, and power-cut=B cuts after B bytes of them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/crash_points.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/progress.h"
#include "tools/sramctl/simulator_loader.h"

#if !defined(_WIN32)
#  include <csignal>
#  include <unistd.h>
#endif

namespace sramctl {
namespace {

using namespace crash;

// A program started in a process group of its own, so that stopping it stops what it started.
class GroupProcess : public QProcess {
protected:
#if !defined(_WIN32)
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
    // setpgid is one. The group's id becomes the child's process id, which is what stop_group
    // negates.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
    }
#endif
};

// The outcome of one run. status stays -1 unless the program exited by itself, so a test for
// status 0 also turns away a hung, crashed or unstarted one.
struct ProgramRun {
    bool started = false;
    bool hung = false;     // stopped after the timeout
    bool crashed = false;  // ended by a signal
    int status = -1;
    QString words;  // what it said, trimmed; or why it did not start
};

// Stops the process group of `leader`, what it started included; `leader` is the id that the
// process had while it ran (QProcess answers 0 once it has ended).
void stop_group(qint64 leader)
{
#if !defined(_WIN32)
    // kill(0) would signal sramctl's own group and kill(-1) every process it may signal, so ids of
    // 0 and 1 are left alone.
    if (leader > 1)
        ::kill(-static_cast<pid_t>(leader), SIGKILL);
#else
    (void)leader;
#endif
}

// The last few lines of what a program said, standard error first.
QString trimmed_words(const QByteArray& err, const QByteArray& out)
{
    // Standard output is used only when standard error holds nothing but white space; the two are
    // never mixed.
    QString text = QString::fromLocal8Bit(err.trimmed().isEmpty() ? out : err).trimmed();
    QStringList lines = text.split('\n');
    if (lines.size() > 4)
        lines = lines.mid(lines.size() - 4);
    // Joined into one line, because the words end up inside one line of the report. Past 400
    // characters the end is kept, as the last words are the likeliest to give the reason.
    text = lines.join(" / ");
    if (text.size() > 400)
        text = "..." + text.right(400);
    return text;
}

// Blocks the calling thread until the program ends or is stopped. The process object lives inside
// the call, so several workers can be in here at once, each with its own program.
ProgramRun run_program(const QStringList& command, const QProcessEnvironment& environment,
                       int timeout_ms)
{
    ProgramRun run;
    GroupProcess process;
    process.setProcessEnvironment(environment);
    // A program that reads standard input sees its end at once, instead of waiting for the
    // terminal until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.value(0), command.mid(1));
    if (!process.waitForStarted(30000)) {
        run.words = "cannot start " + shell_word(command.value(0)) + ": " + process.errorString();
        return run;
    }
    run.started = true;
    const qint64 leader = process.processId();
    if (!process.waitForFinished(timeout_ms)) {
        run.hung = true;
        stop_group(leader);
        // On Windows stop_group does nothing, so this is what stops the program there. The wait
        // after it collects the ended process and is itself limited to 5 seconds.
        process.kill();
        process.waitForFinished(5000);
    } else {
        // What it left running goes with it.
        stop_group(leader);
        // The exit code means nothing after a crash, so the status is set to -1 and callers tell
        // the case by crashed.
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.status = run.crashed ? -1 : process.exitCode();
    }
    run.words = trimmed_words(process.readAllStandardError(), process.readAllStandardOutput());
    return run;
}

// broken means that the tool could not carry the run out: no copy of the image, a program that did
// not start or a trace that did not read. command_crashtest counts every verdict but passed as a
// failed cut.
enum class Verdict { passed, failed, nondeterministic, scenario_hung, check_hung, broken };

// These words go into both the text report and the JSON "verdict" field, so changing one changes
// the output that scripts read.
const char* verdict_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::passed:
        return "passed";
    case Verdict::failed:
        return "check-failed";
    case Verdict::nondeterministic:
        return "nondeterministic";
    case Verdict::scenario_hung:
        return "scenario-hung";
    case Verdict::check_hung:
        return "check-hung";
    case Verdict::broken:
        return "error";
    }
    return "error";
}

// Starts as broken, so a step that fails early need only set the words and return. check_status
// stays -1 when the store's own check ran or the user's check did not exit by itself.
struct CutResult {
    Verdict verdict = Verdict::broken;
    QString words;
    int check_status = -1;
    QString not_kept;  // why its image, which was to be kept, is not
};

// The first write in which a cut run differs from the uncut one, up to the cut; empty when none.
QString first_difference(const Scenario& scenario, const std::vector<TracedWrite>& made,
                         std::uint64_t budget)
{
    const std::size_t cut = scenario.write_at(budget);
    // The run is expected to try the write that the cut falls in as well, hence one more than the
    // index. A cut at w7 has index 6 and needs 7 writes; a cut at the end needs them all.
    const std::size_t needed = cut == scenario.writes.size() ? cut : cut + 1;
    const auto shown = [](std::uint32_t address, std::uint32_t length) {
        return "0x" + QString::number(address, 16).toUpper() + " (" + QString::number(length) +
               " bytes)";
    };
    for (std::size_t i = 0; i < made.size() && i < needed; ++i) {
        const Write& before = scenario.writes[i];
        const TracedWrite& now = made[i];
        // The place is compared before the contents, so that a moved write is reported as moved
        // and not as holding other bytes.
        if (before.address != now.address || before.length != now.length)
            return "write " + QString::number(i + 1) + " went to " +
                   shown(before.address, before.length) + ", " + before.what +
                   ", without a cut, and to " + shown(now.address, now.length) + " in this run";
        // The write that the cut falls in is compared too, so its digest has to cover all the
        // bytes asked for and not just those stored.
        if (before.digest != now.digest)
            return "write " + QString::number(i + 1) + " to " +
                   shown(before.address, before.length) + ", " + before.what +
                   ", held other bytes than without a cut";
    }
    if (made.size() < needed)
        return "the scenario made " + QString::number(made.size()) + " writes in this run, and " +
               QString::number(needed) + " up to this cut without one";
    // Once the power is gone, further attempts must not appear among the made writes; one that
    // does means that the run took another path.
    if (made.size() > needed)
        return "the scenario made " + QString::number(made.size()) +
               " writes in this run, more than the " + QString::number(needed) +
               " up to this cut without one";
    return {};
}

// Runs the programs and judges the images. One object serves all workers: the constructor sets the
// members, run_uncut comes next and gives the scenario, and then run_cut may be called from many
// threads. From there on the shared members are only read, and the store check takes its turn
// under store_mutex_.
class Crashtest {
public:
    // The simulator must be loaded by now, since the default check mounts the base image here. The
    // timeout is multiplied in 64 bits and capped, as QProcess takes an int of milliseconds: 86400
    // s fits as 86400000, but 4294967 s would not.
    Crashtest(const Invocation& invocation, const QByteArray& base)
        : invocation_(invocation)
        , base_(base)
        , timeout_ms_(static_cast<int>(
              std::min<std::uint64_t>(std::uint64_t{invocation.crash_timeout} * 1000, INT32_MAX)))
    {
        if (!folder_.isValid())
            throw failed("cannot make a temporary folder for the cuts: " + folder_.errorString());
        const QString simulator_folder = QFileInfo(simulator_file()).absolutePath();
        environment_ = QProcessEnvironment::systemEnvironment();
        // Settings from the caller's own shell would otherwise put faults into the uncut run and
        // the checks, or send their traces elsewhere.
        for (const char* name : {"QUORSIM_FAULTS", "QUORSIM_TRACE", "QUORSIM_TRACE_BYTES"})
            environment_.remove(name);
#if defined(_WIN32)
        const char* const search_path = "PATH";
        const QChar separator = ';';
#else
        const char* const search_path = "LD_LIBRARY_PATH";
        const QChar separator = ':';
#endif
        const QString searched = environment_.value(search_path);
        // The simulator's folder goes first, so that its library is found before another of the
        // same name. An empty old value adds no separator, because the Linux loader takes an empty
        // entry as the current directory.
        environment_.insert(search_path,
                            QDir::toNativeSeparators(simulator_folder) +
                                (searched.isEmpty() ? QString() : separator + searched));
        if (!invocation.crash_check.isEmpty()) {
            // Splits at spaces and honours quotes, but runs no shell, so pipes and redirections in
            // --check are passed on as plain words. A value of blanks alone gives an empty list.
            check_ = QProcess::splitCommand(invocation.crash_check);
            if (check_.isEmpty())
                throw usage_error("--check names no program");
        } else {
            base_mount_ = base_mount_result();
        }
    }

    // The uncut run, whose trace makes the scenario; throws Failure when it or its check fails.
    Scenario run_uncut()
    {
        const QString dir = folder_.filePath("uncut");
        const QString image = prepare(dir);
        if (image.isEmpty())
            throw failed("cannot make a copy of the base image in " + dir);
        QProcessEnvironment environment = for_image(image);
        environment.insert("QUORSIM_TRACE", dir + "/trace");
        // Only this run traces the bytes: from_trace needs the directories in them to name the
        // sectors, while the cut runs are compared by digest.
        environment.insert("QUORSIM_TRACE_BYTES", "1");
        const ProgramRun run = run_program(invocation_.arguments, environment, timeout_ms_);
        if (!run.started)
            throw failed(run.words);
        if (run.hung)
            throw failed("the scenario did not end within " + timeout_text() +
                         " without a power cut, and was stopped" + said(run.words));
        // A run ended by a signal has the status -1 and is caught here too.
        if (run.status != 0)
            throw failed("the scenario fails without a power cut (" + ended(run) + ")" +
                         said(run.words));
        std::vector<TracedWrite> traced;
        QString error;
        if (!read_trace(dir + "/trace", &traced, &error))
            throw failed(error);
        const std::vector<TracedWrite> made = made_writes(traced);
        QStringList processes;
        // Only made writes count, so a process whose writes were all refused does not make the
        // scenario one of several processes.
        for (const TracedWrite& write : made) {
            if (!processes.contains(write.process))
                processes << write.process;
        }
        if (processes.size() > 1)
            throw failed("the scenario wrote to XRAM from " + QString::number(processes.size()) +
                         " processes; a power cut counts the bytes of one, so the writes must "
                         "come from one process");
        if (made.empty())
            throw failed("the scenario wrote nothing through the simulator: it must reach XRAM "
                         "through the library, whose device object then finds the simulator "
                         "first on the library path, as crashtest sets it");
        // The check gets an environment without QUORSIM_TRACE. It must pass here first; otherwise
        // a failure after a cut could not be put down to the cut.
        const CutResult checked = check(image);
        if (checked.verdict == Verdict::check_hung)
            throw failed("the check did not end within " + timeout_text() +
                         " on the image of the uncut run, and was stopped");
        // Also covers a check that could not start, whose verdict is broken and whose words give
        // the reason.
        if (checked.verdict != Verdict::passed)
            throw failed("the check fails on the image of the uncut run: " + checked.words);
        // Reached only on success; after a throw the folder goes with folder_.
        QDir(dir).removeRecursively();
        return Scenario::from_trace(made);
    }

    // The cut at `budget`; its image is kept as `keep_as` when it fails, or always with `always`.
    CutResult run_cut(const Scenario& scenario, std::uint64_t budget, std::size_t index,
                      const QString& keep_as, bool always)
    {
        // The index is different for each cut, so workers never share a folder.
        const QString dir = folder_.filePath("cut-" + QString::number(index));
        CutResult result = cut_in(scenario, budget, dir);
        // An empty keep_as means that no image is wanted, whatever the verdict.
        if (!keep_as.isEmpty() && (always || result.verdict != Verdict::passed)) {
            // Kept as every host output of the tool is: whole, and on the disk.
            QFile image(dir + "/xram.img");
            try {
                if (!image.open(QIODevice::ReadOnly))
                    throw failed("cannot read the cut's image: " + image.errorString());
                // Read after the check has run, so the kept image holds whatever the check wrote
                // to it as well.
                write_host_output(keep_as, image.readAll());
            } catch (const Failure& failure) {
                // Caught here because run_cut runs on a worker thread, where an exception that got
                // out would end the whole program. The verdict of the cut stands.
                result.not_kept = failure.message;
            }
        }
        // Removed after each cut, so the disk holds about as many copies at a time as there are
        // workers, not one for each point.
        QDir(dir).removeRecursively();
        return result;
    }

    QString timeout_text() const
    {
        return QString::number(invocation_.crash_timeout) + " s";
    }

private:
    // Goes through copy, run, comparison and check, and returns at the first that fails. Until a
    // verdict is set the result is broken, so those returns need only the words.
    CutResult cut_in(const Scenario& scenario, std::uint64_t budget, const QString& dir)
    {
        CutResult result;
        const QString image = prepare(dir);
        if (image.isEmpty()) {
            result.words = "cannot make the cut's image in " + dir;
            return result;
        }
        QProcessEnvironment environment = for_image(image);
        environment.insert("QUORSIM_TRACE", dir + "/trace");
        environment.insert("QUORSIM_FAULTS", "power-cut=" + QString::number(budget));
        // The scenario's exit status is not judged, since a program that loses its power midway
        // may well fail; only starting, ending in time and the writes made are looked at.
        const ProgramRun run = run_program(invocation_.arguments, environment, timeout_ms_);
        if (!run.started) {
            result.words = run.words;
            return result;
        }
        if (run.hung) {
            result.verdict = Verdict::scenario_hung;
            result.words = "the scenario did not end within " + timeout_text() +
                           " of its start, the power cut included, and was stopped";
            return result;
        }
        std::vector<TracedWrite> traced;
        // The reason goes straight into the result's words, and the verdict stays broken.
        if (!read_trace(dir + "/trace", &traced, &result.words))
            return result;
        // Comes before the check: if the run wrote otherwise than the uncut one, the budget fell
        // at another place than its name says, and a passed check would tell nothing about this
        // point.
        const QString difference = first_difference(scenario, made_writes(traced), budget);
        if (!difference.isEmpty()) {
            result.verdict = Verdict::nondeterministic;
            result.words = difference;
            return result;
        }
        return check(image);
    }

    // Makes `dir` with a copy of the base image in it; the image's path, or empty.
    QString prepare(const QString& dir)
    {
        // The answer is not needed here, as opening the file below fails when the folder is not
        // there.
        QDir().mkpath(dir);
        QString image = dir + "/xram.img";
        QFile file(image);
        // The whole copy or none: a full disk may refuse the bytes only when they are flushed.
        if (!file.open(QIODevice::WriteOnly) || file.write(base_) != base_.size() || !file.flush())
            return {};
        return image;
    }

    QProcessEnvironment for_image(const QString& image) const
    {
        // A copy, so that what a run adds, such as its trace or its power cut, never reaches the
        // environment that the other workers read.
        QProcessEnvironment environment = environment_;
        environment.insert("QUORSIM_IMAGE", QDir::toNativeSeparators(image));
        environment.insert("SRAMCTL_IMAGE", QDir::toNativeSeparators(image));
        return environment;
    }

    // Judges one image, either by the store's own check inside this process or by the user's
    // program in a process of its own. The environment carries no power cut, so the check finds
    // the power back.
    CutResult check(const QString& image)
    {
        CutResult result;
        if (check_.isEmpty()) {
            result.words = store_check(image);
            result.verdict = result.words.isEmpty() ? Verdict::passed : Verdict::failed;
            return result;
        }
        const ProgramRun run = run_program(check_, for_image(image), timeout_ms_);
        if (!run.started) {
            result.words = run.words;
            return result;
        }
        if (run.hung) {
            result.verdict = Verdict::check_hung;
            result.words = "the check did not end within " + timeout_text() + ", and was stopped";
            return result;
        }
        // -1 when the check was ended by a signal; that is not 0, so it counts as failed below.
        result.check_status = run.status;
        if (run.status == 0) {
            result.verdict = Verdict::passed;
            return result;
        }
        result.verdict = Verdict::failed;
        result.words = "the check fails (" + ended(run) + ")" + said(run.words);
        return result;
    }

    static QString ended(const ProgramRun& run)
    {
        return run.crashed ? QString("ended by a signal")
                           : "exit status " + QString::number(run.status);
    }
    static QString said(const QString& words)
    {
        return words.isEmpty() ? QString() : ": " + words;
    }

    // What a mount answers on the base image, read-only: the default check takes a store that
    // mounts, or one that answers as the base did (a blank image that the scenario formats).
    std::uint32_t base_mount_result()
    {
        // The calls below take no handle: the image in use and the mounted store are one for the
        // whole process, so a single thread at a time may go through them.
        const QMutexLocker lock(&store_mutex_);
        const QByteArray path = QFile::encodeName(invocation_.target->name());
        if (quorsim_use_image(path.constData(),
                              QUORSIM_IMAGE_READ_ONLY | QUORSIM_IMAGE_MUST_EXIST) != 0)
            throw failed("cannot read the base image " + invocation_.target->name() + ": " +
                         quorsim_last_error());
        // An answer other than 0 is no error here; it is kept in base_mount_ for store_check to
        // compare with.
        const std::uint32_t result = SramApp_Init(0, invocation_.store_id, sramapp::slot_count);
        SramApp_Uninit();
        quorsim_use_image(nullptr, 0);
        return result;
    }

    // The store's own promise, the default check: it mounts and every file reads. Empty when so,
    // else what failed.
    QString store_check(const QString& image)
    {
        // Default checks take turns, while the scenarios go on side by side as separate processes.
        const QMutexLocker lock(&store_mutex_);
        const QByteArray path = QFile::encodeName(image);
        // Unlike the base image, the copy is not opened read-only. Nothing is mounted yet, so a
        // failure can return at once.
        if (quorsim_use_image(path.constData(), QUORSIM_IMAGE_MUST_EXIST) != 0)
            return QString("cannot open the image: ") + quorsim_last_error();
        QString words;
        const std::uint32_t mounted = SramApp_Init(0, invocation_.store_id, sramapp::slot_count);
        // If the base was blank and did not mount, a cut before the format took hold leaves an
        // image that gives the same answer, and that passes. If the base mounted, base_mount_ is 0
        // and every other answer fails.
        if (mounted != 0 && mounted != base_mount_) {
            words = "the store does not mount: " + describe(mounted);
        } else if (mounted == 0) {
            QByteArray bytes;
            // Ends at the first file that does not read, so the words name one file. The buffer is
            // reused and resized for each.
            for (std::uint32_t i = 0; i < sramapp::file_count && words.isEmpty(); ++i) {
                const std::uint32_t size = SramApp_Size(i);
                bytes.resize(static_cast<int>(size));
                // SramApp_fileRead counts files from 1 and SramApp_Size from 0, hence i + 1. The
                // message keeps the count from 0, as the names of the writes do.
                const std::uint32_t read =
                    SramApp_fileRead(static_cast<std::int32_t>(i + 1),
                                     reinterpret_cast<unsigned char*>(bytes.data()), size, 0);
                if (read != 0)
                    words = "file " + QString::number(i) + " of " + QString::number(size) +
                            " bytes does not read: " + describe(read);
            }
        }
        // Reached after a failed mount as well, so that the next image starts with nothing mounted
        // and no image in use.
        SramApp_Uninit();
        quorsim_use_image(nullptr, 0);
        return words;
    }

    // A reference, so the invocation must outlive this object.
    const Invocation& invocation_;
    const QByteArray base_;
    const int timeout_ms_;
    // Removed with all it holds when the object goes, also after a throw.
    QTemporaryDir folder_;
    QProcessEnvironment environment_;
    // The user's check, split into words; empty means the store's own check.
    QStringList check_;
    // Read only by the store's own check, and left at 0 when the user gives one.
    std::uint32_t base_mount_ = 0;
    // Guards the simulator's and the library's state in this process, not the other members.
    QMutex store_mutex_;
};

// The command that replays one cut and keeps its image.
QString replay_command(const Invocation& invocation, const QString& point)
{
    QString line = "sramctl --image " + shell_word(invocation.target->name());
    // Options are added only when they differ from the default, to keep the line short. The 10
    // below must stay equal to the default of crash_timeout in Invocation.
    if (invocation.store_id != 0)
        line += " --store-id " + QString::number(invocation.store_id);
    line += " crashtest";
    if (!invocation.crash_check.isEmpty())
        line += " --check " + shell_word(invocation.crash_check);
    if (invocation.crash_timeout != 10)
        line += " --timeout " + QString::number(invocation.crash_timeout);
    const QString keep = invocation.crash_keep.isEmpty() ? "crash-" + point : invocation.crash_keep;
    // --only names the point by itself, so --points, --limit and the seed are not needed. The "--"
    // keeps the scenario's own options from being read as sramctl's.
    line += " --only " + point + " --keep " + shell_word(keep) + " --";
    for (const QString& word : invocation.arguments)
        line += " " + shell_word(word);
    return line;
}

// An unknown name throws, and as this is the command's first step, a typing error costs no run.
Points points_named(const QString& name)
{
    if (name == "writes")
        return Points::writes;
    if (name == "commits")
        return Points::commits;
    if (name == "all")
        return Points::all;
    throw usage_error("--points must be all, writes or commits, not '" + name + "'");
}

}  // namespace

// Checks the options, runs the scenario once uncut, spreads the cuts over worker threads and then
// reports them on this thread alone. What can be refused without a run is refused first.
void command_crashtest(const Invocation& invocation, Outcome& outcome)
{
    PointChoice choice;
    choice.points = points_named(invocation.crash_points);
    choice.tears = invocation.crash_tears;
    choice.limit = invocation.crash_limit;
    choice.seed = invocation.seed;
    if (!invocation.crash_only.isEmpty() && !looks_like_point(invocation.crash_only))
        throw usage_error("--only: '" + invocation.crash_only +
                          "' is no cut point: give wN, wN+BYTES, wN.end or end");
    // With no cuts allowed, a choice of all would try none and still report that every one passed.
    if (choice.limit == 0)
        throw usage_error("--limit must be a decimal number from 1 to 4294967295, not '0'");
    if (invocation.crash_timeout == 0)
        throw usage_error("--timeout must be a decimal number from 1 to 86400, not '0'");
    // 0 is also the value when --jobs is not given, so the flag tells the two apart.
    if (invocation.crash_jobs_given && invocation.crash_jobs == 0)
        throw usage_error("--jobs must be a decimal number from 1 to 1024, not '0'");
    // idealThreadCount may answer less than 1 when it cannot tell, hence the max.
    const unsigned jobs = invocation.crash_jobs != 0
                              ? invocation.crash_jobs
                              : static_cast<unsigned>(std::max(1, QThread::idealThreadCount()));

    QJsonObject& data = outcome.data;
    const QString base_path = invocation.target->name();
    data["image"] = base_path;
    data["scenario"] = QJsonArray::fromStringList(invocation.arguments);
    data["check"] =
        invocation.crash_check.isEmpty() ? QJsonValue() : QJsonValue(invocation.crash_check);
    data["points"] = invocation.crash_only.isEmpty() ? invocation.crash_points : "only";
    data["jobs"] = static_cast<qint64>(jobs);

    // The base image is only ever read, and every run works on a copy of it.
    QFile base_file(base_path);
    if (!base_file.open(QIODevice::ReadOnly))
        throw failed("cannot read the image " + base_path + ": " + base_file.errorString());
    const QByteArray base = base_file.readAll();
    base_file.close();
    // A shorter image would give each run a copy that lacks part of the store.
    if (base.size() < static_cast<int>(sramapp::store_end))
        throw failed("the image " + base_path + " holds " + QString::number(base.size()) +
                     " bytes, fewer than the store's end (" + QString::number(sramapp::store_end) +
                     ")");
    // Must come before the Crashtest object, whose constructor already calls the simulator when
    // the store's own check is used.
    load_simulator();

    Crashtest test(invocation, base);
    const Progress progress("crashtest", invocation.json);
    progress.step("the scenario without a power cut");
    const Scenario scenario = test.run_uncut();
    data["writes"] = static_cast<qint64>(scenario.writes.size());
    data["commits"] = scenario.commits;

    std::vector<std::uint64_t> points;
    bool sampled = false;
    if (!invocation.crash_only.isEmpty()) {
        std::uint64_t budget = 0;
        QString error;
        // The form was checked before any run, but whether the write exists and is long enough is
        // known only now. w9 has a good form and is refused here if the scenario makes 8 writes.
        if (!scenario.parse_point(invocation.crash_only, &budget, &error))
            throw usage_error("--only: " + error);
        points.push_back(budget);
    } else {
        points = choose_points(scenario, choice, &sampled);
    }
    data["cut_points"] = static_cast<qint64>(points.size());
    data["sampled"] = sampled;
    // Null unless a sample was drawn, since otherwise the seed had no part in the points.
    data["seed"] = sampled ? json_number(choice.seed) : QJsonValue();

    const QString keep = invocation.crash_keep;
    // Made before the first cut, so that a path that cannot be made fails now and not after all
    // the runs.
    if (!keep.isEmpty() && !QDir().mkpath(keep))
        throw failed("cannot make the folder " + keep + " for the kept images");
    const auto kept_image = [&](std::size_t i) {
        // The budgets are distinct and so are their names, so no two workers write the same file:
        // w7+100.img, for example.
        return keep.isEmpty() ? QString()
                              : QDir(keep).filePath(scenario.point_name(points[i]) + ".img");
    };

    // With --only the image is kept whatever the cut gives.
    const bool only = !invocation.crash_only.isEmpty();
    // Has its full size before the workers start, and each writes only the element of its own
    // index, so it needs no lock and keeps the order of the points.
    std::vector<CutResult> results(points.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    QMutex progress_mutex;
    const auto work = [&]() {
        // The atomic next++ hands out each index once, so a worker with short runs simply takes
        // more of them. A worker ends when it draws an index past the last.
        for (std::size_t i = next++; i < points.size(); i = next++) {
            results[i] = test.run_cut(scenario, points[i], i, kept_image(i), only);
            const std::size_t finished = ++done;
            // True when the count enters a new tenth. Of 50 cuts, the 5th gives 50 / 50 = 1
            // against 40 / 50 = 0 and is shown, and the 6th is not. With fewer than 10 cuts each
            // one is shown.
            if (progress.shown() &&
                (finished * 10 / points.size() != (finished - 1) * 10 / points.size())) {
                const QMutexLocker lock(&progress_mutex);
                progress.step("cut " + QString::number(finished) + " of " +
                              QString::number(points.size()));
            }
        }
    };
    std::vector<std::thread> workers;
    // More threads than points would have nothing to do; with --only there is just one.
    const std::size_t threads = std::min<std::size_t>(jobs, points.size());
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back(work);
    // All workers must have ended before results is read below. Joining also makes what they wrote
    // visible to this thread.
    for (std::thread& worker : workers)
        worker.join();

    QStringList names;
    for (const QString& word : invocation.arguments)
        names << shell_word(word);
    QString header = "crashtest of " + names.join(' ') + ": " +
                     crash::counted(scenario.writes.size(), "write") + " in " +
                     crash::counted(static_cast<std::uint64_t>(scenario.commits), "commit") + ", " +
                     crash::counted(points.size(), "cut point");
    if (invocation.crash_only.isEmpty())
        header += " (" + invocation.crash_points + (choice.tears ? ", with tears" : "") + ")";
    if (sampled)
        header += ", a sample of " + QString::number(points.size()) + " of the " +
                  QString::number(scenario.bytes + 1) + " byte cuts, seed " +
                  QString::number(choice.seed);
    header += ", " + QString::number(jobs) + (jobs == 1 ? " job" : " jobs");
    outcome.lines << header;

    QJsonArray failures;
    std::size_t failed_cuts = 0;
    std::size_t nondeterministic = 0;
    // Goes by index, so the report is in the order of the budgets whichever worker finished first.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CutResult& result = results[i];
        if (result.verdict == Verdict::passed)
            continue;
        ++failed_cuts;
        // Counted in failed_cuts as well, so this number is a part of that one.
        if (result.verdict == Verdict::nondeterministic)
            ++nondeterministic;
        const QString point = scenario.point_name(points[i]);
        const std::size_t k = scenario.write_at(points[i]);
        const QString replay = replay_command(invocation, point);
        outcome.lines << "cut " + point + ": " + scenario.describe(points[i]);
        outcome.lines << "  " + QString(verdict_name(result.verdict)) + ": " + result.words;
        outcome.lines << "  replay: " + replay;
        QJsonObject failure;
        failure["point"] = point;
        failure["verdict"] = verdict_name(result.verdict);
        // Counted from 1, as in the point's name; null for a cut at the end, which falls in no
        // write.
        failure["write"] = k == scenario.writes.size() ? QJsonValue() : static_cast<qint64>(k + 1);
        if (k < scenario.writes.size()) {
            const Write& write = scenario.writes[k];
            failure["offset"] = json_number(write.address);
            failure["length"] = json_number(write.length);
            failure["stored"] = static_cast<qint64>(points[i] - write.start);
            failure["what"] = write.what;
            // Null for a write after the last bank word, which no commit takes in.
            failure["commit"] = write.commit > scenario.commits ? QJsonValue() : write.commit;
        } else {
            // Set to null and not left out, so that every failure has the same fields.
            for (const char* field : {"offset", "length", "stored", "what", "commit"})
                failure[field] = QJsonValue();
        }
        failure["words"] = result.words;
        failure["check_status"] =
            result.check_status < 0 ? QJsonValue() : QJsonValue(result.check_status);
        failure["replay"] = replay;
        failures.append(failure);
    }
    data["failed"] = static_cast<qint64>(failed_cuts);
    data["failures"] = failures;
    QString not_kept;
    // Keeps the first reason in the order of the points; one is enough for the message.
    for (const CutResult& result : results) {
        if (not_kept.isEmpty())
            not_kept = result.not_kept;
    }
    if (!keep.isEmpty() && not_kept.isEmpty() &&
        (failed_cuts != 0 || !invocation.crash_only.isEmpty()))
        outcome.lines << "images of the cuts kept in " + keep + " (POINT.img)";
    // The order of these cases decides what the user is told. A lost image comes first.
    // Nondeterminism comes before plain failures because its cuts are in failed_cuts too: with 3
    // failed cuts, 1 of them nondeterministic, the message is about the scenario and not about the
    // store.
    if (!not_kept.isEmpty())
        outcome.fail(
            failed("the images of the cuts are not all kept in " + keep + ": " + not_kept));
    else if (nondeterministic != 0)
        outcome.fail(failed("the scenario is not deterministic: at " +
                            QString::number(nondeterministic) + " of " +
                            QString::number(points.size()) +
                            " cuts it wrote otherwise than without a cut, so those cuts test "
                            "nothing"));
    else if (failed_cuts != 0)
        outcome.fail(failed(QString::number(failed_cuts) + " of " + QString::number(points.size()) +
                            " cuts failed"));
    else {
        outcome.message = "every one of " + QString::number(points.size()) + " cuts passed";
        outcome.lines << outcome.message;
    }
}

}  // namespace sramctl
