// The owner and service marks as POSIX record locks on one file in the run-time lock folder.
// Record locks, unlike flock and open file description locks, name the process that holds
// them, and like them they go with the process.
//
// A process loses every record lock it holds on a file when it closes any descriptor of that
// file, so a descriptor of the marks file, once it holds a mark, stays open for the life of the
// process; a new one is opened only when the path has come to name another file.
//
// The system answers F_GETLK about the file that the path names now. /proc/locks lists every
// lock of the machine with its file and byte, so the marks of a process whose file has since
// been removed or replaced are found there: the byte alone says which XRAM and which mark it is,
// on any file.
//
// Record locks are not inherited by a child. A child that an owner forks marks itself in the
// fork's child handler, and the parent's fork does not return until it has (or a second has
// passed), so that a daemon's parent that ends at once leaves no moment without a mark.
#include "platform/io/store_owners.h"

#include "platform/io/posix_io.h"
#include "platform/io/program_name.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Platform {
namespace IO {
namespace StoreOwners {
namespace {

namespace Posix = Platform::IO::Posix;
using Posix::LockKind;
using Posix::LockType;

static_assert(first_mark_byte + 4 * std::int64_t{0xFFFFFF} + 3 < 0x7FFFFFFF,
              "the marks' bytes fit a 32-bit file offset");

off_t owner_byte(Xram xram)
{
    return static_cast<off_t>(owner_mark_byte(xram));
}

off_t service_byte(Xram xram)
{
    return owner_byte(xram) + 1;
}

off_t application_byte(Xram xram)
{
    return owner_byte(xram) + 2;
}

// Held exclusively, for a moment, by a process that looks for an application and then marks
// itself as one, so that two that start together do not both find none.
off_t gate_byte(Xram xram)
{
    return owner_byte(xram) + 3;
}

// The run-time lock folder that the system keeps, which no cleaner of temporary files ages and
// which a private temporary folder does not replace; /tmp only where the system has none.
const char* const marks_folders[] = {"/run/lock", "/var/lock", "/tmp"};
constexpr char marks_name[] = "sramapp-xram.lock";

struct MarksFile {
    int fd = -1;
    bool writable = false;
    int unwritable = 0;  // why it could not be opened for writing, when it could not
    dev_t device = 0;
    ino_t inode = 0;
};

MarksFile marks;
// The owner mark this process made, and the process it was made for: a forked child has a
// copy of these but no lock of its own.
pid_t owner_pid = 0;
Xram owner_xram{};
MarksFile owner_file;  // the file it holds the mark on
// The descriptor that holds the service lock: the marks file's at the time it was taken.
int service_fd = -1;
Xram service_xram{};
// The application mark, as the owner mark above.
pid_t application_pid = 0;
Xram application_xram{};
MarksFile application_file;
// The applications that this process continues: those it was forked from, parent first. Their
// marks are this process's own application's.
constexpr int lineage_size = 16;
pid_t lineage[lineage_size] = {};
int lineage_count = 0;

// Another process than this one and those it continues.
bool another_application_process(long pid)
{
    for (int i = 0; i < lineage_count; ++i) {
        if (static_cast<long>(lineage[i]) == pid)
            return false;
    }
    return pid != static_cast<long>(::getpid());
}

bool this_process(long pid)
{
    return pid == static_cast<long>(::getpid());
}

#if defined(SRAMAPP_MARKS_FOLDER_FOR_TESTS)
}  // namespace
// A test build of this file keeps its marks in the folder that the test program names; the
// library is never built so.
const char* marks_folder_for_tests();
namespace {
#endif

std::string marks_path()
{
#if defined(SRAMAPP_MARKS_FOLDER_FOR_TESTS)
    return std::string(marks_folder_for_tests()) + "/" + marks_name;
#endif
    for (const char* folder : marks_folders) {
        struct stat status {};
        if (::stat(folder, &status) == 0 && S_ISDIR(status.st_mode))
            return std::string(folder) + "/" + marks_name;
    }
    return std::string(marks_folders[0]) + "/" + marks_name;
}

std::string cannot_open(const std::string& path, int code)
{
    return "cannot open " + path +
           ", which holds the marks of the processes on the store: " + Posix::error_words(code);
}

// The marks file as the path names it now, opened when it is not open or the path has come to
// name another file, and made for every user of the machine when `create`. Opened without
// following a link and without waiting on anything that is not a regular file, which is refused;
// read-only where it may not be written. A file made by another user in a sticky folder may not
// be opened with O_CREAT, so it is first opened as it is. False, with the error, when it cannot
// be opened.
bool open_marks(bool create, std::string* error)
{
    const std::string path = marks_path();
    struct stat named {};
    struct stat held {};
    // The descriptor must still be this code's: a program may close descriptors it did not
    // open (all of them above 2, after a fork), and another file may then have its number.
    if (marks.fd >= 0 && ::stat(path.c_str(), &named) == 0 && named.st_dev == marks.device &&
        named.st_ino == marks.inode && ::fstat(marks.fd, &held) == 0 &&
        held.st_dev == marks.device && held.st_ino == marks.inode)
        return true;

    // While it lives, the free ones of descriptors 0 to 2 are held, and a descriptor of the marks
    // file is never closed once opened, since closing any descriptor of a file drops every
    // record lock the process holds on it.
    const Posix::StandardStreamsHeld streams;
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    int unwritable = 0;
    for (int attempt = 0; fd < 0 && attempt < 4; ++attempt) {
        unwritable = 0;
        fd = ::open(path.c_str(), O_RDWR | flags);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            unwritable = errno;
            fd = ::open(path.c_str(), O_RDONLY | flags);
        }
        if (fd >= 0 || errno != ENOENT || !create)
            break;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        if (fd >= 0)
            ::fchmod(fd, 0666);  // the umask would keep other users out
        else if (errno != EEXIST)
            break;
    }
    // Where /dev/null could not be opened, the marks file stays on a descriptor below 3 for
    // good, and a copy of it is used.
    fd = Posix::off_standard_streams(fd, Posix::Original::kept);
    if (fd < 0) {
        const int code = errno;
        *error = code == ELOOP ? path + " is a symbolic link, not the marks file of the store's "
                                        "processes"
                               : cannot_open(path, code);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // Not the marks file, so closing it drops no record lock of this process.
        ::close(fd);
        *error = path + " is not a regular file, so it cannot hold the marks of the store's "
                        "processes";
        return false;
    }
    // The earlier file, if any, stays open: it may hold this process's marks, which closing it
    // would drop.
    marks = MarksFile{fd, unwritable == 0, unwritable, status.st_dev, status.st_ino};
    return true;
}

Process process_of(long pid)
{
    Process process;
    process.id = pid;
    if (pid > 0)
        process.name = program_name(pid);
    return process;
}

// A lock of another process on `byte` of the marks file that the path names now: of any kind,
// or only exclusive ones when `exclusive_only`.
Seen lock_on_marks_file(off_t byte, bool exclusive_only, Process* holder, std::string* error)
{
    bool held = false;
    long pid = 0;
    if (!Posix::byte_lock_held(marks.fd, LockKind::record,
                               exclusive_only ? LockType::shared : LockType::exclusive, byte, &held,
                               &pid)) {
        const int code = errno;
        *error = "cannot ask the system about the locks on " + marks_path() + ": " +
                 Posix::error_words(code);
        return Seen::unknown;
    }
    if (!held)
        return Seen::none;
    *holder = process_of(pid);
    return Seen::found;
}

// The same, on any file, as /proc/locks lists them: this finds the marks of a file that has
// since been removed or replaced, and those of a process that sees another marks folder (a
// container's own /run/lock). The byte alone tells a mark, whatever file it is on. The locks of
// only the locks of the processes that `counts` answers true for count: by default every process
// but this one. With `only_on`, only the locks on that file count.
bool another_process(long pid)
{
    return pid != static_cast<long>(::getpid());
}

Seen lock_on_any_marks_file(off_t byte, bool exclusive_only, Process* holder, std::string* error,
                            bool (*counts)(long pid) = another_process,
                            const MarksFile* only_on = nullptr)
{
    // In one read: the system lists the locks as they are while one read lasts, and a list read
    // in parts may miss a lock that moved while other processes took and gave back theirs.
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    std::string listing;
    ssize_t got = -1;
    constexpr std::size_t first_size = std::size_t{256} * 1024;
    constexpr std::size_t largest_size = std::size_t{64} * 1024 * 1024;
    for (std::size_t size = first_size; fd >= 0 && size <= largest_size; size *= 4) {
        listing.assign(size, '\0');
        got = ::pread(fd, &listing[0], size, 0);
        if (got < 0 || static_cast<std::size_t>(got) < size)
            break;
    }
    const int code = errno;
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || got < 0) {
        *error = std::string("cannot read /proc/locks, which shows the marks of processes whose "
                             "marks file was removed: ") +
                 Posix::error_words(code);
        return Seen::unknown;
    }
    listing.resize(static_cast<std::size_t>(got));
    const long long wanted = static_cast<long long>(byte);
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end_of_line = listing.find('\n', at);
        if (end_of_line == std::string::npos)
            end_of_line = listing.size();
        const std::string line = listing.substr(at, end_of_line - at);
        at = end_of_line + 1;
        // "1: POSIX  ADVISORY  READ 1234 fd:01:5678 1073741824 1073741824"; a line with "->"
        // is a process waiting for a lock, which holds nothing.
        char kind[16] = {}, mode[16] = {}, access[16] = {}, end[32] = {};
        long pid = 0;
        unsigned int major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        long long start = 0;
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%llu %lld %31s", kind, mode,
                        access, &pid, &major_number, &minor_number, &inode, &start, end) != 9)
            continue;
        if (std::strcmp(kind, "POSIX") != 0 || start != wanted ||
            std::strtoll(end, nullptr, 10) != wanted || !counts(pid) ||
            (exclusive_only && std::strcmp(access, "WRITE") != 0))
            continue;
        if (only_on != nullptr &&
            (major_number != major(only_on->device) || minor_number != minor(only_on->device) ||
             inode != static_cast<unsigned long long>(only_on->inode)))
            continue;
        *holder = process_of(pid);
        return Seen::found;
    }
    return Seen::none;
}

// A lock of another process on `byte`, on the marks file or on any earlier one.
Seen lock_of_another(off_t byte, bool exclusive_only, Process* holder, std::string* error)
{
    const Seen now = lock_on_marks_file(byte, exclusive_only, holder, error);
    if (now != Seen::none)
        return now;
    return lock_on_any_marks_file(byte, exclusive_only, holder, error);
}

bool take_owner_lock_on(int fd, Xram xram)
{
    return Posix::set_byte_lock(fd, LockKind::record, LockType::shared, owner_byte(xram));
}

bool take_application_lock_on(int fd, Xram xram)
{
    return Posix::set_byte_lock(fd, LockKind::record, LockType::shared, application_byte(xram));
}

// An application of `xram` other than this process and those it continues: on the marks file,
// else on any earlier one. Where /proc/locks cannot be read, the file as it is now answers
// alone, as for the service.
Seen another_application(Xram xram, Process* holder, std::string* error)
{
    Process seen;
    const Seen now = lock_on_marks_file(application_byte(xram), false, &seen, error);
    if (now == Seen::unknown)
        return now;
    if (now == Seen::found && another_application_process(seen.id)) {
        *holder = seen;
        return now;
    }
    std::string unreadable;
    return lock_on_any_marks_file(application_byte(xram), false, holder, &unreadable,
                                  another_application_process) == Seen::found
               ? Seen::found
               : Seen::none;
}

}  // namespace

Marked mark_owner(Xram xram, std::string* error, bool* held_before) noexcept
{
    try {
        if (held_before != nullptr)
            *held_before = false;
        if (!xram.marked)
            return Marked::yes;
        if (!open_marks(true, error))
            return Marked::failed;
        // A mark taken on this file by this process, through a descriptor that is still open, is
        // held still. The path may have come to name another file since: the mark is then made
        // on that one too, so that F_GETLK on the file as it is now sees it.
        if (owner_pid == ::getpid() && owner_xram.key == xram.key &&
            owner_file.device == marks.device && owner_file.inode == marks.inode) {
            if (held_before != nullptr)
                *held_before = true;
            return Marked::yes;
        }
        if (!take_owner_lock_on(marks.fd, xram)) {
            const int code = errno;
            if (code == EAGAIN || code == EACCES) {
                Process holder;
                std::string unused;
                *error =
                    marks_path() + ": " +
                    (lock_on_marks_file(owner_byte(xram), true, &holder, &unused) == Seen::found
                         ? describe(holder)
                         : std::string("another process")) +
                    " holds a lock that keeps the owner mark off";
                return Marked::held;
            }
            *error = "cannot lock " + marks_path() + ": " + Posix::error_words(code);
            return Marked::failed;
        }
        owner_pid = ::getpid();
        owner_xram = xram;
        owner_file = marks;
        return Marked::yes;
    } catch (...) {
        // Only the strings can throw, for want of memory; no mark was made.
        return Marked::failed;
    }
}

Marked mark_application(Xram xram, std::string* error) noexcept
{
    try {
        if (!xram.marked)
            return Marked::yes;
        if (!open_marks(true, error))
            return Marked::failed;
        if (application_pid == ::getpid() && application_xram.key == xram.key &&
            application_file.device == marks.device && application_file.inode == marks.inode)
            return Marked::yes;
        // A service tool mounts while it holds the service lock (through code of its own, so
        // the system is asked): it is never the application. Only its lock on the marks file
        // counts: a lock of this process on the same byte of another file (a database's, say)
        // makes no service of it.
        Process self;
        std::string unreadable;
        if (lock_on_any_marks_file(service_byte(xram), true, &self, &unreadable, this_process,
                                   &marks) == Seen::found)
            return Marked::yes;
        // The gate needs a descriptor open for writing. Without it the mark is made before the
        // look all the same, so of two that start together at least one sees the other; both
        // may, and then both try again.
        const int fd = marks.fd;
        struct Gate {
            int fd = -1;
            off_t byte = 0;
            ~Gate()
            {
                if (fd < 0)
                    return;
                Posix::set_byte_lock(fd, LockKind::record, LockType::unlocked, byte);
            }
        } gate;
        if (marks.writable) {
            if (!Posix::set_byte_lock(fd, LockKind::record, LockType::exclusive, gate_byte(xram))) {
                const int code = errno;
                if (code != EAGAIN && code != EACCES) {
                    *error = "cannot lock " + marks_path() + ": " + Posix::error_words(code);
                    return Marked::failed;
                }
                *error = marks_path() + ": another process is looking for an application";
                return Marked::held;
            }
            gate.fd = fd;
            gate.byte = gate_byte(xram);
        }
        if (!take_application_lock_on(fd, xram)) {
            const int code = errno;
            if (code == EAGAIN || code == EACCES) {
                *error = marks_path() + ": another process holds a lock that keeps the "
                                        "application mark off";
                return Marked::held;
            }
            *error = "cannot lock " + marks_path() + ": " + Posix::error_words(code);
            return Marked::failed;
        }
        Process holder;
        const Seen other = another_application(xram, &holder, error);
        if (other == Seen::none) {
            application_pid = ::getpid();
            application_xram = xram;
            application_file = marks;
            return Marked::yes;
        }
        Posix::set_byte_lock(fd, LockKind::record, LockType::unlocked, application_byte(xram));
        if (other == Seen::unknown)
            return Marked::failed;
        *error = application_words(holder);
        return Marked::held;
    } catch (...) {
        return Marked::failed;
    }
}

namespace {
// The pair of sockets on which a child tells its parent that it has marked itself; -1 when
// none. One per thread, as two threads may fork at once. Sockets rather than a pipe, so that a
// child whose parent has stopped waiting is not ended by SIGPIPE as it tells.
thread_local int fork_pipe[2] = {-1, -1};
}  // namespace

void prepare_fork() noexcept
{
    if (owner_pid != ::getpid() ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fork_pipe) != 0)
        fork_pipe[0] = fork_pipe[1] = -1;
}

void parent_after_fork() noexcept
{
    if (fork_pipe[0] < 0)
        return;
    ::close(fork_pipe[1]);
    pollfd told{fork_pipe[0], POLLIN, 0};
    Posix::retrying_interrupted([&] { return ::poll(&told, 1, 1000); });
    ::close(fork_pipe[0]);
    fork_pipe[0] = fork_pipe[1] = -1;
}

bool remark_after_fork() noexcept
{
    // The pipe is the parent's: told (or closed) whatever comes of the mark.
    struct Tell {
        ~Tell()
        {
            if (fork_pipe[0] < 0)
                return;
            ::close(fork_pipe[0]);
            const char marked = 1;
            static_cast<void>(::send(fork_pipe[1], &marked, 1, MSG_NOSIGNAL));
            ::close(fork_pipe[1]);
            fork_pipe[0] = fork_pipe[1] = -1;
        }
    } tell;
    service_fd = -1;
    if (owner_pid == 0)
        return true;  // the parent was no owner
    // The descriptor is the parent's, inherited; the lock is not. Only system calls here, as
    // after a fork of a threaded process.
    const bool parent_waits = fork_pipe[0] >= 0;
    owner_pid = 0;
    // The parent's application is this process's too, while the parent holds its mark and
    // after: the parent is not another application beside it, whether or not the mark below
    // can be made.
    const pid_t parent_application = application_pid;
    application_pid = 0;
    if (parent_application != 0 && lineage_count < lineage_size)
        lineage[lineage_count++] = parent_application;
    if (owner_file.fd < 0 || !take_owner_lock_on(owner_file.fd, owner_xram))
        return false;
    owner_pid = ::getpid();
    if (parent_application != 0) {
        if (application_file.fd < 0 ||
            !take_application_lock_on(application_file.fd, application_xram))
            return false;
        application_pid = ::getpid();
    }
    // Without the pipe the parent did not wait, and may have ended before the mark was made.
    return parent_waits;
}

Seen service_elsewhere(Xram xram, Process* holder, std::string* error) noexcept
{
    try {
        if (!xram.marked)
            return Seen::none;
        if (!open_marks(true, error))
            return Seen::unknown;
        const Seen now = lock_on_marks_file(service_byte(xram), true, holder, error);
        if (now != Seen::none)
            return now;
        // A service on a file since removed shows only in /proc/locks. Where it cannot be read,
        // no sramctl can take the service lock either (try_take_service needs it), so the file
        // as it is now answers alone.
        std::string unreadable;
        return lock_on_any_marks_file(service_byte(xram), true, holder, &unreadable) == Seen::found
                   ? Seen::found
                   : Seen::none;
    } catch (...) {
        return Seen::unknown;
    }
}

std::string what_keeps_the_store(Xram xram) noexcept
{
    try {
        if (!xram.marked)
            return std::string();
        std::string error;
        if (!open_marks(true, &error))
            return error;
        Process holder;
        if (lock_on_marks_file(owner_byte(xram), true, &holder, &error) == Seen::found)
            return describe(holder) + " holds a lock on " + marks_path() +
                   " that keeps this process's owner mark off";
        if (another_application(xram, &holder, &error) == Seen::found)
            return application_words(holder);
        if (service_elsewhere(xram, &holder, &error) == Seen::found)
            return describe(holder) + " holds the service lock: a service tool works on the store";
        return std::string();
    } catch (...) {
        return std::string();
    }
}

Taken try_take_service(Xram xram, std::string* error)
{
    if (!open_marks(true, error))
        return Taken::failed;
    if (!marks.writable) {
        *error = "cannot open " + marks_path() + " for writing, which the service lock needs: " +
                 Posix::error_words(marks.unwritable);
        return Taken::failed;
    }
    if (!Posix::set_byte_lock(marks.fd, LockKind::record, LockType::exclusive,
                              service_byte(xram))) {
        const int code = errno;
        if (code == EAGAIN || code == EACCES)
            return Taken::busy;
        *error = "cannot lock " + marks_path() + ": " + Posix::error_words(code);
        return Taken::failed;
    }
    service_fd = marks.fd;
    service_xram = xram;
    // A service that began on a file since removed holds its lock there.
    Process earlier;
    std::string unknown;
    switch (lock_on_any_marks_file(service_byte(xram), true, &earlier, &unknown)) {
    case Seen::none:
        return Taken::yes;
    case Seen::found:
        release_service();
        return Taken::busy;
    case Seen::unknown:
        break;
    }
    release_service();
    *error = unknown;
    return Taken::failed;
}

void release_service() noexcept
{
    if (service_fd < 0)
        return;
    Posix::set_byte_lock(service_fd, LockKind::record, LockType::unlocked,
                         service_byte(service_xram));
    service_fd = -1;
}

Seen other_owner(Xram xram, Process* owner, std::string* error)
{
    if (!xram.marked)
        return Seen::none;
    if (!open_marks(true, error))
        return Seen::unknown;
    return lock_of_another(owner_byte(xram), false, owner, error);
}

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform
