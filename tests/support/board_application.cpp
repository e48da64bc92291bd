// A plain application on a board, run as a child process by the tests: it links only the
// library, which finds the board's QuorApi as an application's does. Store id 6, all 500 slots.
//
// usage: board_application commit INDEX STOPFILE
//   Mounts the store (formats it when it is blank) and prints "mounted R". When R is 0, commits
//   file INDEX again and again until the file STOPFILE exists, at least once and for at most
//   10 minutes: round n writes the 2500 bytes of pattern(2500, 1000 + n) and commits, then reads
//   the file back. At the end it prints
//   "rounds N last L mismatches M failures F": the rounds committed, the last of them (-1 for
//   none), the read-backs that differed from their commit and the calls that failed. Exit
//   status 0 when every call succeeded and every read-back matched.
//   Options after STOPFILE, for the ways an application goes about it:
//     --wait-line      reads a line from standard input before it mounts
//     --retry-mount    mounts again every 50 ms until the mount answers 0 (prints "mounted R"
//                      for the first answer and then "mounted 0"), for at most 60 s
//     --fork           once mounted, forks like a daemon: the parent prints "child PID" and
//                      ends with status 0, and the child commits, writing its last line into
//                      the file that --report names instead of standard output
//     --fork-remount   the same, and the child mounts again before it commits
//     --fork-stay      as --fork, but the parent ends only once a line arrives on its standard
//                      input (or the input ends), so that parent and child own the store at once;
//                      with --fork-remount as well the child mounts again meanwhile
//     --through-files  mounts through the file-level library instead; when that fails it
//                      prints "pauses P" (where the pauses are counted: the 1 ms pauses it
//                      made) and "why MESSAGE", the error's words, and ends with status 1
//     --linger         after its last line, ends only once a line arrives on its standard input
//                      (or the input ends), as an application that takes its time to exit
//     --report FILE    where a forked child writes its last line
//     --close-stdin    closes descriptor 0 first, as a daemon may
//     --files-first    mounts once through the file-level library first and prints
//                      "files-mount R", before the mounts above
// usage: board_application files-mount
//   Mounts through the file-level library and prints "files-mount R: MESSAGE".
// usage: board_application mount INDEX
//   Mounts once and prints "mount R size S" and, when R is 0, "contents " with file INDEX in
//   hexadecimal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

#include "files/sramfiles.h"
#include "sramapp/sramapp.h"
#include "support/pattern.h"
#if defined(__unix__)
#  include "support/pause_counter.h"
#endif

namespace {

constexpr std::uint32_t store_id = 6;
constexpr std::uint32_t file_size = 2500;

std::uint32_t mount()
{
    std::uint32_t mounted = SramApp_Init(0, store_id, 500);
    if (mounted == SRAMAPP_E_UNFORMATTED)
        mounted = SramApp_Init(1, store_id, 500);
    return mounted;
}

// Writes `bytes` as file `index`, whose size is 0 or file_size already, sector by sector.
bool write_file(std::uint32_t index, const Bytes& bytes)
{
    for (std::uint32_t offset = 0; offset < bytes.size(); offset += 1024) {
        const auto length =
            static_cast<std::uint32_t>(bytes.size() - offset < 1024 ? bytes.size() - offset : 1024);
        if (SramApp_UpdateSect(index, bytes.data() + offset, length, offset) != SRAMAPP_OK)
            return false;
    }
    return true;
}

bool exists(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file != nullptr)
        std::fclose(file);
    return file != nullptr;
}

struct Options {
    bool wait_line = false;
    bool retry_mount = false;
    bool fork = false;
    bool remount_in_child = false;
    bool parent_stays = false;
    bool close_stdin = false;
    bool files_first = false;
    bool through_files = false;
    bool linger = false;
    const char* report = nullptr;
};

// Mounts through the file-level library and, when that fails, says what kept the store.
std::uint32_t mount_through_files()
{
    const sramfiles::Error error = sramfiles::mount(store_id);
    std::printf("mounted %u\n", error.code());
    if (error.isError()) {
#if defined(__unix__)
        std::printf("pauses %lu\n", one_millisecond_pauses());
#endif
        std::printf("why %s\n", error.message().toLocal8Bit().constData());
    }
    std::fflush(stdout);
    return error.code();
}

void wait_for_a_line()
{
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        line[0] = '\0';  // the end of the input lets it go on too
}

int commit_loop(std::uint32_t index, const char* stop_file, const Options& options)
{
    if (options.wait_line)
        wait_for_a_line();
#if !defined(_WIN32)
    if (options.close_stdin)
        ::close(0);
#endif
    if (options.files_first) {
        std::printf("files-mount %u\n", sramfiles::mount(store_id).code());
        std::fflush(stdout);
    }
    if (options.through_files && mount_through_files() != SRAMAPP_OK)
        return 1;
    std::uint32_t mounted = options.through_files ? SRAMAPP_OK : mount();
    if (!options.through_files) {
        std::printf("mounted %u\n", mounted);
        std::fflush(stdout);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mounted != SRAMAPP_OK && options.retry_mount &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mounted = mount();
        if (mounted == SRAMAPP_OK) {
            std::printf("mounted 0\n");
            std::fflush(stdout);
        }
    }
    if (mounted != SRAMAPP_OK)
        return 1;
    std::FILE* report = stdout;
#if !defined(_WIN32)
    if (options.fork) {
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            std::printf("child %ld\n", static_cast<long>(child));
            std::fflush(stdout);
            if (options.parent_stays)
                wait_for_a_line();
            _exit(0);
        }
        report = std::fopen(options.report, "w");
        if (report == nullptr || (options.remount_in_child && mount() != SRAMAPP_OK))
            return 1;
    }
#endif
    if (SramApp_Size(index) != 0 && SramApp_Size(index) != file_size)
        SramApp_Truncate(index, 0);
    if (SramApp_Size(index) != 0 && SramApp_Sync() != SRAMAPP_OK)
        return 1;

    long rounds = 0;
    long last = -1;
    long mismatches = 0;
    long failures = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    long n = 0;
    do {
        const Bytes bytes = pattern(file_size, static_cast<unsigned>(1000 + n));
        const bool written = write_file(index, bytes);
        // A failed write makes the commit drop the round; the commit is made all the same.
        const bool committed = SramApp_Sync() == SRAMAPP_OK;
        if (written && committed) {
            ++rounds;
            last = n;
            Bytes back(file_size);
            if (SramApp_fileRead(static_cast<std::int32_t>(index + 1), back.data(), file_size, 0) !=
                SRAMAPP_OK)
                ++failures;
            else if (back != bytes)
                ++mismatches;
        } else {
            ++failures;
        }
        ++n;
    } while (!exists(stop_file) && std::chrono::steady_clock::now() < end);
    std::fprintf(report, "rounds %ld last %ld mismatches %ld failures %ld\n", rounds, last,
                 mismatches, failures);
    std::fflush(report);
    if (options.linger)
        wait_for_a_line();
    return mismatches == 0 && failures == 0 ? 0 : 1;
}

int mount_once(std::uint32_t index)
{
    const std::uint32_t mounted = SramApp_Init(0, store_id, 500);
    const std::uint32_t size = mounted == SRAMAPP_OK ? SramApp_Size(index) : 0;
    std::printf("mount %u size %u\n", mounted, size);
    if (mounted != SRAMAPP_OK)
        return 1;
    Bytes contents(size);
    if (size != 0 && SramApp_fileRead(static_cast<std::int32_t>(index + 1), contents.data(), size,
                                      0) != SRAMAPP_OK)
        return 1;
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : contents) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::printf("contents %s\n", hex.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "commit") == 0) {
        Options options;
        for (int i = 4; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--wait-line") {
                options.wait_line = true;
            } else if (option == "--retry-mount") {
                options.retry_mount = true;
            } else if (option == "--fork" || option == "--fork-remount" ||
                       option == "--fork-stay") {
                options.fork = true;
                options.remount_in_child |= option == "--fork-remount";
                options.parent_stays |= option == "--fork-stay";
            } else if (option == "--through-files") {
                options.through_files = true;
            } else if (option == "--linger") {
                options.linger = true;
            } else if (option == "--close-stdin") {
                options.close_stdin = true;
            } else if (option == "--files-first") {
                options.files_first = true;
            } else if (option == "--report" && i + 1 < argc) {
                options.report = argv[++i];
            } else {
                return 2;
            }
        }
        if (options.fork && options.report == nullptr)
            return 2;
        return commit_loop(static_cast<std::uint32_t>(std::atoi(argv[2])), argv[3], options);
    }
    if (argc == 2 && std::strcmp(argv[1], "files-mount") == 0) {
        const sramfiles::Error error = sramfiles::mount(store_id);
        std::printf("files-mount %u: %s\n", error.code(),
                    error.message().toLocal8Bit().constData());
        return error.isError() ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "mount") == 0)
        return mount_once(static_cast<std::uint32_t>(std::atoi(argv[2])));
    return 2;
}
