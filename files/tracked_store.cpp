#include "files/store_view.h"

#include <climits>

#include "platform/io/device_lock.h"

namespace sramfiles {
namespace internal {
StoreView view;

void keepFailure(const Error& error, bool storeFailed)
{
    if (view.failure.isError())
        return;
    view.failure = error;
    view.storeFailed = storeFailed;
}

quint64 fileVersion(int file)
{
    return (quint64{view.epoch} << 32) | view.generation[file];
}

void settle()
{
    view.usedSlots = 0;
    for (int i = 0; i < fileCount; ++i)
        view.usedSlots += sectorCount(SramApp_Size(static_cast<quint32>(i)));
    view.nextFreeSlot = view.usedSlots;
    view.failure = Error();
    view.storeFailed = false;
    view.writing = 0;
    view.changed = 0;
    ++view.epoch;
}

Error refuseChange(Operation operation, int file)
{
    if (file < 0 || file >= fileCount)
        return Error(Error::NoSuchFile, SRAMAPP_E_ARGUMENT, operation, file);
    if (view.outcomeUnknown)
        return Error(Error::OutcomeUnknown, SRAMAPP_E_DEVICE, operation, file);
    if (!view.mounted)
        return Error(Error::NotMounted, SRAMAPP_E_ARGUMENT, operation, file);
    if (view.failure.isError())
        return Error(Error::EarlierFailure, view.failure.code(), operation, file);
    if ((view.writing & bit(file)) != 0)
        return Error(Error::FileBusy, SRAMAPP_E_ARGUMENT, operation, file);
    return Error();
}

Error roomFor(qint64 sectors, Operation operation, int file)
{
    const quint32 free =
        view.slotLimit > view.nextFreeSlot ? view.slotLimit - view.nextFreeSlot : 0;
    if (sectors <= free)
        return Error();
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
    view.usedSlots -= sectorCount(oldSize) - sectorCount(newSize);
    ++view.generation[file];
    view.changed |= bit(file);
    return Error();
}

Error writeWhole(int file, const char* data, qint64 size, Operation operation)
{
    Platform::IO::DeviceLock lock;
    if (const Error refused = refuseChange(operation, file); refused.isError())
        return refused;
    if (size < 0 || (size > 0 && data == nullptr))
        return Error(Error::BadArgument, SRAMAPP_E_ARGUMENT, operation, file);
    // Every sector of the new contents takes a free slot, whether it replaces an old sector or
    // appends one: the old ones stay until the commit.
    const qint64 sectors = size / sectorSize + (size % sectorSize != 0 ? 1 : 0);
    if (const Error refused = roomFor(sectors, operation, file); refused.isError())
        return refused;
    // At most 500 sectors from here on.
    const auto needed = static_cast<quint32>(sectors);

    const auto length = static_cast<quint32>(size);
    const quint32 oldSize = SramApp_Size(static_cast<quint32>(file));
    quint32 present = sectorCount(oldSize);
    if (needed < present) {
        if (const Error error = shorten(file, oldSize, length, operation); error.isError())
            return error;
        present = needed;
    }
    for (quint32 k = 0; k < needed; ++k) {
        const quint32 offset = k * sectorSize;
        const quint32 part = qMin<quint32>(sectorSize, length - offset);
        const Error error = writeSector(file, data + offset, part, offset, k >= present, operation);
        if (error.isError()) {
            // The file is half written: only dropping every change brings it back.
            if (k > 0 || needed < sectorCount(oldSize))
                keepFailure(error, false);
            return error;
        }
    }
    return Error();
}

}  // namespace internal
}  // namespace sramfiles
