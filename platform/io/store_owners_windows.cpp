// The owner and service marks as named mutexes in the global namespace. A named object lives as
// long as a handle to it is open, and the system closes every handle of a process that ends,
// TerminateProcess included; a mutex whose holder ended is abandoned, which the next waiter
// takes as free. An object of another kind, or one that this process may not open, under a
// mark's name counts as the mark: another user may have made it first, and only refusing is
// safe then.
#include "platform/io/store_owners.h"

#include <windows.h>
// After windows.h, which the two below need.
#include <sddl.h>
#include <tlhelp32.h>

#include <cwchar>

namespace Platform {
namespace IO {
namespace StoreOwners {
namespace {

HANDLE owner_mark = nullptr;  // this process's owner mutex, kept open for good
DWORD owner_key = 0;
HANDLE watched_service = nullptr;  // the library's handle to the service mutex, once it exists
DWORD watched_key = 0;
HANDLE tool_service = nullptr;  // the tool's handle to it
HANDLE service_mark = nullptr;  // the tool's Service.<pid> mutex while it holds the lock
bool service_held = false;
// This process's Application mutex, whose making decides which process is the application, and
// its Application.<pid> mutex, which names it; both kept open for good.
HANDLE application_mark = nullptr;
HANDLE application_name = nullptr;
DWORD application_key = 0;

// "Global\SramApp.XRAM" for the device, "Global\SramApp.XRAM.<key>" for a named XRAM, and then
// `rest`, in `buffer`.
const wchar_t* mark_name(wchar_t (&buffer)[96], Xram xram, const wchar_t* rest)
{
    if (xram.key == 0)
        std::swprintf(buffer, 96, L"Global\\SramApp.XRAM%ls", rest);
    else
        std::swprintf(buffer, 96, L"Global\\SramApp.XRAM.%06lX%ls",
                      static_cast<unsigned long>(xram.key), rest);
    return buffer;
}

// The same with ".<pid>" after `rest`.
const wchar_t* mark_name(wchar_t (&buffer)[96], Xram xram, const wchar_t* rest, DWORD pid)
{
    wchar_t with_pid[48];
    std::swprintf(with_pid, 48, L"%ls.%lu", rest, static_cast<unsigned long>(pid));
    return mark_name(buffer, xram, with_pid);
}

// Every user may see and wait for the marks: a service engineer may work under another account
// than the application. Null when the descriptor cannot be made; the system's default then
// applies.
SECURITY_ATTRIBUTES* open_to_every_user()
{
    static SECURITY_ATTRIBUTES attributes{};
    static bool made = false;
    if (!made) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // MUTEX_ALL_ACCESS for Everyone.
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:(A;;0x001F0001;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
            attributes.nLength = sizeof attributes;
            attributes.lpSecurityDescriptor = descriptor;  // kept for the life of the process
            attributes.bInheritHandle = FALSE;
            made = true;
        }
    }
    return made ? &attributes : nullptr;
}

enum class Exists { yes, no, unknown };

// Whether an object named `name` exists: a mutex, one that this process may not open, or an
// object of another kind under the name.
Exists mark_exists(const wchar_t* name)
{
    HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mark != nullptr) {
        CloseHandle(mark);
        return Exists::yes;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Exists::no;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:  // another kind of object
        return Exists::yes;
    default:
        return Exists::unknown;
    }
}

std::string utf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], length, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length - 1));
    return bytes;
}

// The first process of the machine besides this one that has the mark <rest>.<pid>.
Seen process_marked(Xram xram, const wchar_t* rest, Process* found, std::string* error)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        *error = "cannot list the processes of this machine";
        return Seen::unknown;
    }
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    Seen seen = Seen::none;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && seen != Seen::found;
         more = Process32NextW(snapshot, &entry)) {
        wchar_t name[96];
        if (entry.th32ProcessID == self)
            continue;
        const Exists exists = mark_exists(mark_name(name, xram, rest, entry.th32ProcessID));
        if (exists == Exists::no)
            continue;
        if (exists == Exists::unknown) {
            *error = "cannot open the mark " + utf8(name);
            seen = Seen::unknown;
            continue;
        }
        seen = Seen::found;
        found->id = static_cast<long>(entry.th32ProcessID);
        found->name = utf8(entry.szExeFile);
    }
    CloseHandle(snapshot);
    return seen;
}

std::string system_words(DWORD code)
{
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, 512, nullptr);
    std::string words = utf8(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    return words;
}

}  // namespace

Marked mark_owner(Xram xram, std::string* error, bool* held_before) noexcept
{
    try {
        if (held_before != nullptr)
            *held_before = false;
        if (!xram.marked)
            return Marked::yes;
        if (owner_mark != nullptr && owner_key == xram.key) {
            if (held_before != nullptr)
                *held_before = true;
            return Marked::yes;
        }
        wchar_t name[96];
        HANDLE made = CreateMutexW(open_to_every_user(), FALSE,
                                   mark_name(name, xram, L".Owner", GetCurrentProcessId()));
        if (made == nullptr) {
            // Another kind of object under the name, or one this process may not open: the mark
            // is not this process's to keep.
            *error =
                "cannot make the owner mark " + utf8(name) + ": " + system_words(GetLastError());
            return Marked::failed;
        }
        // One made before, by another process, is kept open from now on: it lasts as long as
        // this process.
        if (owner_mark != nullptr)
            CloseHandle(owner_mark);
        owner_mark = made;
        owner_key = xram.key;
        return Marked::yes;
    } catch (...) {
        return Marked::failed;
    }
}

Marked mark_application(Xram xram, std::string* error) noexcept
{
    try {
        if (!xram.marked)
            return Marked::yes;
        if (application_mark != nullptr && application_key == xram.key)
            return Marked::yes;
        wchar_t name[96];
        // A service tool mounts while it holds the service lock (through code of its own, so
        // the system is asked): it is never the application.
        if (mark_exists(mark_name(name, xram, L".Service", GetCurrentProcessId())) == Exists::yes)
            return Marked::yes;
        // The system makes a named object or opens the one that exists in one step: of two
        // processes that start together, one makes it.
        SetLastError(ERROR_SUCCESS);
        HANDLE made =
            CreateMutexW(open_to_every_user(), FALSE, mark_name(name, xram, L".Application"));
        const DWORD code = GetLastError();
        if (made == nullptr) {
            *error = "cannot make the application mark " + utf8(name) + ": " + system_words(code);
            // Another kind of object under the name, or one made so that this process may not
            // open it, counts as the mark.
            return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_HANDLE ? Marked::held
                                                                               : Marked::failed;
        }
        if (code == ERROR_ALREADY_EXISTS) {
            CloseHandle(made);
            Process holder;
            std::string unknown;
            if (process_marked(xram, L".Application", &holder, &unknown) != Seen::found)
                holder = Process{};
            *error = application_words(holder);
            return Marked::held;
        }
        if (application_mark != nullptr) {
            CloseHandle(application_mark);
            if (application_name != nullptr)
                CloseHandle(application_name);
        }
        application_mark = made;
        application_key = xram.key;
        application_name =
            CreateMutexW(open_to_every_user(), FALSE,
                         mark_name(name, xram, L".Application", GetCurrentProcessId()));
        return Marked::yes;
    } catch (...) {
        return Marked::failed;
    }
}

// No fork here.
void prepare_fork() noexcept {}
void parent_after_fork() noexcept {}
bool remark_after_fork() noexcept
{
    return true;
}

Seen service_elsewhere(Xram xram, Process* holder, std::string* error) noexcept
{
    try {
        if (!xram.marked)
            return Seen::none;
        if (watched_service != nullptr && watched_key != xram.key) {
            CloseHandle(watched_service);
            watched_service = nullptr;
        }
        if (watched_service == nullptr) {
            wchar_t name[96];
            watched_service = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                                         mark_name(name, xram, L".Service"));
            if (watched_service == nullptr) {
                const DWORD code = GetLastError();
                // None, or another kind of object, which no sramctl can take either.
                if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                    code == ERROR_INVALID_HANDLE)
                    return Seen::none;
                *error = "cannot open the service lock " + utf8(name) + ": " + system_words(code);
                return code == ERROR_ACCESS_DENIED ? Seen::found : Seen::unknown;
            }
            watched_key = xram.key;
        }
        // Free when this thread gets it at once; it is given back straight away. The handle stays
        // open, so the mutex that a later service takes is this same one.
        const DWORD waited = WaitForSingleObject(watched_service, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            ReleaseMutex(watched_service);
            return Seen::none;
        }
        if (waited != WAIT_TIMEOUT)
            return Seen::unknown;
        std::string unknown;
        if (process_marked(xram, L".Service", holder, &unknown) != Seen::found)
            *holder = Process{};
        return Seen::found;
    } catch (...) {
        return Seen::unknown;
    }
}

std::string what_keeps_the_store(Xram xram) noexcept
{
    try {
        if (!xram.marked)
            return std::string();
        wchar_t name[96];
        mark_name(name, xram, L".Owner", GetCurrentProcessId());
        if (owner_mark == nullptr || owner_key != xram.key) {
            HANDLE mark = CreateMutexW(open_to_every_user(), FALSE, name);
            if (mark == nullptr)
                return "cannot make the owner mark " + utf8(name) + ": " +
                       system_words(GetLastError());
            CloseHandle(mark);
        }
        Process holder;
        std::string error;
        // The file-level library has code of its own, so the system is asked whether this
        // process is the application.
        if (mark_exists(mark_name(name, xram, L".Application", GetCurrentProcessId())) !=
                Exists::yes &&
            mark_exists(mark_name(name, xram, L".Application")) == Exists::yes) {
            if (process_marked(xram, L".Application", &holder, &error) != Seen::found)
                holder = Process{};
            return application_words(holder);
        }
        if (service_elsewhere(xram, &holder, &error) == Seen::found)
            return describe(holder) + " holds the service lock: a service tool works on the store";
        return std::string();
    } catch (...) {
        return std::string();
    }
}

Taken try_take_service(Xram xram, std::string* error)
{
    wchar_t name[96];
    if (tool_service == nullptr) {
        tool_service =
            CreateMutexW(open_to_every_user(), FALSE, mark_name(name, xram, L".Service"));
        if (tool_service == nullptr) {
            *error =
                "cannot make the service lock " + utf8(name) + ": " + system_words(GetLastError());
            return Taken::failed;
        }
    }
    if (service_held)
        return Taken::yes;
    const DWORD waited = WaitForSingleObject(tool_service, 0);
    if (waited == WAIT_TIMEOUT)
        return Taken::busy;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        *error = "cannot take the service lock " + utf8(mark_name(name, xram, L".Service")) + ": " +
                 system_words(GetLastError());
        return Taken::failed;
    }
    service_mark = CreateMutexW(open_to_every_user(), FALSE,
                                mark_name(name, xram, L".Service", GetCurrentProcessId()));
    service_held = true;
    return Taken::yes;
}

void release_service() noexcept
{
    if (!service_held)
        return;
    if (service_mark != nullptr) {
        CloseHandle(service_mark);
        service_mark = nullptr;
    }
    ReleaseMutex(tool_service);
    service_held = false;
}

Seen other_owner(Xram xram, Process* owner, std::string* error)
{
    if (!xram.marked)
        return Seen::none;
    return process_marked(xram, L".Owner", owner, error);
}

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform
