// The owner and service marks' own error paths, over a test build of the marks code: on Linux
// its marks file lies in a folder of this test's own, and the system's fcntl and the allocator
// can be made to fail; on Windows the marks' names can be taken first by objects of another kind.
// Each path ends in a refusal with words, never in a mark that the code only pretends to hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/io/store_owners.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <stdarg.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <cerrno>
#  include <cstdio>
#endif

namespace Owners = Platform::IO::StoreOwners;

namespace {

// Armed, every allocation of this program fails.
std::atomic<bool> allocations_fail{false};

}  // namespace

void* operator new(std::size_t size)
{
    if (allocations_fail.load())
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// Freed as allocated, also where a sanitizer's allocator stands behind malloc.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

#if !defined(_WIN32)
namespace {

char marks_folder[512];
// Armed with a command (F_SETLK, F_GETLK), fcntl fails with ENOLCK for that command.
std::atomic<int> failing_command{-1};
// Armed with a byte, the next F_SETLK that takes a shared lock on it calls before_lock first.
std::atomic<long long> hooked_byte{-1};
void (*before_lock)() = nullptr;

}  // namespace

namespace Platform {
namespace IO {
namespace StoreOwners {

const char* marks_folder_for_tests()
{
    return marks_folder;
}

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform

extern "C" int fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (command == failing_command.load()) {
        errno = ENOLCK;
        return -1;
    }
    if (command == F_SETLK && hooked_byte.load() >= 0) {
        const auto* lock = static_cast<const struct flock*>(argument);
        if (lock->l_type == F_RDLCK && lock->l_start == hooked_byte.load()) {
            hooked_byte = -1;
            before_lock();
        }
    }
    using Fcntl = int (*)(int, int, ...);
    static const auto system_fcntl = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, "fcntl"));
    return system_fcntl(fd, command, argument);
}

namespace {

// The count of a read or write on the pipes between a case and its child processes: where the
// byte does not pass, the case's own checks say so.
void ignore_count(ssize_t bytes)
{
    static_cast<void>(bytes);
}

// A child process that holds a lock of `type` on one byte of the file at `path` until it is let
// go; holding() says whether it got the lock.
class LockHolder {
public:
    LockHolder(const std::string& path, std::int64_t byte, short type)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd_ < 0 || ::pipe(ready_) != 0 || ::pipe(done_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = static_cast<off_t>(byte);
            lock.l_len = 1;
            const char said = ::fcntl(fd_, F_SETLK, &lock) == 0 ? 'y' : 'n';
            ignore_count(::write(ready_[1], &said, 1));
            char ignored;
            ignore_count(::read(done_[0], &ignored, 1));
            _exit(0);
        }
        if (pid_ > 0 && ::read(ready_[0], &said_, 1) != 1)
            said_ = 0;
    }
    ~LockHolder()
    {
        let_go();
        for (int end : {fd_, ready_[0], ready_[1], done_[0], done_[1]}) {
            if (end >= 0)
                ::close(end);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return said_ == 'y'; }
    pid_t pid() const { return pid_; }
    // Ends the child, and with it its lock.
    void let_go()
    {
        if (pid_ <= 0)
            return;
        ignore_count(::write(done_[1], "x", 1));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    int fd_ = -1;
    int ready_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
    char said_ = 0;
};

class MarksCode : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::snprintf(marks_folder, sizeof marks_folder, "%s/owners-XXXXXX",
                      std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
        ASSERT_NE(::mkdtemp(marks_folder), nullptr);
        path = std::string(marks_folder) + "/sramapp-xram.lock";
        // Each case has a key of its own, so that the descriptor an earlier case left open
        // holds nothing of this one.
        xram = Owners::Xram::named(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        failing_command = -1;
        allocations_fail = false;
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ::rmdir(marks_folder);
    }

    std::string path;
    Owners::Xram xram;
};

TEST_F(MarksCode, AFolderThatDoesNotExistRefusesEveryMark)
{
    ::rmdir(marks_folder);
    std::string error;
    EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::failed);
    EXPECT_NE(error.find("cannot open " + path), std::string::npos) << error;
    EXPECT_EQ(Owners::try_take_service(xram, &error), Owners::Taken::failed);
    Owners::Process process;
    EXPECT_EQ(Owners::other_owner(xram, &process, &error), Owners::Seen::unknown);
    EXPECT_EQ(Owners::service_elsewhere(xram, &process, &error), Owners::Seen::unknown);
    ASSERT_EQ(::mkdir(marks_folder, 0700), 0);
}

TEST_F(MarksCode, APathThatIsNotARegularFileIsRefused)
{
    struct Case {
        const char* what;
        int (*make)(const char*);
        const char* words;
    };
    const Case cases[] = {
        {"a FIFO", [](const char* p) { return ::mkfifo(p, 0666); }, "is not a regular file"},
        {"a folder", [](const char* p) { return ::mkdir(p, 0777); }, "Is a directory"},
        {"a link", [](const char* p) { return ::symlink("/dev/null", p); }, "symbolic link"},
    };
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ASSERT_EQ(c.make(path.c_str()), 0) << c.what;
        std::string error;
        EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::failed) << c.what;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(Owners::try_take_service(xram, &error), Owners::Taken::failed) << c.what;
    }
}

TEST_F(MarksCode, AFailedLockCallRefuses)
{
    std::string error;
    failing_command = F_SETLK;
    EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::failed);
    EXPECT_NE(error.find("cannot lock"), std::string::npos) << error;
    EXPECT_EQ(Owners::try_take_service(xram, &error), Owners::Taken::failed);
    failing_command = F_GETLK;
    Owners::Process process;
    EXPECT_EQ(Owners::other_owner(xram, &process, &error), Owners::Seen::unknown);
    EXPECT_NE(error.find("cannot ask the system"), std::string::npos) << error;
    EXPECT_EQ(Owners::service_elsewhere(xram, &process, &error), Owners::Seen::unknown);
    failing_command = -1;
    EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::yes) << "tried again" << error;
}

TEST_F(MarksCode, NoMemoryMakesNoMark)
{
    std::string error;
    error.reserve(4096);
    allocations_fail = true;
    const Owners::Marked marked = Owners::mark_owner(xram, &error);
    Owners::Process process;
    const Owners::Seen service = Owners::service_elsewhere(xram, &process, &error);
    allocations_fail = false;
    EXPECT_EQ(marked, Owners::Marked::failed);
    EXPECT_EQ(service, Owners::Seen::unknown);
    EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::yes) << error;
}

// Another process's lock on the owner byte keeps the mark off while it lasts; the mark is made
// at the next try once it is gone.
TEST_F(MarksCode, ALockOnTheOwnerByteIsWaitedFor)
{
    LockHolder holder(path, Owners::owner_mark_byte(xram), F_WRLCK);
    ASSERT_TRUE(holder.holding());
    std::string error;
    EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::held);
    EXPECT_NE(error.find("process " + std::to_string(holder.pid())), std::string::npos) << error;
    holder.let_go();
    EXPECT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::yes) << error;
}

// Another process's lock on one of the application's two bytes (docs/api.md: 0x40000002 + 4K,
// held shared by an application, and the byte after it, held for the moment of looking and
// marking) keeps this process from being the application while it lasts, naming the holder
// where it is one; once the holder has ended, the mark is made.
TEST_F(MarksCode, AnotherApplicationOrOneAboutToBeIsWaitedFor)
{
    struct Case {
        const char* what;
        std::int64_t byte;
        short type;
        bool named;
    };
    const Case cases[] = {
        {"an application", 2, F_RDLCK, true},
        {"one looking for an application", 3, F_WRLCK, false},
        {"a lock that keeps the mark off", 2, F_WRLCK, false},
    };
    for (const Case& c : cases) {
        const Owners::Xram key = Owners::Xram::named(c.what);
        LockHolder holder(path, Owners::owner_mark_byte(key) + c.byte, c.type);
        ASSERT_TRUE(holder.holding()) << c.what;
        std::string error;
        EXPECT_EQ(Owners::mark_application(key, &error), Owners::Marked::held) << c.what;
        if (c.named) {
            EXPECT_NE(error.find("process " + std::to_string(holder.pid())), std::string::npos)
                << c.what << ": " << error;
            EXPECT_NE(error.find("has the store mounted"), std::string::npos) << error;
        }
        holder.let_go();
        EXPECT_EQ(Owners::mark_application(key, &error), Owners::Marked::yes)
            << c.what << ": " << error;
    }
}

// A lock of this process on the service's byte of another file, as a database's lock may fall
// there, makes no service tool of it: it becomes the application, and another process that
// starts after it is kept off.
TEST_F(MarksCode, ALockOnTheServiceByteOfAnotherFileMakesNoServiceTool)
{
    int go[2];
    int told[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        char ignored;
        ignore_count(::read(go[0], &ignored, 1));
        std::string error;
        const char answer =
            Owners::mark_application(xram, &error) == Owners::Marked::held ? 'h' : 'n';
        ignore_count(::write(told[1], &answer, 1));
        _exit(0);
    }
    const std::string database = std::string(marks_folder) + "/other.db";
    const int fd = ::open(database.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(Owners::owner_mark_byte(xram) + 1);
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    std::string error;
    EXPECT_EQ(Owners::mark_application(xram, &error), Owners::Marked::yes) << error;
    ignore_count(::write(go[1], "x", 1));
    char answer = 0;
    ASSERT_EQ(::read(told[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'h') << "the other process was let in beside this one";
    int status = 0;
    ::waitpid(other, &status, 0);
    ::close(fd);
    ::unlink(database.c_str());
    for (int end : {go[0], go[1], told[0], told[1]})
        ::close(end);
}

// Two processes that become the application at the same moment: a rival starts to just as this
// process is about to take the application's shared lock (docs/api.md: byte 0x40000002 + 4K),
// and runs until it has an answer. Only one of the two is let in.
namespace rival {
int told[2];
int done[2];
pid_t pid = 0;
char said = 0;
Owners::Xram xram;

void start()
{
    pid = ::fork();
    if (pid == 0) {
        std::string error;
        const char answer =
            Owners::mark_application(xram, &error) == Owners::Marked::yes ? 'y' : 'n';
        ignore_count(::write(told[1], &answer, 1));
        char ignored;
        ignore_count(::read(done[0], &ignored, 1));
        _exit(0);
    }
    ignore_count(::read(told[0], &said, 1));
}
}  // namespace rival

TEST_F(MarksCode, OfTwoThatBecomeTheApplicationAtOnceOnlyOneGetsIn)
{
    ASSERT_EQ(::pipe(rival::told), 0);
    ASSERT_EQ(::pipe(rival::done), 0);
    rival::xram = xram;
    before_lock = rival::start;
    hooked_byte = Owners::owner_mark_byte(xram) + 2;
    std::string error;
    const bool this_one = Owners::mark_application(xram, &error) == Owners::Marked::yes;
    hooked_byte = -1;
    ignore_count(::write(rival::done[1], "x", 1));
    int status = 0;
    ASSERT_GT(rival::pid, 0) << "the rival never started";
    ::waitpid(rival::pid, &status, 0);
    ASSERT_TRUE(rival::said == 'y' || rival::said == 'n');
    EXPECT_NE(this_one, rival::said == 'y') << "both or neither is the application: " << error;
    for (int end : {rival::told[0], rival::told[1], rival::done[0], rival::done[1]})
        ::close(end);
}

// A forked child of an owner is an owner of its own, and the parent's fork returns only once
// the child has marked itself: a daemon's parent that ends at once leaves no moment unmarked.
TEST_F(MarksCode, AForkedChildMarksItselfBeforeTheParentGoesOn)
{
    std::string error;
    ASSERT_EQ(Owners::mark_owner(xram, &error), Owners::Marked::yes) << error;
    int early[2];
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(early), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    Owners::prepare_fork();
    const pid_t child = ::fork();
    if (child == 0) {
        // Slow to come to its mark; it says so on `early` before it makes it.
        const timespec pause{0, 300000000L};
        nanosleep(&pause, nullptr);
        ignore_count(::write(early[1], "e", 1));
        const char said = Owners::remark_after_fork() ? 'y' : 'n';
        ignore_count(::write(ready[1], &said, 1));
        char ignored;
        ignore_count(::read(done[0], &ignored, 1));
        _exit(0);
    }
    Owners::parent_after_fork();
    for (int end : {early[1], ready[1], done[0]})
        ::close(end);
    // The child is past its pause already: the parent waited for it.
    ::fcntl(early[0], F_SETFL, O_NONBLOCK);
    char first = 0;
    EXPECT_EQ(::read(early[0], &first, 1), 1)
        << "the parent's fork returned before the child's mark";
    char said = 0;
    EXPECT_EQ(::read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    // A third process sees the child once it asks without the parent's own mark in the way.
    const pid_t asker = ::fork();
    if (asker == 0) {
        Owners::Process owner;
        std::string words;
        const bool seen = Owners::other_owner(xram, &owner, &words) == Owners::Seen::found &&
                          (owner.id == child || owner.id == ::getppid());
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    ::waitpid(asker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ignore_count(::write(done[1], "x", 1));
    ::waitpid(child, &status, 0);
    for (int end : {early[0], ready[0], done[1]})
        ::close(end);
}

}  // namespace
#else
namespace {

const Owners::Xram board = Owners::Xram::named("board:store_owners_unit_test");

std::wstring name_of(const wchar_t* rest, DWORD pid)
{
    wchar_t text[96];
    std::swprintf(text, 96, L"Global\\SramApp.XRAM.%06lX%ls.%lu",
                  static_cast<unsigned long>(board.key), rest, static_cast<unsigned long>(pid));
    return text;
}

// Another kind of object under this process's owner name: the mark cannot be made, and the
// mount that asked for it is refused. Seen from another process, such an object counts as a mark.
TEST(MarksCode, AnObjectOfAnotherKindUnderTheOwnerNameRefusesTheMark)
{
    const std::wstring name = name_of(L".Owner", GetCurrentProcessId());
    HANDLE squat = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(squat, nullptr);
    std::string error;
    EXPECT_EQ(Owners::mark_owner(board, &error), Owners::Marked::failed);
    EXPECT_NE(error.find("cannot make the owner mark"), std::string::npos) << error;
    CloseHandle(squat);
    EXPECT_EQ(Owners::mark_owner(board, &error), Owners::Marked::yes) << error;
}

TEST(MarksCode, AnObjectOfAnotherKindUnderTheServiceNameRefusesTheService)
{
    wchar_t name[96];
    std::swprintf(name, 96, L"Global\\SramApp.XRAM.%06lX.Service",
                  static_cast<unsigned long>(Owners::Xram::named("squatted service").key));
    HANDLE squat = CreateEventW(nullptr, TRUE, FALSE, name);
    ASSERT_NE(squat, nullptr);
    std::string error;
    EXPECT_EQ(Owners::try_take_service(Owners::Xram::named("squatted service"), &error),
              Owners::Taken::failed);
    EXPECT_NE(error.find("cannot make the service lock"), std::string::npos) << error;
    // No sramctl can take it either, so a mount is not held up by it.
    Owners::Process holder;
    EXPECT_EQ(Owners::service_elsewhere(Owners::Xram::named("squatted service"), &holder, &error),
              Owners::Seen::none);
    CloseHandle(squat);
}

// The mark needs no memory here (its name is built in place), so it is made all the same, and
// asking what keeps the store answers without throwing.
TEST(MarksCode, NoMemoryStillMarks)
{
    const Owners::Xram other = Owners::Xram::named("no memory");
    std::string error;
    error.reserve(4096);
    allocations_fail = true;
    const Owners::Marked marked = Owners::mark_owner(other, &error);
    const std::string kept = Owners::what_keeps_the_store(other);
    allocations_fail = false;
    EXPECT_EQ(marked, Owners::Marked::yes) << error;
    EXPECT_EQ(kept, std::string());
}

}  // namespace
#endif
