// The owner and service marks as named mutexes in the global namespace. A named object lives as
// long as a handle to it is open, and the system closes every handle of a process that ends,
// TerminateProcess included; a mutex whose holder ended is abandoned, which the next waiter
// takes as free.
#include "platform/io/store_owners.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which the two below need.
#include <sddl.h>
#include <tlhelp32.h>

#include <cwchar>

namespace Platform {
namespace IO {
namespace StoreOwners {
namespace {

const wchar_t owner_prefix[] = L"Global\\SramApp.XRAM.Owner.";
const wchar_t service_name[] = L"Global\\SramApp.XRAM.Service";
const wchar_t service_prefix[] = L"Global\\SramApp.XRAM.Service.";

HANDLE owner_mark = nullptr;       // this process's owner mutex, kept open for good
HANDLE watched_service = nullptr;  // the library's handle to the service mutex, once it exists
HANDLE tool_service = nullptr;     // the tool's handle to it
HANDLE service_mark = nullptr;     // the tool's Service.<pid> mutex while it holds the lock
bool service_held = false;

// A name of the form PREFIX<pid>, in `buffer`.
const wchar_t* marked_name(wchar_t (&buffer)[64], const wchar_t* prefix, DWORD pid)
{
    std::swprintf(buffer, 64, L"%ls%lu", prefix, static_cast<unsigned long>(pid));
    return buffer;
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

// Whether the mutex `name` exists. One that this process may not open exists too.
bool mark_exists(const wchar_t* name)
{
    HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mark != nullptr) {
        CloseHandle(mark);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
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

// The first process of the machine besides this one that has the mark PREFIX<pid>.
bool process_marked(const wchar_t* prefix, Process* found)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool marked = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !marked;
         more = Process32NextW(snapshot, &entry)) {
        wchar_t name[64];
        if (entry.th32ProcessID == self ||
            !mark_exists(marked_name(name, prefix, entry.th32ProcessID)))
            continue;
        marked = true;
        if (found != nullptr) {
            found->id = static_cast<long>(entry.th32ProcessID);
            found->name = utf8(entry.szExeFile);
        }
    }
    CloseHandle(snapshot);
    return marked;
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

void announce_owner() noexcept
{
    if (owner_mark != nullptr)
        return;
    wchar_t name[64];
    owner_mark = CreateMutexW(open_to_every_user(), FALSE,
                              marked_name(name, owner_prefix, GetCurrentProcessId()));
}

bool service_elsewhere() noexcept
{
    if (watched_service == nullptr) {
        watched_service = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, service_name);
        if (watched_service == nullptr)
            return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // Free when this thread gets it at once; it is given back straight away. The handle stays
    // open, so the mutex that a later service takes is this same one.
    const DWORD waited = WaitForSingleObject(watched_service, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        ReleaseMutex(watched_service);
        return false;
    }
    return waited == WAIT_TIMEOUT;
}

Taken try_take_service(std::string* error)
{
    if (tool_service == nullptr) {
        tool_service = CreateMutexW(open_to_every_user(), FALSE, service_name);
        if (tool_service == nullptr) {
            *error = "cannot make the service lock Global\\SramApp.XRAM.Service: " +
                     system_words(GetLastError());
            return Taken::failed;
        }
    }
    if (service_held)
        return Taken::yes;
    const DWORD waited = WaitForSingleObject(tool_service, 0);
    if (waited == WAIT_TIMEOUT)
        return Taken::busy;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        *error = "cannot take the service lock Global\\SramApp.XRAM.Service: " +
                 system_words(GetLastError());
        return Taken::failed;
    }
    wchar_t name[64];
    service_mark = CreateMutexW(open_to_every_user(), FALSE,
                                marked_name(name, service_prefix, GetCurrentProcessId()));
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

bool service_holder(Process* holder)
{
    return process_marked(service_prefix, holder);
}

bool other_owner(Process* owner)
{
    return process_marked(owner_prefix, owner);
}

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform
