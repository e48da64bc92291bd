// The owner and service marks as POSIX record locks on one file in the folder for temporary
// files. Record locks, unlike flock and open file description locks, name the process that
// holds them, and like them they go with the process.
//
// A process loses every record lock it holds on a file when it closes any descriptor of that
// file, so the descriptor below, once open, stays open for the life of the process.
#include "platform/io/store_owners.h"

#include "platform/io/program_name.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Platform {
namespace IO {
namespace StoreOwners {
namespace {

constexpr off_t owner_byte = 0;
constexpr off_t service_byte = 1;

int marks_fd = -1;
bool writable = false;
bool announced = false;

std::string marks_path()
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
           "/sramapp-xram.lock";
}

// A descriptor of 3 or more: 0 to 2 belong to the standard streams, even while they are closed.
int off_standard_streams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Opens the marks file, made for every user of the machine when `create`; -1 with errno when it
// cannot be. Opened without following a link and without waiting on anything that is not a
// regular file, which is refused. A file made by another user in a sticky folder may not be
// opened with O_CREAT, so it is first opened as it is.
int open_marks(bool create)
{
    if (marks_fd >= 0)
        return marks_fd;
    const std::string path = marks_path();
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    bool opened_writable = true;
    for (int attempt = 0; fd < 0 && attempt < 4; ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | flags);
        if (fd < 0 && errno == EACCES) {
            opened_writable = false;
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
    fd = off_standard_streams(fd);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // Not the marks file, so closing drops no record lock of this process.
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    marks_fd = fd;
    writable = opened_writable;
    return fd;
}

struct flock byte_lock(short type, off_t byte)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

// The process, not this one, whose lock keeps a lock of `type` off `byte`.
bool holder_of(off_t byte, short type, Process* holder)
{
    if (open_marks(false) < 0)
        return false;
    struct flock probe = byte_lock(type, byte);
    if (::fcntl(marks_fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return false;
    if (holder != nullptr) {
        holder->id = static_cast<long>(probe.l_pid);
        holder->name = program_name(holder->id);
    }
    return true;
}

}  // namespace

void announce_owner() noexcept
{
    try {
        if (announced || open_marks(true) < 0)
            return;
        struct flock lock = byte_lock(F_RDLCK, owner_byte);
        announced = ::fcntl(marks_fd, F_SETLK, &lock) == 0;
    } catch (...) {
        // Only the path's string can throw, for want of memory; the mark is then not made.
    }
}

bool service_elsewhere() noexcept
{
    try {
        return holder_of(service_byte, F_RDLCK, nullptr);
    } catch (...) {
        return false;  // only the path's string can throw, for want of memory
    }
}

Taken try_take_service(std::string* error)
{
    if (open_marks(true) < 0 || !writable) {
        const int code = marks_fd < 0 ? errno : EACCES;
        *error = "cannot open " + marks_path() +
                 " for writing, which marks the service lock: " + std::strerror(code);
        return Taken::failed;
    }
    struct flock lock = byte_lock(F_WRLCK, service_byte);
    if (::fcntl(marks_fd, F_SETLK, &lock) == 0)
        return Taken::yes;
    if (errno == EAGAIN || errno == EACCES)
        return Taken::busy;
    *error = "cannot lock " + marks_path() + ": " + std::strerror(errno);
    return Taken::failed;
}

void release_service() noexcept
{
    if (marks_fd < 0)
        return;
    struct flock lock = byte_lock(F_UNLCK, service_byte);
    ::fcntl(marks_fd, F_SETLK, &lock);
}

bool service_holder(Process* holder)
{
    return holder_of(service_byte, F_WRLCK, holder);
}

bool other_owner(Process* owner)
{
    return holder_of(owner_byte, F_WRLCK, owner);
}

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform
