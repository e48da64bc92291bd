// Built with the system's default off_t, not the 64-bit one: the fcntl calls stay the ones that
// the owner marks' unit test stands in for, in every build. Every byte locked here lies below
// 2^31, and glibc takes open file description locks through this off_t in 32-bit builds too.
#include "platform/io/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace IO {
namespace Posix {
namespace {

// Whether `byte` is a file offset of this build; EOVERFLOW when it is not.
bool fits(std::int64_t byte)
{
    if (byte >= 0 && static_cast<std::int64_t>(static_cast<off_t>(byte)) == byte)
        return true;
    errno = EOVERFLOW;
    return false;
}

struct flock byte_lock(LockType type, std::int64_t byte)
{
    struct flock lock {};
    switch (type) {
    case LockType::shared:
        lock.l_type = F_RDLCK;
        break;
    case LockType::exclusive:
        lock.l_type = F_WRLCK;
        break;
    case LockType::unlocked:
        lock.l_type = F_UNLCK;
        break;
    }
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    lock.l_len = 1;
    return lock;
}

}  // namespace

int off_standard_streams(int fd, Original original)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (original == Original::closed) {
        const int code = errno;
        ::close(fd);
        errno = code;
    }
    return moved;
}

StandardStreamsHeld::StandardStreamsHeld()
{
    const int code = errno;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            break;
        if (fd > 2) {
            ::close(fd);
            break;
        }
        held_[count_++] = fd;
    }
    errno = code;
}

StandardStreamsHeld::~StandardStreamsHeld()
{
    const int code = errno;
    while (count_ > 0)
        ::close(held_[--count_]);
    errno = code;
}

bool set_byte_lock(int fd, LockKind kind, LockType type, std::int64_t byte)
{
    if (!fits(byte))
        return false;
    struct flock lock = byte_lock(type, byte);
    return ::fcntl(fd, kind == LockKind::record ? F_SETLK : F_OFD_SETLK, &lock) == 0;
}

bool byte_lock_held(int fd, LockKind kind, LockType type, std::int64_t byte, bool* held,
                    long* holder_pid)
{
    if (!fits(byte))
        return false;
    struct flock probe = byte_lock(type, byte);
    if (::fcntl(fd, kind == LockKind::record ? F_GETLK : F_OFD_GETLK, &probe) != 0)
        return false;
    *held = probe.l_type != F_UNLCK;
    *holder_pid = *held ? static_cast<long>(probe.l_pid) : 0;
    return true;
}

}  // namespace Posix
}  // namespace IO
}  // namespace Platform
