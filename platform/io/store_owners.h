// Which processes of this machine work on the store in one XRAM.
//
// The store keeps its directory in the memory of the process that mounted it, so a second
// process that changes the store writes a map that knows nothing of the first one's sectors. Two
// marks, and the application mark among the owners, all operating-system objects that go with
// their process however it ends (a kill included), let the processes of one machine keep off
// each other:
//
//   owner     every process that mounts or formats the store through this library is an owner
//             from just before the first device call of its SramApp_Init until it ends; a child
//             that it forks is one too. Any number of processes may be owners at once. Where the
//             mark cannot be made, the mount fails instead of going on unseen.
//   application
//             an owner that does not hold the service lock when its mount starts (a service
//             tool's mount does) is the store's application as well, and only one
//             live process may be that, with the children it forks: an owner's SramApp_Init that
//             starts while another process is the application waits as for a busy device and
//             then fails. A process looks for another application and marks itself as one in a
//             single step, so that of two that start together only one gets in. The mark is
//             made only when a mount starts, as the service lock is looked at.
//   service   a service tool (sramctl) takes the service lock for its command's device work, and
//             only then looks for an owner, so that a process which starts meanwhile either is
//             seen as an owner or finds the service lock taken. A mount or format that starts
//             while another process holds it waits as for a busy device and then fails. The
//             calls of a process that has mounted already are never held up: the service lock
//             is looked at when a mount starts, not at each transfer.
//
// The marks are per XRAM. A QuorApi that reaches one of several XRAMs names the one it reaches
// through its optional entry point QuorXramName (quorapi.h); one whose XRAM no other process can
// reach, or that keeps other processes off it itself, answers null, and then no mark is made and
// none is looked for. A board's QuorApi lacks the entry point: its XRAM is the one device of the
// machine.
//
// Where they live, whatever a process's environment says (TMPDIR, a private temporary folder):
//   Linux     POSIX record locks on the file sramapp-xram.lock in the run-time lock folder
//             /run/lock (else /var/lock, else /tmp where neither exists): for the XRAM numbered K
//             (0 for the device), a shared lock on byte 0x40000000 + 4K for each owner, an
//             exclusive one on the byte after it for the service, a shared one on 0x40000002 + 4K
//             for the application and each child it forked, and, for the moment of looking for
//             an application and marking, an exclusive one on the byte after that, where the file
//             can be written (elsewhere the mark is made before the look, so that of two that
//             start together at least one sees the other). The system names the holder of
//             a record lock, and /proc/locks shows every lock of the machine with its byte, so a
//             mark stays visible when the file is removed or replaced while its process runs.
//   Windows   named mutexes in the global namespace, which every session sees:
//               Global\SramApp.XRAM[.K].Owner.<pid>    made by each owner, kept open, never taken
//               Global\SramApp.XRAM[.K].Service        taken by the service for its work
//               Global\SramApp.XRAM[.K].Service.<pid>  made by the service while it holds it
//               Global\SramApp.XRAM[.K].Application    made, not opened, by the application
//               Global\SramApp.XRAM[.K].Application.<pid>  made by it next, to name it
//             (".K", in hexadecimal, only for a named XRAM). An object of any kind under one of
//             these names counts as the mark.
//
// What this cannot see: a process that reaches XRAM without this library. What another local
// user can do with them: hold the service lock or the application mark, which delays mounts
// and then fails them, or make a mark's name or the marks file first, so that mounts or
// changing commands refuse. None of it makes a mounted process's calls fail or lets a change go
// on beside an owner.
//
// Library side: mark_owner, mark_application, service_elsewhere and remark_after_fork, called
// with exclusive_sram_access held. Tool side: the rest, from one thread.
#ifndef PLATFORM_IO_STORE_OWNERS_H
#define PLATFORM_IO_STORE_OWNERS_H

#include <cstdint>
#include <string>

namespace Platform {
namespace IO {
namespace StoreOwners {

// The XRAM that the marks are about.
struct Xram {
    std::uint32_t key = 0;  // 0: the machine's one device; otherwise from the XRAM's name
    bool marked = true;     // false: no other process can reach it, so there is nothing to mark

    // The XRAM that a QuorApi reaches, given its QuorXramName entry point or null when it has
    // none: the device without one, an unmarked XRAM when it answers null, otherwise the XRAM
    // of that name.
    static Xram reached_by(const void* xram_name_entry_point);
    // The XRAM of a name, as QuorXramName gives it: a key from 1 to 0xFFFFFF.
    static Xram named(const char* name);
};

#if !defined(_WIN32)
// The byte of the marks file that holds the owner marks of `xram`; its service lock is on the
// byte after it.
inline constexpr std::int64_t first_mark_byte = 0x40000000;
inline std::int64_t owner_mark_byte(Xram xram)
{
    return first_mark_byte + 4 * static_cast<std::int64_t>(xram.key);
}
#endif

struct Process {
    long id = 0;       // 0 when the process lies outside what this process can see
    std::string name;  // the program's name, or empty where the system does not tell
};

// "process 123 (name)", or "process 123"; "a process that this one cannot see" for id 0.
inline std::string describe(const Process& process)
{
    if (process.id == 0)
        return "a process that this one cannot see";
    return "process " + std::to_string(process.id) +
           (process.name.empty() ? std::string() : " (" + process.name + ")");
}

// Why a mount is kept off by `holder`, the application that owns the store: "process 123
// (name) has the store mounted: ...".
std::string application_words(const Process& holder);

// Whether `process` runs sramctl, which is an owner only for the moment between the end of its
// device work and its end.
bool is_service_tool(const Process& process);

enum class Marked {
    yes,     // this process is an owner of the XRAM, by a mark that exists
    held,    // another process holds what keeps the mark off; try again later
    failed,  // the mark cannot be made here; the error says why
};

// Marks this process as an owner of `xram` for the rest of its life, unless it is already. Does
// not wait. *held_before, when given, says whether this process held the mark already, without
// a break, from an earlier call.
Marked mark_owner(Xram xram, std::string* error, bool* held_before = nullptr) noexcept;

// Makes this process the application of `xram` for the rest of its life, unless it is already,
// or it is a service tool (it holds the service lock of `xram`), which is never one. Does not
// wait: held, with the error naming that process, while another live process is the application
// (the parent of a forked child is the child's own application, not another); held too for a
// moment while another process looks for one.
Marked mark_application(Xram xram, std::string* error) noexcept;

// The three parts of a fork of an owner, for pthread_atfork: before it, in the parent after it,
// which waits (up to 1 s) until the child has marked itself, and in the child, which makes the
// child an owner too. remark_after_fork is false when the child's mark could not be made or the
// parent did not wait for it; the child's store is then not to be used until it mounts again.
void prepare_fork() noexcept;
void parent_after_fork() noexcept;
bool remark_after_fork() noexcept;

enum class Seen {
    none,     // nobody
    found,    // the process named
    unknown,  // it cannot be told here; the error says why
};

// What of the marks keeps a mount of `xram` off in this process now, in words: the marks file
// or name that cannot be used, the lock that keeps the owner mark off, or the process that holds
// the service lock. Empty when nothing does. Makes no mark.
std::string what_keeps_the_store(Xram xram) noexcept;

// Whether another process holds the service lock of `xram`.
Seen service_elsewhere(Xram xram, Process* holder, std::string* error) noexcept;

enum class Taken {
    yes,     // the service lock is this process's now
    busy,    // another process holds it
    failed,  // it cannot be taken here; the error says why
};

// Takes the service lock of `xram` if no other process holds it. Does not wait.
Taken try_take_service(Xram xram, std::string* error);
// Gives the service lock back; nothing when this process does not hold it.
void release_service() noexcept;
// An owner of `xram` other than this process.
Seen other_owner(Xram xram, Process* owner, std::string* error);

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform

#endif
