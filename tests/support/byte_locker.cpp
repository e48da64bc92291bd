// Holds an exclusive record lock on one byte of a file, as another user's program might, run as
// a child process by the tests. usage: byte_locker FILE BYTE MS
// Prints "locked" once it holds the lock, or "failed: REASON", and ends after MS milliseconds.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(std::strtoll(argv[2], nullptr, 10));
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) {
        std::printf("failed: %s\n", std::strerror(errno));
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    const long ms = std::strtol(argv[3], nullptr, 10);
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
    return 0;
}
