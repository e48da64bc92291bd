// What this library knows of the store's state, as far as the exported functions show it, and
// the steps that every change of a file is made of. Internal: not installed, nothing exported.
//
// Everything here is read and changed only with exclusive_sram_access held.
#ifndef FILES_TRACKED_STORE_H
#define FILES_TRACKED_STORE_H

#include <QtGlobal>

#include "files/sramfiles.h"
#include "sramapp/directory.h"
#include "sramapp/stored_store.h"

namespace sramfiles {
namespace internal {

// Sectors, slots and their rounding are the store's (sramapp/directory.h).
static_assert(sectorSize == sramapp::sector_size && fileCount == sramapp::file_count);
using sramapp::sector_count;
using sramapp::slot_count;

// File f's bit in TrackedStore::writing.
constexpr quint32 bit(int file)
{
    return quint32{1} << file;
}

struct TrackedStore {
    // The store id and slot limit of the last mount() or format(), and whether there was one.
    bool known = false;
    quint32 storeId = 0;
    quint32 slotLimit = 0;
    // The last mount() or format() succeeded.
    bool mounted = false;
    // The sum of the files' sector counts, as the store keeps it.
    quint32 usedSlots = 0;
    // The slot that the store's next sector write takes: usedSlots after a mount, a commit or a
    // rollback, one more for every sector write since.
    quint32 nextFreeSlot = 0;
    // The first failure since the last commit, which the next commit reports as its rollback.
    Error failure;
    // The failure is the store's own (a sector write answered 1 or 6): the store has marked its
    // changes as lost, and its commit drops them without a device call. Otherwise the store does
    // not know, and only a mount drops them.
    bool storeFailed = false;
    // A commit's outcome is unknown: the device could not be read after it failed. Changes and
    // commits are refused until mount() or rollback().
    bool outcomeUnknown = false;
    // Bit f: file f changed through this library since the last commit, mount or rollback. A
    // failed commit reads these files to tell which commit the device holds.
    quint32 changed = 0;
    // Counts the events that may change any file's contents: mounts and rollbacks.
    quint32 epoch = 0;
    // Counts each file's changes through this library.
    quint32 generation[fileCount] = {};
    // Bit f: a FileWriter of file f has begun changing it and has not finished.
    quint32 writing = 0;
};

extern TrackedStore tracked;

// The figures of the files as the store's working sizes give them (SramApp_Size), uncommitted
// changes included, counted as for a stored directory (sramapp/stored_store.h).
sramapp::FileFigures workingFigures();

// The slots that copy-on-write writes may still take before the next commit: the slot limit
// less the next free slot, 0 past it; freeSectors() and the room a write needs. Not the unused
// sectors of the working sizes: a sector that a write replaced, or a removal or a shrink gave
// up, stays the committed copy's until the commit, and the slot limit may leave slots unused.
inline quint32 slotsLeftBeforeCommit()
{
    return tracked.slotLimit > tracked.nextFreeSlot ? tracked.slotLimit - tracked.nextFreeSlot : 0;
}

// A file's version: changes when its contents may have changed.
quint64 fileVersion(int file);
// The store's working state now equals its committed state (after a mount, or a commit that
// did not commit): counts the slots again and forgets failures, writers and changes.
void startFromCommittedState();
// Refuses a change of `file` that the store's state does not allow.
Error refuseChange(Operation operation, int file);
// Refuses, with the sectors needed and free, a change that needs more sectors than are free.
Error refuseWithoutRoom(qint64 sectors, Operation operation, int file);
// Keeps the first failure since the last commit; later ones add nothing the commit could use.
void keepFailure(const Error& error, bool storeFailed);
// The error of a sector write that the store refused with `result`, kept when it marks the
// store's changes as lost.
Error sectorWriteFailed(int file, quint32 result, quint32 offset, Operation operation);

// One sector write of the store; a failure is kept as the one the next commit reports.
inline Error writeSector(int file, const char* data, quint32 length, quint32 offset, bool appends,
                         Operation operation)
{
    const quint32 result = SramApp_UpdateSect(
        static_cast<quint32>(file), reinterpret_cast<const unsigned char*>(data), length, offset);
    if (result != SRAMAPP_OK)
        return sectorWriteFailed(file, result, offset, operation);
    ++tracked.nextFreeSlot;
    if (appends)
        ++tracked.usedSlots;
    ++tracked.generation[file];
    tracked.changed |= bit(file);
    return Error();
}
// Shortens the file to new_size, which needs fewer sectors than old_size. No device access.
Error shorten(int file, quint32 oldSize, quint32 newSize, Operation operation);
// The whole-file write: room first, then a truncation when the new contents need fewer sectors,
// then every sector in order. Takes exclusive_sram_access for its whole run.
Error writeWhole(int file, const char* data, qint64 size, Operation operation);

}  // namespace internal
}  // namespace sramfiles

#endif
