/*
 * Checks and carries out changes to the store's files, and keeps count in the one shared `tracked`
 * of the slots they use up. writeWhole takes the device lock, passes the refusals for state and
 * for room, shortens the file when it needs fewer sectors, then writes sector by sector; each step
 * that succeeds updates the counts. A kept failure makes refuseChange turn down further changes;
 * startFromCommittedState clears it and counts the slots again.
 */
#include "files/tracked_store.h"

#include <climits>

#include "platform/io/device_lock.h"

namespace sramfiles {
namespace internal {
TrackedStore tracked;

void keepFailure(const Error& error, bool storeFailed)
{
    if (tracked.failure.isError())
        return;
    tracked.failure = error;
    tracked.storeFailed = storeFailed;
}

quint64 fileVersion(int file)
{
    // Epoch 2 and generation 5 give 0x200000005, so one step of the epoch changes every file's
    // version at once.
    return (quint64{tracked.epoch} << 32) | tracked.generation[file];
}

sramapp::FileFigures workingFigures()
{
    std::uint32_t sizes[fileCount];
    for (int i = 0; i < fileCount; ++i)
        sizes[i] = SramApp_Size(static_cast<quint32>(i));
    return sramapp::file_figures(sizes);
}

void startFromCommittedState()
{
    tracked.usedSlots = workingFigures().used_sectors;
    tracked.nextFreeSlot = tracked.usedSlots;
    tracked.failure = Error();
    tracked.storeFailed = false;
    tracked.writing = 0;
    tracked.changed = 0;
    ++tracked.epoch;
}

Error refuseChange(Operation operation, int file)
{
    // The range comes first because bit(file) below shifts by it.
    if (file < 0 || file >= fileCount)
        return Error(Error::NoSuchFile, SRAMAPP_E_ARGUMENT, operation, file);
    if (tracked.outcomeUnknown)
        return Error(Error::OutcomeUnknown, SRAMAPP_E_DEVICE, operation, file);
    if (!tracked.mounted)
        return Error(Error::NotMounted, SRAMAPP_E_ARGUMENT, operation, file);
    if (tracked.failure.isError())
        return Error(Error::EarlierFailure, tracked.failure.code(), operation, file);
    if ((tracked.writing & bit(file)) != 0)
        return Error(Error::FileBusy, SRAMAPP_E_ARGUMENT, operation, file);
    return Error();
}

Error refuseWithoutRoom(qint64 sectors, Operation operation, int file)
{
    const quint32 free = slotsLeftBeforeCommit();
    if (sectors <= free)
        return Error();
    // A qint64 size can need more sectors than an int holds, so the number reported stops at
    // INT_MAX.
    return Error::noRoom(operation, file, static_cast<int>(qMin<qint64>(sectors, INT_MAX)),
                         static_cast<int>(free));
}

Error sectorWriteFailed(int file, quint32 result, quint32 offset, Operation operation)
{
    const Error error(Error::Store, result, operation, file, offset);
    // Both mark the store's changes as lost; any other answer changed nothing.
    if (result == SRAMAPP_E_DEVICE || result == SRAMAPP_E_FULL)
        keepFailure(error, true);
    return error;
}

Error shorten(int file, quint32 oldSize, quint32 newSize, Operation operation)
{
    const quint32 result = SramApp_Truncate(static_cast<quint32>(file), newSize);
    if (result != SRAMAPP_OK)
        return Error(Error::Store, result, operation, file);
    // From 5000 to 2000 bytes, 5 sectors become 2 and usedSlots falls by 3; nextFreeSlot stays, as
    // the sectors given up are not free before the commit.
    tracked.usedSlots -= sector_count(oldSize) - sector_count(newSize);
    ++tracked.generation[file];
    tracked.changed |= bit(file);
    return Error();
}

Error writeWhole(int file, const char* data, qint64 size, Operation operation)
{
    // Held before the checks, so that no other thread can take the room they find before the
    // writes do.
    Platform::IO::DeviceLock lock;
    if (const Error refused = refuseChange(operation, file); refused.isError())
        return refused;
    if (size < 0 || (size > 0 && data == nullptr))
        return Error(Error::BadArgument, SRAMAPP_E_ARGUMENT, operation, file);
    // Every sector of the new contents takes a free slot, whether it replaces an old sector or
    // appends one: the old ones stay until the commit.
    // Whole sectors of any qint64, and the store's rounding for the part of a sector left over.
    const qint64 sectors =
        size / sectorSize + sector_count(static_cast<quint32>(size % sectorSize));
    // 2500 bytes make 2 whole sectors with 452 bytes over, so 3.
    if (const Error refused = refuseWithoutRoom(sectors, operation, file); refused.isError())
        return refused;
    // At most 500 sectors from here on.
    const auto needed = static_cast<quint32>(sectors);

    const auto length = static_cast<quint32>(size);
    const quint32 oldSize = SramApp_Size(static_cast<quint32>(file));
    quint32 present = sector_count(oldSize);
    if (needed < present) {
        if (const Error error = shorten(file, oldSize, length, operation); error.isError())
            return error;
        // Every write below is now a replacement, so writeSector leaves usedSlots as shorten set
        // it.
        present = needed;
    }
    for (quint32 k = 0; k < needed; ++k) {
        const quint32 offset = k * sectorSize;
        const quint32 part = qMin<quint32>(sectorSize, length - offset);
        const Error error = writeSector(file, data + offset, part, offset, k >= present, operation);
        // The old count is taken from oldSize again because present may have been lowered above. A
        // failure that writeSector has already kept stays, with its storeFailed flag, since
        // keepFailure ignores later ones.
        if (error.isError()) {
            // The file is half written: only dropping every change brings it back.
            if (k > 0 || needed < sector_count(oldSize))
                keepFailure(error, false);
            return error;
        }
    }
    return Error();
}

}  // namespace internal
}  // namespace sramfiles
