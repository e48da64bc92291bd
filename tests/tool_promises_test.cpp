// What sramctl says it did, it did: its host outputs on a full disk, into FIFOs, device nodes
// and links; its host inputs of every kind; manifests with hostile numbers; an image that is a
// FIFO; its help, its hints and its words. Each case runs the tool as a real process and hashes
// the host file or the image before and after.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "support/file_bytes.h"
#include "support/process.h"
#if !defined(_WIN32)
#  include "support/other_users.h"
#endif

#include <chrono>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/ioctl.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>

#  include <csignal>
#endif

namespace {

constexpr int file3_size = 7000;

#if !defined(_WIN32)
bool is_root()
{
    return ::geteuid() == 0;
}

// Every byte into the descriptor; false when a write fails.
bool write_every_byte(int fd, const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes into a FIFO, on a thread of its own, as a slow producer does: `first` once a reader has
// opened it, then a pause until the reader has taken every byte of that and waits for more, then
// `rest`, then the end of the stream.
class FifoWriter {
public:
    FifoWriter(const QString& fifo, const QByteArray& first, const QByteArray& rest)
        : thread_([this, name = QFile::encodeName(fifo), first, rest] { run(name, first, rest); })
    {
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
    ~FifoWriter() { finish(); }

    // Waits for the writer to end: empty when it wrote everything, else what went wrong.
    QString finish()
    {
        if (thread_.joinable())
            thread_.join();
        return error_;
    }

private:
    void run(const QByteArray& name, const QByteArray& first, const QByteArray& rest)
    {
        // A reader that has gone fails the write rather than ending the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int fd = -1;
        while ((fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               errno == ENXIO && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0) {
            error_ = "no process opened the FIFO to read";
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!write_every_byte(fd, first))
            error_ = "the reader went away before the pause";
        for (int queued = 1;
             error_.isEmpty() && queued > 0 && std::chrono::steady_clock::now() < deadline;) {
            if (::ioctl(fd, FIONREAD, &queued) != 0)
                queued = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The reader, with every byte so far, is back in its read.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (error_.isEmpty() && !write_every_byte(fd, rest))
            error_ = "the reader went away at the pause";
        ::close(fd);
    }

    QString error_;
    std::thread thread_;
};
#endif

QByteArray text_of(QByteArray output)
{
    return output.replace("\r\n", "\n");
}

class ToolPromises : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        image = path("xram.img");
        expect_ok({"format"});
        expect_ok({"put", "3", host_file("three", bytes_of(file3_size, 3))});
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    QString host_file(const QString& name, const QByteArray& bytes) const
    {
        EXPECT_TRUE(write_all(path(name), bytes));
        return path(name);
    }

    ProcessRun sramctl(const QStringList& arguments, ProcessSetup setup = {}) const
    {
        setup.environment.prepend("SRAMCTL_IMAGE=");
        return run_process(SRAMCTL, arguments, setup);
    }

    ProcessRun on_image(const QStringList& arguments, ProcessSetup setup = {}) const
    {
        return sramctl(QStringList{"--image", image} + arguments, setup);
    }

    void expect_ok(const QStringList& arguments) const
    {
        const ProcessRun run = on_image(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

#if !defined(_WIN32)
    // sramctl with the shell's file size limit set to `blocks`, so that writes past it fail as
    // on a full disk, for any user.
    ProcessRun limited(int blocks, const QStringList& arguments) const
    {
        ProcessSetup setup;
        setup.environment << "SRAMCTL_IMAGE=";
        return run_process("/bin/sh",
                           QStringList{"-c",
                                       QString("ulimit -f %1; exec \"$0\" \"$@\"").arg(blocks),
                                       SRAMCTL, "--image", image} +
                               arguments,
                           setup);
    }

    // sramctl as the user nobody, who owns nothing here: its copy, which `copies` has made,
    // with the simulator beside it as built.
    ProcessRun as_nobody(CopiesForOtherUsers& copies, const QStringList& arguments) const
    {
        ProcessSetup setup;
        // The copy of sramctl lies outside a build tree: the copy of the simulator is named.
        setup.environment << "SRAMCTL_IMAGE=" << copies.library_path()
                          << "SRAMCTL_SIMULATOR=" + copies.copy(SIMULATOR);
        const QStringList command =
            as_user(nobody) + QStringList{copies.copy(SRAMCTL), "--image", image} + arguments;
        return run_process(command.front(), command.mid(1), setup);
    }
#endif

#if !defined(_WIN32)
    // The host outputs of the commands that write one, each an old file that an output which
    // fails must leave as it was: get's FILE, dump's FILE and a file of an export's folder. The
    // store then holds other bytes than those files.
    struct OldOutput {
        const char* what;
        QStringList arguments;
        QString output;  // the old file that must stay as it was
    };
    std::vector<OldOutput> old_outputs() const
    {
        expect_ok({"export", path("export")});
        expect_ok({"put", "3", host_file("new three", bytes_of(file3_size, 33))});
        std::vector<OldOutput> outputs = {
            {"get", {"get", "3", path("out.txt")}, path("out.txt")},
            {"dump", {"--force", "dump", path("out.img")}, path("out.img")},
            {"export", {"--force", "export", path("export")}, path("export/file03.bin")},
        };
        for (const OldOutput& output : outputs) {
            if (!QFileInfo::exists(output.output))
                host_file(QFileInfo(output.output).fileName(), "old contents\n");
        }
        return outputs;
    }
#endif

    QStringList entries() const
    {
        return QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    QTemporaryDir folder;
    QString image;
};

#if !defined(_WIN32)

// A full disk (here the file size limit) fails the write, says why, and leaves the old file
// whole; nothing is left beside it.
TEST_F(ToolPromises, AFullDiskLeavesTheOldOutputWhole)
{
    for (const OldOutput& c : old_outputs()) {
        SCOPED_TRACE(c.what);
        const QByteArray before = fingerprint(c.output);
        const QStringList listed = QDir(QFileInfo(c.output).path()).entryList(QDir::Files);
        const ProcessRun run = limited(2, c.arguments);
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains("File too large")) << run.err.toStdString();
        EXPECT_EQ(fingerprint(c.output), before);
        EXPECT_EQ(QDir(QFileInfo(c.output).path()).entryList(QDir::Files), listed)
            << "nothing left beside it";
    }
    // The earlier export still imports: its manifest and files agree.
    expect_ok({"import", path("export")});
    EXPECT_EQ(on_image({"get", "3"}).out, bytes_of(file3_size, 3));
}

// A flush to the disk that fails fails the write and says why, and the old file stays whole:
// what was written may never reach the disk. Here every flush of a regular file fails.
TEST_F(ToolPromises, AFailingFlushLeavesTheOldOutputWhole)
{
    for (const OldOutput& c : old_outputs()) {
        SCOPED_TRACE(c.what);
        const QByteArray before = fingerprint(c.output);
        const QStringList listed = QDir(QFileInfo(c.output).path()).entryList(QDir::Files);
        ProcessSetup setup;
        setup.environment << QString("LD_PRELOAD=") + FLUSH_SHIM << "FLUSH_SHIM_FAIL=regular";
        const ProcessRun run = on_image(c.arguments, setup);
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains("cannot write ") && run.err.contains(": Input/output error"))
            << run.err.toStdString();
        EXPECT_EQ(fingerprint(c.output), before);
        EXPECT_EQ(QDir(QFileInfo(c.output).path()).entryList(QDir::Files), listed)
            << "nothing left beside it";
    }
}

// A folder that cannot be flushed after the rename: the output holds the new bytes, but they may
// not outlast a power failure, and the tool says so and fails rather than promise them.
TEST_F(ToolPromises, AFolderThatCannotBeFlushedIsNoSuccess)
{
    for (const OldOutput& c : old_outputs()) {
        SCOPED_TRACE(c.what);
        ProcessSetup setup;
        setup.environment << QString("LD_PRELOAD=") + FLUSH_SHIM << "FLUSH_SHIM_FAIL=directory";
        const ProcessRun run = on_image(c.arguments, setup);
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(" was replaced, but its folder could not be flushed to the "
                                     "disk (Input/output error): after a power failure it may "
                                     "hold its old contents"))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << "no success is printed: " << run.out.toStdString();
    }
}

// A FIFO named as an output is written into and stays a FIFO; one that no process reads is
// refused at once.
TEST_F(ToolPromises, AFifoOutputIsWrittenIntoAndStaysAFifo)
{
    const QString fifo = path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QStringList& command : {QStringList{"get", "3", fifo}, QStringList{"dump", fifo}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        // This test reads the FIFO, opened before the tool starts.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SRAMCTL_IMAGE", "");
        tool.setProcessEnvironment(environment);
        tool.start(SRAMCTL, QStringList{"--image", image} + command);
        QByteArray got;
        char buffer[65536];
        for (bool running = true; running;) {
            running = !tool.waitForFinished(10);
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<int>(n));
        }
        ::close(reader);
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        if (command[0] == "get")
            EXPECT_EQ(got, bytes_of(file3_size, 3));
        else
            EXPECT_EQ(got.size(), 589824);
        EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile()) << "still a FIFO";
    }
    const ProcessRun unread = on_image({"get", "3", fifo});
    EXPECT_EQ(unread.status, 1);
    EXPECT_TRUE(unread.err.contains("cannot write " + QFile::encodeName(fifo) +
                                    ": no process reads from it"))
        << unread.err.toStdString();
    EXPECT_FALSE(QFileInfo(fifo).isFile());
}

// A device node of the test's own, a copy of the always-full one: written into, never
// replaced, and its full answer reported.
TEST_F(ToolPromises, ADeviceNodeIsWrittenIntoAndNeverReplaced)
{
    if (!is_root())
        GTEST_SKIP() << "making a device node needs root";
    const QString node = path("full");
    ASSERT_EQ(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, makedev(1, 7)), 0);
    const ProcessRun unforced = on_image({"dump", node});
    EXPECT_EQ(unforced.status, 1);
    EXPECT_TRUE(unforced.err.contains("is a character device; give --force to write the dump "
                                      "into it"))
        << unforced.err.toStdString();
    for (const QStringList& command :
         {QStringList{"--force", "dump", node}, QStringList{"get", "3", node}}) {
        const ProcessRun run = on_image(command);
        EXPECT_EQ(run.status, 1) << command.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the node is still a device node";
    }
}

// A link named as an output keeps pointing at its file, which gets the bytes: the file is
// replaced in the folder where it lies, and that folder is the one flushed to the disk, so that
// the new file is there after a power cut. The flushes are seen through the C library's fsync.
TEST_F(ToolPromises, ALinkedOutputReplacesTheFileItNamesAndFlushesItsFolder)
{
    ASSERT_TRUE(QDir().mkpath(path("links")));
    ASSERT_TRUE(QDir().mkpath(path("elsewhere")));
    struct Case {
        const char* what;
        const char* link;      // in the test's folder
        const char* contents;  // what the link holds
        const char* file;      // the file it leads to, in the test's folder
    };
    const Case cases[] = {
        {"beside it", "link.txt", "target.txt", "target.txt"},
        {"into another folder", "links/away.txt", "", "elsewhere/away.txt"},
        {"relative, into another folder", "links/up.txt", "../elsewhere/up.txt",
         "elsewhere/up.txt"},
        {"a link to a link", "chain.txt", "links/away.txt", "elsewhere/away.txt"},
    };
    const auto identity = [](const QString& name) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(name).constData(), &status), 0) << name.toStdString();
        return QString("%1 %2")
            .arg(static_cast<qulonglong>(status.st_dev))
            .arg(static_cast<qulonglong>(status.st_ino));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString link = path(c.link);
        const QString file = path(c.file);
        const QByteArray contents =
            *c.contents == '\0' ? QFile::encodeName(file) : QByteArray(c.contents);
        host_file(c.file, "old\n");
        if (!QFileInfo(link).isSymLink()) {
            ASSERT_EQ(::symlink(contents.constData(), QFile::encodeName(link).constData()), 0);
        }
        const QString log = path("flushes.log");
        QFile::remove(log);
        ProcessSetup setup;
        setup.environment << QString("LD_PRELOAD=") + FLUSH_SHIM << "FLUSH_SHIM_LOG=" + log;
        const ProcessRun run = on_image({"get", "3", link}, setup);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        char held[4096] = {};
        EXPECT_EQ(::readlink(QFile::encodeName(link).constData(), held, sizeof held - 1),
                  contents.size())
            << "still a link";
        EXPECT_EQ(QByteArray(held), contents);
        EXPECT_EQ(read_all(file), bytes_of(file3_size, 3));
        const QStringList flushed = QString::fromLatin1(read_all(log)).split('\n');
        EXPECT_TRUE(flushed.contains("regular " + identity(file))) << read_all(log).toStdString();
        EXPECT_TRUE(flushed.contains("directory " + identity(QFileInfo(file).path())))
            << "the folder that holds the file: " << read_all(log).toStdString();
    }
}

// Inputs that are not regular files: an import folder takes none of them, and nothing waits on
// a FIFO; put takes a FIFO once a process writes into it.
TEST_F(ToolPromises, InputsOfEveryKindAreReadWithABound)
{
    expect_ok({"export", path("export")});
    const QByteArray before = fingerprint(image);
    const QString file00 = path("export/file00.bin");
    const QString manifest = path("export/manifest.json");
    const QByteArray saved_manifest = read_all(manifest);
    struct Case {
        const char* what;
        QString replaced;  // the folder's file that becomes something else
        const char* kind;  // "zero": a link to /dev/zero; "fifo": a FIFO
        const char* message;
    };
    const Case cases[] = {
        {"a link to /dev/zero", file00, "zero",
         "file00.bin is a character device, not a regular "
         "file"},
        {"a FIFO as a file", file00, "fifo", "file00.bin is a FIFO, not a regular file"},
        {"a FIFO as the manifest", manifest, "fifo", "manifest.json is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(c.replaced);
        if (QByteArray(c.kind) == "zero")
            ASSERT_TRUE(QFile::link("/dev/zero", c.replaced));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(c.replaced).constData(), 0600), 0);
        // --rehash takes a file's own size and SHA-256, never a file of another kind.
        for (const QStringList& rehash : {QStringList{}, QStringList{"--rehash"}}) {
            const ProcessRun run = on_image(QStringList{"import", path("export")} + rehash);
            EXPECT_EQ(run.status, 1) << rehash.join(' ').toStdString();
            EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
            EXPECT_EQ(fingerprint(image), before);
        }
        QFile::remove(c.replaced);
        write_all(file00, QByteArray());
        write_all(manifest, saved_manifest);
    }

    const QString fifo = path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess writer;
    writer.start("/bin/sh", {"-c", "sleep 0.3; printf 'through a FIFO' > \"$0\"", fifo});
    const ProcessRun put = on_image({"put", "5", fifo});
    EXPECT_EQ(put.status, 0) << put.err.toStdString();
    writer.waitForFinished(30000);
    EXPECT_EQ(on_image({"get", "5"}).out, QByteArray("through a FIFO"));
}

// An input of exactly the 512000 bytes that the store holds goes in whole, whatever kind of file
// it is, and one byte more is refused and changes nothing: also from a stream whose last byte
// comes only after a pause at the bound, when the reader has every byte before it.
TEST_F(ToolPromises, AnInputOfTheStoresSizeGoesInAndOneByteMoreIsRefused)
{
    expect_ok({"rm", "3"});  // every sector free before each put
    const QByteArray whole = bytes_of(512000, 12);
    const QString fifo = path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* what;
        QString file;         // put's FILE
        bool standard_input;  // standard input reads the FIFO
    };
    const Case cases[] = {
        {"a regular file", path("input"), false},
        {"a FIFO", fifo, false},
        {"/dev/stdin, a FIFO", "/dev/stdin", true},
        {"standard input, a FIFO", "-", true},
    };
    for (const Case& c : cases) {
        for (const bool one_more : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (one_more ? ", one byte more" : ", the bound"));
            const QByteArray more = one_more ? QByteArray("x") : QByteArray();
            expect_ok({"rm", "0"});
            const QByteArray before = fingerprint(image);
            ProcessSetup setup;
            if (c.standard_input)
                setup.input_from = fifo;
            ProcessRun run;
            if (c.file == fifo || c.standard_input) {
                FifoWriter writer(fifo, whole, more);
                run = on_image({"put", "0", c.file}, setup);
                EXPECT_EQ(writer.finish(), QString());
            } else {
                host_file("input", whole + more);
                run = on_image({"put", "0", c.file}, setup);
            }
            if (one_more) {
                EXPECT_EQ(run.status, 1) << run.out.toStdString();
                EXPECT_TRUE(
                    run.err.contains(" holds more than the 512000 bytes that the store can hold"))
                    << run.err.toStdString();
                EXPECT_EQ(fingerprint(image), before);
            } else {
                EXPECT_EQ(run.status, 0) << run.err.toStdString();
                EXPECT_TRUE(run.out.contains("file 0: 512000 bytes committed"))
                    << run.out.toStdString();
                EXPECT_EQ(on_image({"get", "0"}).out, whole);
            }
        }
    }
}

// A FIFO named as the image is refused at once, by the tool and by an application.
TEST_F(ToolPromises, AFifoAsTheImageIsRefusedNotWaitedOn)
{
    const QString fifo = path("fifo.img");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const ProcessRun run = sramctl({"--image", fifo, "ls"});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.err.contains("it is not a regular file")) << run.err.toStdString();
    ProcessSetup setup;
    setup.environment << "QUORSIM_IMAGE=" + fifo;
    const ProcessRun application = run_process(IMAGE_CLIENT, {"1", "text"}, setup);
    EXPECT_EQ(application.status, 1);
    EXPECT_TRUE(application.out.contains("mount 1 ")) << application.out.toStdString();
}

// What root may do anyway: a user who may only read the image looks at it and cannot change
// it, and an input that user may not read is refused with the system's reason.
TEST_F(ToolPromises, AUserWhoMayNotWriteTheImageOnlyLooks)
{
    if (!is_root() || !QFileInfo::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    CopiesForOtherUsers copies(BUILD_DIR);
    ASSERT_FALSE(copies.copy(SRAMCTL).isEmpty()) << copies.error().toStdString();
    ASSERT_FALSE(copies.copy(SIMULATOR).isEmpty()) << copies.error().toStdString();
    ASSERT_TRUE(QFile::setPermissions(
        folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                           QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(image, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadOther));
    const QByteArray before = fingerprint(image);
    const ProcessRun looked = as_nobody(copies, {"ls"});
    EXPECT_EQ(looked.status, 0) << looked.err.toStdString();
    const QString readable = host_file("readable", "new bytes");
    ASSERT_TRUE(QFile::setPermissions(readable, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    const ProcessRun changed = as_nobody(copies, {"put", "4", readable});
    EXPECT_EQ(changed.status, 1);
    EXPECT_TRUE(changed.err.contains("Permission denied")) << changed.err.toStdString();
    EXPECT_EQ(fingerprint(image), before);

    const QString secret = host_file("secret", "not for nobody");
    ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const ProcessRun refused = as_nobody(copies, {"get", "3", path("nowhere")});
    EXPECT_EQ(refused.status, 1) << "the folder is not nobody's to write";
    EXPECT_TRUE(refused.err.contains("Permission denied")) << refused.err.toStdString();
    // Nor is a file there that nobody may write written in place, where a failure would leave
    // it half old and half new: the new file goes beside it first, which the folder refuses.
    const QString writable = host_file("writable", "old contents\n");
    ASSERT_TRUE(QFile::setPermissions(writable, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther));
    const QStringList listed = entries();
    for (const QStringList& output :
         {QStringList{"get", "3", writable}, QStringList{"--force", "dump", writable}}) {
        const ProcessRun run = as_nobody(copies, output);
        EXPECT_EQ(run.status, 1) << output.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains("cannot write " + QFile::encodeName(writable) + ": ") &&
                    run.err.contains("Permission denied"))
            << run.err.toStdString();
        EXPECT_EQ(read_all(writable), QByteArray("old contents\n"));
        EXPECT_EQ(entries(), listed);
    }
    const ProcessRun unread = as_nobody(copies, {"put", "4", secret});
    EXPECT_EQ(unread.status, 1);
    EXPECT_TRUE(
        unread.err.contains("cannot open " + QFile::encodeName(secret) + ": Permission denied"))
        << unread.err.toStdString();
    EXPECT_EQ(fingerprint(image), before);
}

#endif

// A looking command gives the image back once it has read it: an application that commits
// while the tool's output waits for its reader is never kept waiting.
TEST_F(ToolPromises, ALookingCommandKeepsNoApplicationWaitingWhileItWrites)
{
    // The application's store id.
    expect_ok({"--force", "--store-id", "1", "format"});
    const QByteArray big = bytes_of(400000, 9);
    expect_ok({"--store-id", "1", "put", "6", host_file("big", big)});
    QProcess getter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SRAMCTL_IMAGE", "");
    getter.setProcessEnvironment(environment);
    getter.start(SRAMCTL, {"--image", image, "--store-id", "1", "get", "6"});
    ASSERT_TRUE(getter.waitForStarted());
    // Its first bytes mean that it has read the store; its 400000 bytes are more than a pipe
    // holds, so it then waits for this test to read on.
    ASSERT_TRUE(getter.waitForReadyRead(30000));
    QThread::msleep(200);
    ASSERT_EQ(getter.state(), QProcess::Running);

    ProcessSetup setup;
    setup.environment << "QUORSIM_IMAGE=" + image;
    const ProcessRun application = run_process(IMAGE_CLIENT, {"2", "while it writes"}, setup);
    EXPECT_EQ(application.status, 0) << application.out.toStdString();
    EXPECT_TRUE(text_of(application.out).contains("mount 0 write 0 commit 0 busy 0"))
        << application.out.toStdString();

    QByteArray got;
    while (getter.state() != QProcess::NotRunning || getter.bytesAvailable() > 0) {
        getter.waitForReadyRead(1000);
        got += getter.readAllStandardOutput();
    }
    EXPECT_EQ(getter.exitCode(), 0);
    EXPECT_EQ(got, big);
}

// Manifest values are whole numbers in range, checked before any conversion, and every refusal
// names the real reason.
TEST_F(ToolPromises, ManifestNumbersAreCheckedBeforeAnyConversion)
{
    expect_ok({"export", path("export")});
    const QString manifest_path = path("export/manifest.json");
    const QJsonObject exported = QJsonDocument::fromJson(read_all(manifest_path)).object();
    const QByteArray before = fingerprint(image);
    const auto with_file3 = [&](const char* field, const QJsonValue& value) {
        QJsonObject manifest = exported;
        QJsonArray files = manifest["files"].toArray();
        QJsonObject three = files[3].toObject();
        three[field] = value;
        files[3] = three;
        manifest["files"] = files;
        return QJsonDocument(manifest).toJson();
    };
    QJsonObject half_id = exported;
    half_id["store_id"] = 0.5;
    struct Case {
        const char* what;
        QByteArray manifest;
        QByteArray file03;  // empty: as exported
        const char* message;
    };
    const QByteArray size_refused = "the manifest gives file 3 a size that is no whole number of "
                                    "bytes from 0 to 512000, the most that a store file holds";
    const Case cases[] = {
        {"1e300", with_file3("size", 1e300), {}, size_refused.constData()},
        {"3.5", with_file3("size", 3.5), {}, size_refused.constData()},
        {"-1", with_file3("size", -1), {}, size_refused.constData()},
        {"a string", with_file3("size", "7000"), {}, size_refused.constData()},
        {"600000 in the manifest", with_file3("size", 600000), {}, size_refused.constData()},
        {"a file of 600000 bytes", with_file3("size", 7000), bytes_of(600000, 1),
         "file03.bin holds more than the 512000 bytes that a store file holds (600000 bytes)"},
        {"a store id of 0.5",
         QJsonDocument(half_id).toJson(),
         {},
         "is not a manifest of exported store files"},
        {"a manifest of 2 MiB",
         QByteArray(2 << 20, ' '),
         {},
         "manifest.json holds more than the 1048576 bytes that a manifest may hold"},
    };
    const QByteArray exported_file03 = read_all(path("export/file03.bin"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(manifest_path, c.manifest);
        write_all(path("export/file03.bin"), c.file03.isEmpty() ? exported_file03 : c.file03);
        // The same with --rehash, which takes sizes from the files and still bounds them.
        for (const QStringList& rehash : {QStringList{}, QStringList{"--rehash"}}) {
            const ProcessRun run = on_image(QStringList{"import", path("export")} + rehash);
            EXPECT_EQ(run.status, 1) << rehash.join(' ').toStdString();
            EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
            EXPECT_EQ(fingerprint(image), before);
        }
    }
}

// An import into a store whose id is neither 0 nor the export's: --store-id names the store,
// --any-id takes the export all the same, and the two go together.
TEST_F(ToolPromises, AnImportTakesTheStoresIdAndTheExportsApart)
{
    expect_ok({"export", path("export")});  // from store id 0
    expect_ok({"--force", "--store-id", "7", "format"});
    const ProcessRun refused = on_image({"--store-id", "7", "import", path("export")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("give --any-id")) << refused.err.toStdString();
    const ProcessRun imported = on_image({"--store-id", "7", "--any-id", "import", path("export")});
    EXPECT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_EQ(on_image({"--store-id", "7", "get", "3"}).out, bytes_of(file3_size, 3));
    EXPECT_EQ(on_image({"--store-id", "7", "--any-id", "restore", path("x")}).status, 2)
        << "for a restore the two name one id: not both";
}

// Each command's help says what its own options do there.
TEST_F(ToolPromises, EachCommandsHelpSaysWhatItsOptionsDo)
{
    struct Case {
        const char* command;
        const char* says;
    };
    const Case cases[] = {
        {"dump", "--force         Replace FILE when it exists"},
        {"dump", "--live          Dump the store although a running process has it mounted"},
        {"export", "Write into DIR although it holds files"},
        {"restore", "Restore onto a target whose store region holds data"},
        {"restore", "Restore the store with the store id that it holds"},
        {"import", "Take files exported from a store with any store id"},
        {"format", "Format a target whose store region holds data"},
    };
    for (const Case& c : cases) {
        const ProcessRun help = sramctl({c.command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(text_of(help.out).contains(c.says))
            << c.command << ": " << help.out.toStdString();
    }
    for (const char* command : {"put", "rm", "import", "recover"}) {
        const ProcessRun help = sramctl({command, "--help"});
        EXPECT_FALSE(help.out.contains("--force")) << command << " erases nothing it is not asked";
    }
}

// Each look reads what it shows in one read: a second read armed to fail is never made, and the
// first one armed to fail is the look's own, which then fails with its status.
TEST_F(ToolPromises, EachLookMakesOneRead)
{
    struct Look {
        QStringList arguments;
        int status_when_the_read_fails;
    };
    const Look looks[] = {
        {{"ls"}, 21},
        {{"check"}, 1},
        {{"map"}, 21},
        {{"get", "3", path("got")}, 21},
        {{"export", path("exported")}, 21},
    };
    for (const Look& look : looks) {
        const std::string name = look.arguments.join(' ').toStdString();
        ProcessSetup first;
        first.environment << "QUORSIM_FAULTS=read@1=-5";
        EXPECT_EQ(on_image(look.arguments, first).status, look.status_when_the_read_fails) << name;
        ProcessSetup second;
        second.environment << "QUORSIM_FAULTS=read@2=-5";
        const ProcessRun looked = on_image(look.arguments, second);
        EXPECT_EQ(looked.status, 0) << name << ": " << looked.err.toStdString();
    }
    QFile got(path("got"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256(got.readAll()), sha256(bytes_of(file3_size, 3)));
    QFile exported(path("exported/file03.bin"));
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256(exported.readAll()), sha256(bytes_of(file3_size, 3)));
}

}  // namespace
