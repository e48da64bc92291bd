// Starts a program with some of its standard streams closed, as a shell's ">&-" does, for the
// tests of programs that must cope with that.
//
// usage: stream_closer FDS PROGRAM [ARGUMENTS...]   (FDS: a comma-separated list of 0, 1, 2)
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 125;
    for (const char* fd = argv[1]; *fd != '\0'; ++fd) {
        if (*fd >= '0' && *fd <= '2')
            ::close(*fd - '0');
    }
    ::execv(argv[2], argv + 2);
    return 126;  // the program did not start; standard error may be closed, so only this says so
}
