// A stand-in for a board's own QuorApi: the four entry points and nothing else, as on a board,
// so that a program which needs anything more (the simulator's controls) fails to start or to
// find it; besides them only QuorXramName, which names the board by its XRAM file, so that the
// stand-in boards of tests that run at once are different XRAMs to the owner marks. XRAM is 1 MiB
// kept in the file that BOARD_XRAM names, so that it outlives each process as a board's XRAM does;
// the file is created, zero-filled, at the first opening.
//
// A board keeps other data in XRAM outside the store, so this stand-in refuses, with
// board_out_of_store, any transfer that reaches below the store's first byte or past its last:
// a tool that strays there fails loudly instead of passing.
//
// As on a board, XRAM access is one process's at a time: QuorInitXRAM answers busy (-4) while
// another process has it open, and the library retries. The lock is the XRAM file's own, taken
// at the opening and given back by QuorUninitXRAM (flock on Linux; on Windows LockFileEx on one
// byte past XRAM, so that the lock, which Windows enforces on reads and writes, keeps no reader
// of the file's bytes off them). So one transfer is whole against the transfers of any other
// process, as on the device.
//
// BOARD_WRITE_PAUSE_MS, when set, makes every write take that many milliseconds longer, so that
// a test can act while a long series of writes is under way.
//
// BOARD_HOLD_FIRST_OPEN, when set, names a file that stops the process at its first QuorInitXRAM,
// before it touches XRAM: the stand-in makes the file and waits until it is removed (for at most
// 60 s), so that a test can act while a program stands just before its first device call.
//
// Plain C library calls and no static objects with constructors or destructors.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <sys/file.h>
#  include <time.h>
#endif

#include "platform/io/quorapi.h"
#include "sramapp/directory.h"
#include "support/stand_in_export.h"

namespace {

constexpr long xram_size = 1L << 20;
constexpr auto store_begin = static_cast<std::int32_t>(sramapp::header_offset);
constexpr auto store_end = static_cast<std::int32_t>(sramapp::store_end);
constexpr std::uint32_t board_handle = 0xB0A4D;

constexpr std::int32_t board_not_open = -3;
constexpr std::int32_t board_out_of_store = -2;
constexpr std::int32_t board_busy = -4;
constexpr std::int32_t board_io_failed = -5;

std::FILE* xram = nullptr;   // open from QuorInitXRAM to QuorUninitXRAM
bool opened_before = false;  // whether this process has called QuorInitXRAM already

bool within_store(std::int32_t address, std::int32_t length)
{
    return length >= 0 && address >= store_begin && address <= store_end - length;
}

// The checks of a transfer, in order: access open with this handle, the range within the
// store; then the file positioned at `address`. 0, or the answer the transfer gives.
std::int32_t start_transfer(std::uint32_t handle, std::int32_t address, std::int32_t length)
{
    if (xram == nullptr || handle != board_handle)
        return board_not_open;
    if (!within_store(address, length))
        return board_out_of_store;
    return std::fseek(xram, address, SEEK_SET) == 0 ? 0 : board_io_failed;
}

void sleep_ms(long ms)
{
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(ms));
#else
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
#endif
}

void pause_before_write()
{
    const char* setting = std::getenv("BOARD_WRITE_PAUSE_MS");
    const long ms = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
    if (ms > 0)
        sleep_ms(ms);
}

bool exists(const char* path)
{
#if defined(_WIN32)
    // Without opening it: Windows removes no file that is open, so the test's removal would fail
    // while the file is being looked at.
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    std::FILE* file = std::fopen(path, "rb");
    if (file != nullptr)
        std::fclose(file);
    return file != nullptr;
#endif
}

// At the first opening of the process, while BOARD_HOLD_FIRST_OPEN names a file: makes it and
// waits until it is gone.
void hold_first_open()
{
    if (opened_before)
        return;
    opened_before = true;
    const char* hold = std::getenv("BOARD_HOLD_FIRST_OPEN");
    if (hold == nullptr || *hold == '\0')
        return;
    std::FILE* made = std::fopen(hold, "wb");
    if (made == nullptr)
        return;
    std::fclose(made);
    for (int waited = 0; exists(hold) && waited < 60000; waited += 5)
        sleep_ms(5);
}

// Opens the XRAM file, making it when it is missing: without truncating it, since another
// process may make it at the same moment; the lock taken, an empty file becomes XRAM.
std::int32_t open_xram_file()
{
    const char* path = std::getenv("BOARD_XRAM");
    if (path == nullptr || *path == '\0')
        return board_io_failed;
    xram = std::fopen(path, "r+b");
    if (xram == nullptr) {
        std::FILE* made = std::fopen(path, "ab");
        if (made == nullptr)
            return board_io_failed;
        std::fclose(made);
        xram = std::fopen(path, "r+b");
        if (xram == nullptr)
            return board_io_failed;
    }
    return 0;
}

// Zero-fills an XRAM file that is still empty.
std::int32_t fill_new_xram_file()
{
    if (std::fseek(xram, 0, SEEK_END) != 0)
        return board_io_failed;
    if (std::ftell(xram) != 0)
        return 0;
    return std::fseek(xram, xram_size - 1, SEEK_SET) == 0 && std::fputc(0, xram) != EOF &&
                   std::fflush(xram) == 0
               ? 0
               : board_io_failed;
}

// Takes the lock on the open XRAM file without waiting: 0, or board_busy while another process
// holds it.
std::int32_t lock_xram_file()
{
#if defined(_WIN32)
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(xram)));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(xram_size);
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 0;
    return GetLastError() == ERROR_LOCK_VIOLATION ? board_busy : board_io_failed;
#else
    if (flock(fileno(xram), LOCK_EX | LOCK_NB) == 0)
        return 0;
    return errno == EWOULDBLOCK ? board_busy : board_io_failed;
#endif
}

void unlock_xram_file()
{
#if defined(_WIN32)
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(xram)));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(xram_size);
    UnlockFileEx(file, 0, 1, 0, &at);
#else
    flock(fileno(xram), LOCK_UN);
#endif
}

}  // namespace

#define ENTRY STAND_IN_EXPORT std::int32_t QUORAPI_CALL

ENTRY QuorInitXRAM(std::uint32_t* handle, std::int32_t)
{
    hold_first_open();
    if (xram == nullptr) {
        std::int32_t result = open_xram_file();
        if (result != 0)
            return result;
        result = lock_xram_file();
        if (result == 0) {
            result = fill_new_xram_file();
            if (result != 0)
                unlock_xram_file();
        }
        if (result != 0) {
            std::fclose(xram);
            xram = nullptr;
            return result;
        }
    }
    *handle = board_handle;
    return 0;
}

ENTRY QuorReadXRAM(std::uint32_t handle, std::int32_t address, unsigned char* buffer,
                   std::int32_t length)
{
    if (const std::int32_t refused = start_transfer(handle, address, length))
        return refused;
    const auto bytes = static_cast<std::size_t>(length);
    return std::fread(buffer, 1, bytes, xram) == bytes ? 0 : board_io_failed;
}

ENTRY QuorWriteXRAM(std::uint32_t handle, std::int32_t address, const unsigned char* buffer,
                    std::int32_t length)
{
    if (const std::int32_t refused = start_transfer(handle, address, length))
        return refused;
    pause_before_write();
    const auto bytes = static_cast<std::size_t>(length);
    return std::fwrite(buffer, 1, bytes, xram) == bytes && std::fflush(xram) == 0 ? 0
                                                                                  : board_io_failed;
}

ENTRY QuorUninitXRAM(std::uint32_t handle)
{
    if (xram == nullptr || handle != board_handle)
        return board_not_open;
    unlock_xram_file();
    const int closed = std::fclose(xram);
    xram = nullptr;
    return closed == 0 ? 0 : board_io_failed;
}

STAND_IN_EXPORT const char* QUORAPI_CALL QuorXramName()
{
    static char name[1024];
    const char* path = std::getenv("BOARD_XRAM");
    std::snprintf(name, sizeof name, "board:%s", path != nullptr ? path : "");
    return name;
}
