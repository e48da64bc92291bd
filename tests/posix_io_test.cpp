// The POSIX layer that the owner marks, the simulator's image and the tools share
// (platform/io/posix_io.h), over real descriptors: what it moves off the standard descriptors,
// the error a failed call leaves for the caller's message, the two kinds of byte lock as another
// process sees them, and calls interrupted by a signal. What closes standard descriptors or takes
// record locks runs in a child process of its own, so that the test program keeps its streams
// and no lock of one case is seen by the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/io/posix_io.h"

namespace Posix = Platform::IO::Posix;
using Posix::LockKind;
using Posix::LockType;

namespace {

// Runs `check` in a child process; what it returns, "" when all was as it should be.
template <typename Check>
std::string in_child(Check check)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const std::string failure = check();
        const bool told = ::write(pipe_ends[1], failure.data(), failure.size()) ==
                          static_cast<ssize_t>(failure.size());
        ::_exit(told ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child did not end normally";
    return said;
}

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

bool same_file(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

class PosixIo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    int open_file(const std::string& name = "file") const
    {
        const std::string path = folder.filePath(QString::fromStdString(name)).toStdString();
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }

    QTemporaryDir folder;
};

// Each standard descriptor, closed, is the one that a new file gets; the file is moved off it,
// onto a descriptor that an exec closes, and the standard descriptor is closed again or kept.
TEST_F(PosixIo, AFileOnAStandardDescriptorIsMovedOffIt)
{
    for (const int standard : {0, 1, 2}) {
        for (const Posix::Original original : {Posix::Original::closed, Posix::Original::kept}) {
            const bool kept = original == Posix::Original::kept;
            SCOPED_TRACE("descriptor " + std::to_string(standard) + (kept ? ", kept" : ", closed"));
            EXPECT_EQ(in_child([&]() -> std::string {
                          ::close(standard);
                          const int fd = open_file();
                          if (fd != standard)
                              return "the file did not land on the closed descriptor";
                          const int moved = Posix::off_standard_streams(fd, original);
                          if (moved < 3)
                              return "not moved off the standard descriptors";
                          if ((::fcntl(moved, F_GETFD) & FD_CLOEXEC) == 0)
                              return "the copy is not closed on exec";
                          if (kept && !same_file(moved, standard))
                              return "the original was not kept";
                          if (!kept && is_open(standard))
                              return "the original was left open";
                          return "";
                      }),
                      "");
        }
    }
    // A descriptor above 2, and none, are left as they are.
    const int fd = open_file();
    ASSERT_GE(fd, 3);
    EXPECT_EQ(Posix::off_standard_streams(fd), fd);
    EXPECT_TRUE(is_open(fd));
    ::close(fd);
    EXPECT_EQ(Posix::off_standard_streams(-1), -1);
}

// Where no copy can be made (no descriptor above 2 is allowed), the caller is told the system's
// reason for that, not one of the closing afterwards.
TEST_F(PosixIo, AFileThatCannotBeMovedLeavesTheSystemsReason)
{
    EXPECT_EQ(in_child([&]() -> std::string {
                  ::close(0);
                  const int fd = open_file();
                  const struct rlimit three = {3, 3};
                  if (fd != 0 || ::setrlimit(RLIMIT_NOFILE, &three) != 0)
                      return "no file on descriptor 0 with a limit of three descriptors";
                  errno = 0;
                  if (::fcntl(fd, F_DUPFD_CLOEXEC, 3) != -1 || errno == 0)
                      return "the system copied the descriptor after all";
                  const int reason = errno;
                  errno = 0;
                  if (Posix::off_standard_streams(fd) != -1)
                      return "a copy was made";
                  if (errno != reason)
                      return std::string("errno says ") + std::strerror(errno) + ", not " +
                             std::strerror(reason);
                  return is_open(0) ? "the original was left open" : "";
              }),
              "");
}

// While the free standard descriptors are held, what is opened lands above them; afterwards
// they are free again, those that were open are as they were, and errno is the caller's.
TEST_F(PosixIo, HeldStandardStreamsKeepNewFilesOffThem)
{
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " from " +
                     std::to_string(closed.front()));
        EXPECT_EQ(in_child([&]() -> std::string {
                      for (const int fd : closed)
                          ::close(fd);
                      int fd = -1;
                      {
                          const Posix::StandardStreamsHeld held;
                          fd = open_file();
                          errno = EXDEV;
                      }
                      if (errno != EXDEV)
                          return "errno changed as the streams were given back";
                      if (fd < 3)
                          return "the file landed on descriptor " + std::to_string(fd);
                      for (int standard = 0; standard < 3; ++standard) {
                          const bool was_closed =
                              std::find(closed.begin(), closed.end(), standard) != closed.end();
                          if (is_open(standard) == was_closed)
                              return "descriptor " + std::to_string(standard) +
                                     (was_closed ? " is held still" : " was closed");
                      }
                      return "";
                  }),
                  "");
    }
}

// The two kinds of lock, as another process sees them: a record lock names its holder and goes
// when its process closes any descriptor of the file; an open file description lock names
// nobody and stays until that description goes. Shared locks let each other be.
TEST_F(PosixIo, ByteLocksOfEachKindAreSeenByAnotherProcess)
{
    constexpr std::int64_t exclusive_byte = 0x40000000;
    constexpr std::int64_t shared_byte = exclusive_byte + 1;
    constexpr std::int64_t file_byte = 0x7FFFFFF0;
    constexpr std::int64_t dropped_byte = file_byte + 1;
    const int fd = open_file("records");
    ASSERT_GE(fd, 3);
    ASSERT_TRUE(Posix::set_byte_lock(fd, LockKind::record, LockType::exclusive, exclusive_byte));
    ASSERT_TRUE(Posix::set_byte_lock(fd, LockKind::record, LockType::shared, shared_byte));
    // On another file, both kinds, and then another descriptor of that file closed: the record
    // lock goes with it, the open file lock stays.
    const int closed_beside = open_file("closed beside");
    ASSERT_GE(closed_beside, 3);
    ASSERT_TRUE(
        Posix::set_byte_lock(closed_beside, LockKind::open_file, LockType::exclusive, file_byte));
    ASSERT_TRUE(
        Posix::set_byte_lock(closed_beside, LockKind::record, LockType::exclusive, dropped_byte));
    ::close(open_file("closed beside"));
    const long self = static_cast<long>(::getpid());

    struct Probe {
        const char* what;
        const char* file;
        LockKind kind;
        LockType type;
        std::int64_t byte;
        bool held;
        long holder;
    };
    const Probe probes[] = {
        {"an exclusive record lock", "records", LockKind::record, LockType::shared, exclusive_byte,
         true, self},
        {"a shared one, asked for another shared", "records", LockKind::record, LockType::shared,
         shared_byte, false, 0},
        {"a shared one, asked for an exclusive", "records", LockKind::record, LockType::exclusive,
         shared_byte, true, self},
        {"an open file lock, seen by a record probe", "closed beside", LockKind::record,
         LockType::exclusive, file_byte, true, -1},
        {"an open file lock", "closed beside", LockKind::open_file, LockType::shared, file_byte,
         true, -1},
        {"a record lock that a close dropped", "closed beside", LockKind::record,
         LockType::exclusive, dropped_byte, false, 0},
        {"a byte with no lock", "records", LockKind::open_file, LockType::exclusive, file_byte + 2,
         false, 0},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        EXPECT_EQ(
            in_child([&]() -> std::string {
                const int own = open_file(probe.file);
                bool held = !probe.held;
                long holder = 7;
                if (!Posix::byte_lock_held(own, probe.kind, probe.type, probe.byte, &held, &holder))
                    return std::string("no answer: ") + std::strerror(errno);
                if (held != probe.held || holder != probe.holder)
                    return std::string(held ? "held" : "free") + " by " + std::to_string(holder);
                // Taking it agrees with the probe, and a refusal says why.
                errno = 0;
                const bool taken = Posix::set_byte_lock(own, probe.kind, probe.type, probe.byte);
                if (taken == probe.held)
                    return taken ? "taken although held" : "refused although free";
                if (!taken && errno != EAGAIN && errno != EACCES)
                    return std::string("refused with ") + std::strerror(errno);
                return "";
            }),
            "");
    }

    // Given back, each is free to the other process.
    ASSERT_TRUE(Posix::set_byte_lock(fd, LockKind::record, LockType::unlocked, exclusive_byte));
    ASSERT_TRUE(
        Posix::set_byte_lock(closed_beside, LockKind::open_file, LockType::unlocked, file_byte));
    EXPECT_EQ(in_child([&]() -> std::string {
                  if (!Posix::set_byte_lock(open_file("records"), LockKind::record,
                                            LockType::exclusive, exclusive_byte) ||
                      !Posix::set_byte_lock(open_file("closed beside"), LockKind::open_file,
                                            LockType::exclusive, file_byte))
                      return std::string("still held: ") + std::strerror(errno);
                  return "";
              }),
              "");
    ::close(fd);
    ::close(closed_beside);
}

// A byte past what this build's file offsets reach is refused, not locked somewhere else.
TEST_F(PosixIo, AByteBeyondTheFileOffsetsIsRefused)
{
    const int fd = open_file();
    ASSERT_GE(fd, 3);
    errno = 0;
    EXPECT_FALSE(Posix::set_byte_lock(fd, LockKind::record, LockType::exclusive, -1));
    EXPECT_EQ(errno, EOVERFLOW);
    ::close(fd);
}

// A call is made again for as long as a signal interrupts it, and only then; its own result and
// errno reach the caller.
TEST(PosixIoCalls, AnInterruptedCallIsMadeAgain)
{
    struct Case {
        const char* what;
        std::vector<int> errors;  // errno of each failed call before the last, which returns 5
        int calls;
        int result;
        int last_error;
    };
    const Case cases[] = {
        {"at once", {}, 1, 5, 0},
        {"interrupted twice", {EINTR, EINTR}, 3, 5, 0},
        {"failed", {EAGAIN}, 1, -1, EAGAIN},
        {"interrupted, then failed", {EINTR, EIO}, 2, -1, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        errno = 0;
        const int result = Posix::retrying_interrupted([&] {
            const std::size_t call = static_cast<std::size_t>(calls++);
            if (call < c.errors.size()) {
                errno = c.errors[call];
                return -1;
            }
            return 5;
        });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result, c.result);
        if (c.result == -1) {
            EXPECT_EQ(errno, c.last_error);
        }
    }
}

}  // namespace
