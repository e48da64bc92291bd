// Starts a program with some of its standard streams closed, as a shell's ">&-" does, or with one
// of them a pipe whose reader has gone, as for "program | head -c 0" once head has ended, for the
// tests of programs that must cope with that.
//
// usage: stream_closer FDS PROGRAM [ARGUMENTS...]
// FDS: a comma-separated list of 0, 1, 2, each closed; "1p" makes 1 the pipe without a reader.
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 125;
    for (const char* fd = argv[1]; *fd != '\0'; ++fd) {
        if (*fd < '0' || *fd > '2')
            continue;
        const int stream = *fd - '0';
        if (fd[1] != 'p') {
            ::close(stream);
            continue;
        }
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], stream) != stream)
            return 125;
        ::close(ends[0]);
        ::close(ends[1]);
        ++fd;
    }
    ::execv(argv[2], argv + 2);
    return 126;  // the program did not start; standard error may be closed, so only this says so
}
