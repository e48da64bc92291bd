#include "files/file_devices.h"

#include <cstring>

#include "files/tracked_store.h"
#include "platform/io/device_lock.h"

namespace sramfiles {

using internal::bit;
using internal::tracked;
using Platform::IO::DeviceLock;

FileReader::FileReader(int file, QObject* parent)
    : QIODevice(parent)
    , file_(file)
{
}

FileReader::~FileReader() = default;

bool FileReader::fail(const Error& error)
{
    error_ = error;
    setErrorString(error.message());
    return false;
}

bool FileReader::open(OpenMode mode)
{
    const OpenMode allowed = ReadOnly | Text | Unbuffered;
    if (isOpen())
        return fail(Error(Error::BadArgument, SRAMAPP_E_ARGUMENT, Operation::Read, file_));
    if ((mode & ReadOnly) == 0 || (mode & ~allowed) != 0)
        return fail(Error::badOpenMode(Operation::Read, file_, static_cast<int>(mode)));
    DeviceLock lock;
    if (file_ < 0 || file_ >= fileCount)
        return fail(Error(Error::NoSuchFile, SRAMAPP_E_ARGUMENT, Operation::Read, file_));
    if (!tracked.mounted)
        return fail(Error(Error::NotMounted, SRAMAPP_E_ARGUMENT, Operation::Read, file_));
    size_ = SramApp_Size(static_cast<quint32>(file_));
    version_ = internal::fileVersion(file_);
    cachedSector_ = -1;
    error_ = Error();
    return QIODevice::open(mode | Unbuffered);
}

// Sectors that the request covers whole go straight into `data`; a sector read only in part
// goes through the one-sector buffer, which serves the following small reads too.
qint64 FileReader::readData(char* data, qint64 maxSize)
{
    DeviceLock lock;
    if (internal::fileVersion(file_) != version_) {
        fail(Error(Error::FileChanged, SRAMAPP_E_ARGUMENT, Operation::Read, file_, pos()));
        return -1;
    }
    const qint64 start = pos();
    // Limits the request to the size seen at open; at the end of the file this gives 0 and the
    // loop does not run.
    const qint64 wanted = qMin(maxSize, size_ - start);
    const auto index = static_cast<quint32>(file_);
    qint64 done = 0;
    while (done < wanted) {
        const qint64 at = start + done;
        const auto sector = static_cast<int>(at / sectorSize);
        const qint64 sectorStart = qint64{sector} * sectorSize;
        // The last sector may be short: in a file of 2500 bytes, sector 2 holds 2500 - 2048 = 452.
        const auto inFile = static_cast<quint32>(qMin<qint64>(sectorSize, size_ - sectorStart));
        const qint64 part = qMin(wanted - done, sectorStart + inFile - at);
        // Reading 3000 bytes from position 100 of a 5000-byte file takes 924 bytes of sector 0
        // through the buffer, sectors 1 and 2 straight into `data`, and the last 28 bytes from
        // sector 3 through the buffer.
        const bool whole = at == sectorStart && part == inFile;
        if (!whole && sector != cachedSector_) {
            // The buffer is marked empty before it is overwritten, so a failed read cannot leave
            // it passing for the old sector.
            cachedSector_ = -1;
            const quint32 result = SramApp_Read(index, reinterpret_cast<unsigned char*>(sector_),
                                                inFile, static_cast<quint32>(sectorStart));
            if (result != SRAMAPP_OK) {
                fail(Error(Error::Store, result, Operation::Read, file_, sectorStart));
                // Bytes already copied are still delivered; -1 is returned only when there are
                // none. The reason is in error_ either way.
                return done > 0 ? done : -1;
            }
            cachedSector_ = sector;
        }
        if (whole && sector != cachedSector_) {
            const quint32 result =
                SramApp_Read(index, reinterpret_cast<unsigned char*>(data + done), inFile,
                             static_cast<quint32>(sectorStart));
            if (result != SRAMAPP_OK) {
                fail(Error(Error::Store, result, Operation::Read, file_, sectorStart));
                return done > 0 ? done : -1;
            }
        } else {
            std::memcpy(data + done, sector_ + (at - sectorStart), static_cast<size_t>(part));
        }
        done += part;
    }
    return done;
}

qint64 FileReader::writeData(const char*, qint64)
{
    return -1;
}

FileWriter::FileWriter(int file, QObject* parent)
    : QIODevice(parent)
    , file_(file)
{
}

FileWriter::~FileWriter()
{
    // The base class destructor can no longer reach this class's close(), so an unfinished writer
    // has to give up its claim here.
    if (state_ == Writing)
        cancelWriting();
}

bool FileWriter::fail(const Error& error)
{
    // Only a writer in progress becomes Failed; a refused open leaves the state as it was.
    if (state_ == Writing)
        state_ = Failed;
    error_ = error;
    setErrorString(error.message());
    return false;
}

bool FileWriter::stillCurrent() const
{
    // The bit alone is not enough: after a change of epoch another writer may have set it for the
    // same file.
    return holdsFile_ && tracked.epoch == epoch_ && (tracked.writing & bit(file_)) != 0;
}

// The file is half written. A file that was empty before is emptied again, which drops this
// writer's changes alone. Old contents come back only when every change since the last commit
// is dropped, so the next commit does that and reports `why`. After a failure already kept
// (the store's own included) the next commit drops everything anyway.
void FileWriter::abandon(const Error& why)
{
    if (stillCurrent()) {
        tracked.writing &= ~bit(file_);
        if (!tracked.failure.isError() && !(startedEmpty_ && emptyAgain()))
            internal::keepFailure(why, false);
    }
    holdsFile_ = false;
}

// Empties the file in the store's working state, without device access.
bool FileWriter::emptyAgain()
{
    const quint32 size = SramApp_Size(static_cast<quint32>(file_));
    return size == 0 || !internal::shorten(file_, size, 0, Operation::Write).isError();
}

bool FileWriter::open(OpenMode mode)
{
    if (isOpen())
        return fail(Error(Error::BadArgument, SRAMAPP_E_ARGUMENT, Operation::Write, file_));
    if ((mode & WriteOnly) == 0 || (mode & (ReadOnly | Append)) != 0)
        return fail(Error::badOpenMode(Operation::Write, file_, static_cast<int>(mode)));
    DeviceLock lock;
    if (const Error refused = internal::refuseChange(Operation::Write, file_); refused.isError())
        return fail(refused);
    state_ = Writing;
    flushed_ = 0;
    fill_ = 0;
    holdsFile_ = false;
    error_ = Error();
    return QIODevice::open(mode | Unbuffered);
}

// Whether the writer may change the store now; the first time, it takes the file. `sector`: a
// sector write follows, which needs a free slot.
bool FileWriter::ready(bool sector)
{
    if (!holdsFile_) {
        if (const Error refused = internal::refuseChange(Operation::Write, file_);
            refused.isError())
            return fail(refused);
        if (const Error refused =
                internal::refuseWithoutRoom(sector ? 1 : 0, Operation::Write, file_);
            refused.isError())
            return fail(refused);
        present_ = internal::sector_count(SramApp_Size(static_cast<quint32>(file_)));
        startedEmpty_ = present_ == 0;
        holdsFile_ = true;
        epoch_ = tracked.epoch;
        tracked.writing |= bit(file_);
        return true;
    }
    if (!stillCurrent()) {
        // A mount or rollback has dropped what this writer wrote.
        holdsFile_ = false;
        return fail(
            Error(Error::FileChanged, SRAMAPP_E_ARGUMENT, Operation::Write, file_, flushed_));
    }
    const Error refused =
        tracked.failure.isError()
            ? Error(Error::EarlierFailure, tracked.failure.code(), Operation::Write, file_,
                    flushed_)
            : internal::refuseWithoutRoom(sector ? 1 : 0, Operation::Write, file_);
    if (refused.isError()) {
        abandon(refused);
        return fail(refused);
    }
    return true;
}

// One sector to the device, over the file's sector of the same number or after its last one.
bool FileWriter::put(const char* data, int length)
{
    if (!ready(true))
        return false;
    const auto offset = static_cast<quint32>(flushed_);
    // With present_ at 3, offset 2048 is sector 2 and overwrites, while offset 3072 is sector 3
    // and appends.
    const bool appends = offset / sectorSize >= present_;
    const Error error = internal::writeSector(file_, data, static_cast<quint32>(length), offset,
                                              appends, Operation::Write);
    if (error.isError()) {
        abandon(error);
        return fail(error);
    }
    present_ += appends ? 1 : 0;
    flushed_ += length;
    return true;
}

// The end of a writer that has changed the store: old contents past the new end cut off, then
// the last part of a sector.
bool FileWriter::finish()
{
    if (!ready(fill_ > 0))
        return false;
    const auto end = static_cast<quint32>(flushed_ + fill_);
    // With 5 sectors present, 2048 bytes flushed and 100 in the buffer, the new end is 2148, which
    // needs 3 sectors, so the rest is cut off first. The 100 bytes then overwrite sector 2.
    if (internal::sector_count(end) < present_) {
        const quint32 size = SramApp_Size(static_cast<quint32>(file_));
        if (const Error error = internal::shorten(file_, size, end, Operation::Write);
            error.isError()) {
            abandon(error);
            return fail(error);
        }
        present_ = internal::sector_count(end);
    }
    if (fill_ > 0 && !put(sector_, fill_))
        return false;
    // The claim is released only after the last sector is written; the failing paths above release
    // it through abandon().
    tracked.writing &= ~bit(file_);
    holdsFile_ = false;
    return true;
}

qint64 FileWriter::writeData(const char* data, qint64 maxSize)
{
    if (state_ != Writing)
        return -1;
    DeviceLock lock;
    qint64 done = 0;
    while (done < maxSize) {
        // Whole sectors skip the buffer, but only when it is empty, or bytes would go out of
        // order. A write of 1500 sends 1024 directly and buffers 476; a following write of 600
        // fills the buffer with 548, sends it and keeps 52.
        if (fill_ == 0 && maxSize - done >= sectorSize) {
            if (!put(data + done, sectorSize))
                return -1;
            done += sectorSize;
            continue;
        }
        const auto part = static_cast<int>(qMin<qint64>(sectorSize - fill_, maxSize - done));
        std::memcpy(sector_ + fill_, data + done, static_cast<size_t>(part));
        fill_ += part;
        done += part;
        if (fill_ == sectorSize) {
            if (!put(sector_, sectorSize))
                return -1;
            fill_ = 0;
        }
    }
    return done;
}

qint64 FileWriter::readData(char*, qint64)
{
    return -1;
}

bool FileWriter::commit()
{
    // Closed: a writer that was given up or failed keeps its reason.
    if (!isOpen())
        return error_.isError()
                   ? false
                   : fail(Error(Error::Ended, SRAMAPP_E_ARGUMENT, Operation::Write, file_));
    // After a failure or a cancellation nothing more is written; the device is just closed and
    // error_ keeps the reason.
    bool done = state_ == Writing;
    if (done) {
        DeviceLock lock;
        // No claim while still Writing means no sector has gone out, so the buffer holds the
        // entire contents, possibly none.
        if (!holdsFile_) {
            const Error error = internal::writeWhole(file_, sector_, fill_, Operation::Write);
            done = error.isError() ? fail(error) : true;
        } else {
            done = finish();
        }
    }
    state_ = Closed;
    // The base version is called directly, as this class's close() is the path that cancels.
    QIODevice::close();
    return done;
}

void FileWriter::cancelWriting()
{
    // A writer that has already failed keeps its first error instead of having it replaced by
    // Cancelled.
    if (state_ != Writing)
        return;
    DeviceLock lock;
    const Error cancelled(Error::Cancelled, SRAMAPP_E_ARGUMENT, Operation::Write, file_, flushed_);
    if (holdsFile_)
        abandon(cancelled);
    fail(cancelled);
    // Set after fail(), which has just turned Writing into Failed.
    state_ = Cancelled;
}

void FileWriter::close()
{
    if (state_ == Writing)
        cancelWriting();
    state_ = Closed;
    QIODevice::close();
}

}  // namespace sramfiles
