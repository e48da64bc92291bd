/*
 * Reads a host file into memory under a size limit, and writes bytes out by the method that suits
 * what the path names. Writing asks host_kind first, which leads regular and missing paths to
 * replace_regular_file, and FIFOs and character devices to write_stream. On POSIX, reading opens
 * first and judges the open descriptor, so the kind and the size belong to the very file that is
 * read. Streams are opened without blocking and made blocking before data moves.
 */
#include "tools/service/host_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include "platform/io/posix_io.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace sramservice {
namespace {

namespace Posix = Platform::IO::Posix;

// How long a FIFO named as an input may take until a process writes into it.
constexpr int fifo_wait_ms = 10000;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

#if !defined(_WIN32)
// Every byte through the descriptor; false, with the system's words in *reason.
bool write_all(int fd, const QByteArray& bytes, QString* reason)
{
    // A write may take only part of what it is given, so the loop goes on from the count already
    // taken: if 4 of 10 bytes go out, the next call offers the last 6. Empty input makes no call
    // and succeeds.
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = Posix::retrying_interrupted([&] {
            return ::write(fd, bytes.constData() + done,
                           static_cast<std::size_t>(bytes.size() - done));
        });
        // Zero counts as a failure too, since retrying a write that takes nothing could loop for
        // ever. errno is read only for a negative result, the one that sets it.
        if (n <= 0) {
            *reason = n < 0 ? system_words(errno) : QString("it took no more bytes");
            return false;
        }
        done += n;
    }
    return true;
}
#endif

QString too_large(const QString& path, qint64 limit, const QString& too_many)
{
    return shown(path) + " holds more than the " + QString::number(limit) + " bytes " + too_many;
}

// A regular file, missing or present, through QSaveFile: under a temporary name beside it with
// every write made at once (unbuffered, so that a full disk fails the write, not a silent flush
// at the end), flushed to the disk, renamed into place, and measured afterwards.
bool replace_regular_file(const QString& path, const QByteArray& bytes, QString* error)
{
    // A link keeps pointing at the file it names, which is the one replaced.
    const QFileInfo info(path);
    // A rename onto the link itself would put a plain file in its place. canonicalFilePath is
    // empty for a link to nothing, but host_kind calls that `other`, so write_host_file does not
    // send one here.
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    QSaveFile file(target);
    // With the fallback on, QSaveFile would write straight onto the old file where it cannot
    // create a temporary one, and a failure midway would leave that file half written.
    file.setDirectWriteFallback(false);
    const auto fail = [&](const QString& reason) {
        *error = "cannot write " + shown(path) + ": " + reason;
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
#if defined(_WIN32)
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(file.errorString());
#else
    // Straight through the descriptor, whose errors keep the system's words (a full disk, a
    // file too large), then onto the disk.
    QString reason;
    // These writes go round QSaveFile's own, so it has no record of an error in them; leaving
    // through `fail` is what keeps the commit from happening.
    if (!write_all(file.handle(), bytes, &reason))
        return fail(reason);
    // The flush has to come before the rename in commit: otherwise a power cut could leave the
    // name on a file whose new contents never reached the disk.
    if (::fsync(file.handle()) != 0)
        return fail(system_words(errno));
#endif
    if (!file.commit()) {
        *error = "cannot write " + shown(path) + ": " + file.errorString();
        return false;
    }
    const qint64 stored = QFileInfo(target).size();
    if (stored != bytes.size()) {
        *error = "cannot write " + shown(path) + ": it holds " + QString::number(stored) +
                 " bytes after the write, not " + QString::number(bytes.size());
        return false;
    }
#if !defined(_WIN32)
    // The rename is durable once the folder is. A file system that cannot flush a folder says
    // EINVAL, and keeps its renames as it keeps them.
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = folder >= 0 && (::fsync(folder) == 0 || errno == EINVAL);
    // Copied before the close, which may set errno itself. It holds the reason of a failed open or
    // a failed fsync alike.
    const int flush_error = errno;
    if (folder >= 0)
        ::close(folder);
    // False does not mean here that the old file is still in place: the rename has already
    // happened, which is why the message differs from the others.
    if (!flushed) {
        *error = shown(path) + " was replaced, but its folder could not be flushed to the disk (" +
                 system_words(flush_error) +
                 "): after a power failure it may hold its old contents";
        return false;
    }
#endif
    return true;
}

#if defined(_WIN32)

bool write_stream(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
        file.write(bytes) == bytes.size())
        return true;
    *error = "cannot write " + shown(path) + ": " + file.errorString();
    return false;
}

#else

// Owns one open descriptor and closes it on every way out of a function. It cannot be copied,
// since two owners would close the same number twice, and the second close could hit a file opened
// meanwhile under that number.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes it now; false, with errno, when the close reports an error.
    bool close()
    {
        const int fd = fd_;
        // Given up before the close, so that the destructor does not close it again, even when the
        // close reports an error.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Clears O_NONBLOCK and keeps the other status flags. Without this, the loops in write_all and
// read_host_file would take EAGAIN, from a full or momentarily empty stream, for a failure.
bool set_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

HostKind kind_of(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return HostKind::regular;
    if (S_ISFIFO(status.st_mode))
        return HostKind::fifo;
    if (S_ISCHR(status.st_mode))
        return HostKind::device;
    if (S_ISDIR(status.st_mode))
        return HostKind::directory;
    return HostKind::other;
}

QString words_for(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return "a regular file";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO";
    if (S_ISCHR(status.st_mode))
        return "a character device";
    if (S_ISDIR(status.st_mode))
        return "a directory";
    if (S_ISBLK(status.st_mode))
        return "a block device";
    if (S_ISSOCK(status.st_mode))
        return "a socket";
    return "not a file";
}

// A FIFO, a terminal or a character device, written into as it is.
bool write_stream(const QString& path, const QByteArray& bytes, QString* error)
{
    const auto fail = [&](const QString& reason) {
        *error = "cannot write " + shown(path) + ": " + reason;
        return false;
    };
    // Without blocking, so that a FIFO that no process reads is refused rather than waited on.
    Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(errno == ENXIO ? QString("no process reads from it") : system_words(errno));
    if (!set_blocking(fd.get()))
        return fail(system_words(errno));
    QString reason;
    if (!write_all(fd.get(), bytes, &reason))
        return fail(reason);
    if (!fd.close())
        return fail(system_words(errno));
    return true;
}

#endif

}  // namespace

QString system_words(int code)
{
    return QString::fromLocal8Bit(Posix::error_words(code).c_str());
}

HostKind host_kind(const QString& path)
{
#if defined(_WIN32)
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return HostKind::other;
    if (info.isDir())
        return HostKind::directory;
    if (info.isFile())
        return HostKind::regular;
    return info.exists() ? HostKind::device : HostKind::missing;
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0)
        return kind_of(status);
    // ENOENT alone does not prove that nothing is there: stat gives it for a link to nothing as
    // well, and lstat, which looks at the link itself, then succeeds. Other failures, such as a
    // folder that may not be searched, also end as `other`, so write_host_file does not try to
    // create the file.
    if (errno == ENOENT && ::lstat(name.constData(), &status) != 0)
        return HostKind::missing;
    return HostKind::other;
#endif
}

QString describe_kind(const QString& path)
{
#if defined(_WIN32)
    switch (host_kind(path)) {
    case HostKind::missing:
        return "missing";
    case HostKind::regular:
        return "a regular file";
    case HostKind::fifo:
        return "a FIFO";
    case HostKind::device:
        return "a device";
    case HostKind::directory:
        return "a directory";
    case HostKind::other:
        break;
    }
    return "not a file";
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0)
        return words_for(status);
    return ::lstat(name.constData(), &status) == 0 ? "a link to nothing" : "missing";
#endif
}

// The caller's *bytes is assigned only at the end, after the last check. `limit` + 1 has to fit an
// int, which sizes the buffer.
bool read_host_file(const QString& path, qint64 limit, bool regular_only, const QString& too_many,
                    QByteArray* bytes, QString* error)
{
    const auto fail = [&](const QString& reason) {
        *error = reason;
        return false;
    };
#if defined(_WIN32)
    const QFileInfo info(path);
    if (info.isDir())
        return fail("cannot read " + shown(path) + ": it is a directory");
    if (regular_only && info.exists() && !info.isFile())
        return fail(shown(path) + " is " + describe_kind(path) + ", not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot open " + shown(path) + ": " + file.errorString());
    if (!file.isSequential() && file.size() > limit)
        return fail(too_large(path, limit, too_many) + " (" + QString::number(file.size()) +
                    " bytes)");
    QByteArray contents(static_cast<int>(limit + 1), '\0');
    qint64 total = 0;
    while (total <= limit) {
        const qint64 n = file.read(contents.data() + total, limit + 1 - total);
        if (n < 0)
            return fail("cannot read " + shown(path) + ": " + file.errorString());
        if (n == 0)
            break;
        total += n;
    }
#else
    const QByteArray name = QFile::encodeName(path);
    Descriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("cannot open " + shown(path) + ": " + system_words(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return fail("cannot read " + shown(path) + ": " + system_words(errno));
    const HostKind kind = kind_of(status);
    if (kind == HostKind::directory)
        return fail("cannot read " + shown(path) + ": it is a directory");
    const bool stream = kind == HostKind::fifo || kind == HostKind::device;
    if (kind != HostKind::regular && (regular_only || !stream))
        return fail(shown(path) + " is " + words_for(status) + ", not a regular file");
    if (kind == HostKind::regular && status.st_size > limit)
        return fail(too_large(path, limit, too_many) + " (" + QString::number(status.st_size) +
                    " bytes)");
    // A FIFO opened without blocking reads as ended while no process has it open for writing, so
    // without this wait a reader that came first would take it for an empty file. The 10 s cover
    // only the wait for the first bytes; later reads wait without a limit.
    if (kind == HostKind::fifo) {
        pollfd ready{fd.get(), POLLIN, 0};
        const int polled =
            Posix::retrying_interrupted([&] { return ::poll(&ready, 1, fifo_wait_ms); });
        if (polled == 0)
            return fail("no process writes into " + shown(path) + " (waited " +
                        QString::number(fifo_wait_ms / 1000) + " s)");
    }
    if (!set_blocking(fd.get()))
        return fail("cannot read " + shown(path) + ": " + system_words(errno));
    // The spare byte tells full from too full. With a limit of 512000, an input of exactly that
    // size brings total to 512000, and the next read asks for 1 byte and gets 0; a longer one
    // brings total to 512001, which ends the loop and fails the check after it.
    QByteArray contents(static_cast<int>(limit + 1), '\0');
    qint64 total = 0;
    while (total <= limit) {
        const ssize_t n = Posix::retrying_interrupted([&] {
            return ::read(fd.get(), contents.data() + total,
                          static_cast<std::size_t>(limit + 1 - total));
        });
        if (n < 0)
            return fail("cannot read " + shown(path) + ": " + system_words(errno));
        if (n == 0)
            break;
        total += n;
    }
#endif
    // Streams are caught here, and so is a regular file that grew after it was measured. No size
    // is given, because reading stopped one byte past the limit.
    if (total > limit)
        return fail(too_large(path, limit, too_many));
    contents.resize(static_cast<int>(total));
    *bytes = contents;
    return true;
}

bool write_host_file(const QString& path, const QByteArray& bytes, QString* error)
{
    switch (host_kind(path)) {
    case HostKind::missing:
    case HostKind::regular:
        return replace_regular_file(path, bytes, error);
    case HostKind::fifo:
    case HostKind::device:
        return write_stream(path, bytes, error);
    case HostKind::directory:
        *error = "cannot write " + shown(path) + ": it is a directory";
        return false;
    case HostKind::other:
        break;
    }
    *error = "cannot write " + shown(path) + ": it is " + describe_kind(path) +
             "; only a regular file, a FIFO or a character device is written";
    return false;
}

}  // namespace sramservice
