/* Stands in for the C library's fsync and fdatasync in a program started with this library in
 * LD_PRELOAD, so that a test sees what the program flushes to the disk and can make a flush
 * fail as a failing disk does:
 *   FLUSH_SHIM_LOG=PATH      every call appends a line to PATH naming the file that the
 *                            descriptor is open on: "regular DEV INODE", "directory DEV INODE"
 *                            or "other DEV INODE", the numbers in decimal
 *   FLUSH_SHIM_FAIL=regular  a call on a regular file fails with EIO and flushes nothing; one on
 *                            a folder or anything else is the C library's
 *   FLUSH_SHIM_FAIL=directory  the same for a call on a folder
 * Without either it changes nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

typedef int (*flush_function)(int);

static const char* kind_of(const struct stat* status)
{
    if (S_ISREG(status->st_mode))
        return "regular";
    if (S_ISDIR(status->st_mode))
        return "directory";
    return "other";
}

static void record(const char* kind, const struct stat* status)
{
    const char* log = getenv("FLUSH_SHIM_LOG");
    if (log == NULL || *log == '\0')
        return;
    char line[128];
    const int length =
        snprintf(line, sizeof line, "%s %llu %llu\n", kind, (unsigned long long)status->st_dev,
                 (unsigned long long)status->st_ino);
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (length > 0 && write(fd, line, (size_t)length) != (ssize_t)length) {
        /* The test finds the line missing. */
    }
    close(fd);
}

/* What the C library's own `name` answers, unless the settings above say otherwise. */
static int flush(int fd, const char* name)
{
    struct stat status;
    if (fstat(fd, &status) == 0) {
        record(kind_of(&status), &status);
        const char* fail = getenv("FLUSH_SHIM_FAIL");
        if (fail != NULL && strcmp(fail, kind_of(&status)) == 0) {
            errno = EIO;
            return -1;
        }
    }
    flush_function next;
    *(void**)(&next) = dlsym(RTLD_NEXT, name);
    if (next == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}

EXPORTED int fsync(int fd)
{
    return flush(fd, "fsync");
}

EXPORTED int fdatasync(int fd)
{
    return flush(fd, "fdatasync");
}
