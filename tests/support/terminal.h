// A pseudo-terminal for a child's standard error, so that a test sees what a program says only
// on a terminal. POSIX only.
#ifndef TESTS_SUPPORT_TERMINAL_H
#define TESTS_SUPPORT_TERMINAL_H

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

class PseudoTerminal {
public:
    PseudoTerminal()
        : fd_(::posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (fd_ >= 0 && (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool isValid() const { return fd_ >= 0; }
    // The terminal's device, for a child's standard stream.
    QString side() const { return QString::fromLocal8Bit(::ptsname(fd_)); }
    // Sets the terminal's width, as a window of that many columns does.
    void resize(int columns) const
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(fd_, TIOCSWINSZ, &size);
    }
    // What was written to it so far, once it has been quiet for 200 ms.
    QByteArray shown() const
    {
        QByteArray text;
        pollfd ready{fd_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, 200) > 0) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<int>(n));
        }
        return text;
    }

private:
    int fd_;
};

#endif
