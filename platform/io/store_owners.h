// Which processes of this machine work on the store in XRAM.
//
// The store keeps its directory in the memory of the process that mounted it, so a second
// process that changes the store writes a map that knows nothing of the first one's sectors. Two
// marks, both operating-system objects that go with their process however it ends (a kill
// included), let the processes of one machine keep off each other:
//
//   owner     every process that mounts or formats the store through this library is an owner
//             from just before the first device call of its first SramApp_Init until it ends.
//             Any number of processes may be owners at once; nothing here refuses a mount.
//   service   a service tool (sramctl) takes the service lock for its whole command, and only
//             then looks for an owner, so that a process which starts meanwhile either is seen
//             as an owner or finds the service lock taken. While another process holds it, the
//             library's device calls wait as for a busy device and then fail.
//
// On Windows both are named mutexes in the global namespace, which every session sees, a
// service engineer's remote shell as well as the application's desktop:
//   Global\SramApp.XRAM.Owner.<pid>    made by each owner and kept open; never acquired
//   Global\SramApp.XRAM.Service        acquired by the service for its command
//   Global\SramApp.XRAM.Service.<pid>  made by the service while it holds the lock
// Every user may open them. An owner is found by asking, for every process of the machine,
// whether its owner mutex exists; the process list also gives its program name.
//
// Elsewhere they are POSIX record locks on the file sramapp-xram.lock in the folder for
// temporary files ($TMPDIR, else /tmp): a shared lock on byte 0 for each owner, an exclusive one
// on byte 1 for the service. The system names the holder of a record lock; /proc gives its
// program name. Every process that shares a store must see the same folder.
//
// What this cannot see: a process that reaches XRAM without this library, or one for which the
// marks could not be made (the folder not writable, the system out of objects). The owner's own
// mark is never reported to it, nor the service lock to the process that holds it.
//
// Library side: announce_owner and service_elsewhere, called with exclusive_sram_access held.
// Tool side: the rest, from one thread.
#ifndef PLATFORM_IO_STORE_OWNERS_H
#define PLATFORM_IO_STORE_OWNERS_H

#include <string>

namespace Platform {
namespace IO {
namespace StoreOwners {

struct Process {
    long id = 0;
    std::string name;  // the program's name, or empty where the system does not tell
};

// "process 123 (name)", or "process 123".
inline std::string describe(const Process& process)
{
    return "process " + std::to_string(process.id) +
           (process.name.empty() ? std::string() : " (" + process.name + ")");
}

// Marks this process as an owner for the rest of its life. Does nothing once done, or when the
// mark cannot be made.
void announce_owner() noexcept;

// True while another process holds the service lock, or keeps it where this process may not
// look.
bool service_elsewhere() noexcept;

enum class Taken {
    yes,     // the service lock is this process's now
    busy,    // another process holds it
    failed,  // it cannot be taken here; the error says why
};

// Takes the service lock if no other process holds it. Does not wait.
Taken try_take_service(std::string* error);
// Gives the service lock back; nothing when this process does not hold it.
void release_service() noexcept;
// The process that holds the service lock, if another process does and the system can tell.
bool service_holder(Process* holder);
// An owner other than this process. False when there is none.
bool other_owner(Process* owner);

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform

#endif
