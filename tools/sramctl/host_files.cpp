#include "tools/sramctl/host_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/service/host_io.h"
#include "tools/sramctl/outcome.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <csignal>
#endif

namespace sramctl {
namespace {

bool closed_at_start[3] = {};
int output_error = 0;  // the first failure on standard output
bool output_finished = false;

#if defined(_WIN32)

// The volume and file index of an open handle: equal for every path to one file.
bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info)
{
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileInformationByHandle(handle, info) != 0;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool path_identity(const QString& path, BY_HANDLE_FILE_INFORMATION* info)
{
    // Access 0 asks for the file's attributes and not its data, which works beside other openings
    // of it; FILE_FLAG_BACKUP_SEMANTICS lets the path be a folder.
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identity(handle, info);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return known;
}

#endif

// The error number of a write of standard output that failed: on Windows a pipe whose reader
// has gone answers ERROR_NO_DATA, which the C run time calls EINVAL; it is EPIPE here too.
int write_error()
{
#if defined(_WIN32)
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)
        return EPIPE;
#endif
    return errno != 0 ? errno : EIO;
}

}  // namespace

void guard_standard_streams()
{
#if defined(_WIN32)
    static const char* const modes[] = {"r", "w", "w"};
    static std::FILE* const streams[] = {stdin, stdout, stderr};
    for (int fd = 0; fd < 3; ++fd) {
        // Negative covers both -1, a bad handle, and -2, a stream with no handle behind it.
        if (_get_osfhandle(fd) < 0) {
            closed_at_start[fd] = true;
            std::freopen("NUL", modes[fd], streams[fd]);
        }
        // Text mode would turn a line feed into CR LF on output and take Ctrl-Z as the end of
        // input, which spoils file contents.
        _setmode(fd, _O_BINARY);
    }
#else
    // A reader that goes away, or a file size limit, fails the write with its reason instead of
    // ending the tool without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        closed_at_start[fd] = true;
        // open() takes the lowest free descriptor: this one, as those below it are open.
        const int null_device = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_device != fd)
            std::_Exit(exit_failed);  // The tool cannot keep its streams apart from files.
    }
#endif
}

bool stream_was_closed(int fd)
{
    return fd >= 0 && fd < 3 && closed_at_start[fd];
}

void write_standard_output(const QByteArray& bytes)
{
    if (bytes.isEmpty() || output_error != 0 || output_finished)
        return;
    if (closed_at_start[1]) {
        output_error = EBADF;
        return;
    }
    const auto length = static_cast<std::size_t>(bytes.size());
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, length, stdout) != length || std::fflush(stdout) != 0)
        output_error = write_error();
}

int finish_standard_output()
{
    if (output_finished)
        return output_error;
    output_finished = true;
    if (closed_at_start[1])
        return output_error;
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && output_error == 0)
        output_error = write_error();
#if !defined(_WIN32)
    // Each close of a descriptor flushes what the file system still holds for the file (NFS,
    // FUSE), and a failure there is the write's; the copy keeps standard output itself open.
    const int copy = ::dup(STDOUT_FILENO);
    if (copy >= 0 && ::close(copy) != 0 && output_error == 0 && errno != EINTR)
        output_error = errno;
#endif
    return output_error;
}

bool standard_error_written()
{
    return std::fflush(stderr) == 0 && std::ferror(stderr) == 0;
}

void end_for_a_closed_pipe()
{
    std::fflush(stderr);
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);  // a blocked SIGPIPE stays pending: the exit below ends the tool
#endif
    std::_Exit(128 + 13);
}

QByteArray read_host_input(const QString& path, qint64 limit)
{
    const QString too_many = "that the store can hold";
    if (path != "-") {
        QByteArray bytes;
        QString error;
        if (!sramservice::read_host_file(path, limit, false, too_many, &bytes, &error))
            throw failed(error);
        return bytes;
    }
    if (stream_was_closed(0))
        throw failed("standard input is closed");
    // One byte of room past the limit tells a full input from an overlong one. With limit 4, 4
    // bytes leave total at 4 and the next fread finds the end; 6 bytes fill all 5 places, total
    // passes 4 and the input is refused. limit + 1 has to fit an int.
    QByteArray bytes(static_cast<int>(limit + 1), '\0');
    qint64 total = 0;
    while (total <= limit) {
        const auto wanted = static_cast<std::size_t>(limit + 1 - total);
        const std::size_t n = std::fread(bytes.data() + total, 1, wanted, stdin);
        // fread gives 0 at the end and on an error alike; ferror keeps a failed read from passing
        // as a short input.
        if (n == 0 && std::ferror(stdin) != 0)
            throw failed("cannot read standard input");
        if (n == 0)
            break;
        total += static_cast<qint64>(n);
    }
    if (total > limit)
        throw failed("standard input holds more than the " + QString::number(limit) + " bytes " +
                     too_many);
    bytes.resize(static_cast<int>(total));
    return bytes;
}

void write_host_output(const QString& path, const QByteArray& bytes)
{
    if (path == "-") {
        write_standard_output(bytes);
        return;
    }
    QString error;
    if (!sramservice::write_host_file(path, bytes, &error))
        throw failed(error);
}

bool same_file(const QString& a, const QString& b)
{
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return path_identity(a, &first) && path_identity(b, &second) && same_identity(first, second);
#else
    struct stat first {};
    struct stat second {};
    // stat follows links, and an inode number is unique just within its device, so both numbers
    // are compared.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

bool standard_output_is(const QString& path)
{
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION output{};
    BY_HANDLE_FILE_INFORMATION file{};
    return identity(GetStdHandle(STD_OUTPUT_HANDLE), &output) && path_identity(path, &file) &&
           same_identity(output, file);
#else
    struct stat output {};
    struct stat file {};
    return ::fstat(1, &output) == 0 && ::stat(QFile::encodeName(path).constData(), &file) == 0 &&
           output.st_dev == file.st_dev && output.st_ino == file.st_ino;
#endif
}

}  // namespace sramctl
