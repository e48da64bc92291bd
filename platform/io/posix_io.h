// The few POSIX calls that the owner marks, the simulator's image and the tools all make, each
// made one way, here:
//   words         an error number in the system's words (the C run time's, on Windows too)
//   interruption  a call that a signal interrupts is made again
//   descriptors   a file of ours never stays on descriptor 0, 1 or 2: those belong to the
//                 standard streams, even while they are closed, and whatever the program later
//                 prints would land in the file
//   byte locks    a lock on one byte of a file, of either kind the system offers
// Every call that fails leaves errno as the failing system call set it, for the caller's
// message. Internal: no library exports any of it.
#ifndef PLATFORM_IO_POSIX_IO_H
#define PLATFORM_IO_POSIX_IO_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace Platform {
namespace IO {
namespace Posix {

// The system's words for the error number `code`.
inline std::string error_words(int code)
{
    return std::strerror(code);
}

// Makes `call` again for as long as it fails (-1) with EINTR; its last result.
template <typename Call>
auto retrying_interrupted(Call call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

#if !defined(_WIN32)

// What becomes of the descriptor that off_standard_streams moves.
enum class Original {
    closed,  // the usual case
    kept,    // left open for good, as closing any descriptor of a file drops every record lock
             // that the process holds on it
};

// `fd` itself when it is negative or above 2; otherwise a copy of it on descriptor 3 or more,
// closed on exec, with the original closed or kept. -1 when no copy can be made (the original
// is then closed, or kept, all the same).
int off_standard_streams(int fd, Original original = Original::closed);

// While it lives, the free ones of descriptors 0 to 2 are held by /dev/null, so that what is
// opened meanwhile gets a descriptor of 3 or more without ever having been on one of them.
class StandardStreamsHeld {
public:
    StandardStreamsHeld();
    ~StandardStreamsHeld();
    StandardStreamsHeld(const StandardStreamsHeld&) = delete;
    StandardStreamsHeld& operator=(const StandardStreamsHeld&) = delete;

private:
    int held_[3] = {-1, -1, -1};
    int count_ = 0;
};

// The two kinds of lock on a byte. Both go with the process that holds them, however it ends.
enum class LockKind {
    record,     // the process's own; the system names its holder, and the process loses every
                // one it holds on a file when it closes any descriptor of that file
    open_file,  // the open file description's; it goes only with the file, and never names its
                // holder
};

enum class LockType { shared, exclusive, unlocked };

// Takes (or, with `unlocked`, gives back) a lock on the one byte at `byte`, without waiting.
// False, with errno (EAGAIN or EACCES when another holds a lock that keeps it off), otherwise.
// `byte` is below 2^31, which a 32-bit build's file offsets reach too (else EOVERFLOW).
bool set_byte_lock(int fd, LockKind kind, LockType type, std::int64_t byte);

// Whether a lock of another holder keeps a lock of `type` on `byte` off; the lock is not taken.
// *holder_pid is the process that holds it for a record lock (0 where the system does not say),
// -1 for an open file lock. False, with errno, when the system cannot tell.
bool byte_lock_held(int fd, LockKind kind, LockType type, std::int64_t byte, bool* held,
                    long* holder_pid);

#endif

}  // namespace Posix
}  // namespace IO
}  // namespace Platform

#endif
