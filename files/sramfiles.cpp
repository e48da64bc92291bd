#include "files/sramfiles.h"

#include <new>

#include <QCryptographicHash>
#include <QIODevice>
#include <QLibrary>
#include <QStringList>

#include "files/result_words.h"
#include "files/tracked_store.h"
#include "platform/io/device_lock.h"
#include "platform/io/quorapi.h"
#include "platform/io/sram.h"
#include "platform/io/store_owners.h"

namespace sramfiles {

using internal::tracked;
using Platform::IO::DeviceLock;

namespace {

QString storeMeaning(quint32 code)
{
    return QString::fromLatin1(library_words(code));
}

QString operationText(Operation operation, int file)
{
    switch (operation) {
    case Operation::Mount:
        return QStringLiteral("mounting the store");
    case Operation::Format:
        return QStringLiteral("formatting the store");
    case Operation::Read:
        return QStringLiteral("reading file %1").arg(file);
    case Operation::Write:
        return QStringLiteral("writing file %1").arg(file);
    case Operation::Remove:
        return QStringLiteral("removing file %1").arg(file);
    case Operation::Commit:
        return QStringLiteral("committing");
    case Operation::Rollback:
        return QStringLiteral("rolling back");
    case Operation::None:
        break;
    }
    return QStringLiteral("the store");
}

// What kept the last mount or format off the store when it failed with 1, in words; empty when
// it was the device itself, or nothing of the owner marks.
QString keptOff;

// Asks the owner marks what keeps a mount of the XRAM that the loaded QuorApi reaches. Loads
// nothing: when QuorApi is not loaded, the mount failed before any of that.
QString whatKeepsTheStore()
{
    namespace Quor = Platform::IO::Quor;
    QLibrary quorapi(QString::fromLatin1(Quor::library_name));
    if (!quorapi.isLoaded())
        return QString();
    const auto xram = Platform::IO::StoreOwners::Xram::reached_by(
        reinterpret_cast<const void*>(quorapi.resolve(Quor::xram_name_name)));
    return QString::fromStdString(Platform::IO::StoreOwners::what_keeps_the_store(xram));
}

// Mounts (format 0) or formats; either way the store's working state is its committed one.
Error initialize(int format, quint32 storeId, quint32 slotLimit, Operation operation)
{
    if (slotLimit > internal::slot_count)
        return Error(Error::BadArgument, SRAMAPP_E_ARGUMENT, operation);
    tracked.known = true;
    tracked.storeId = storeId;
    tracked.slotLimit = slotLimit;
    const quint32 result = SramApp_Init(format, storeId, slotLimit);
    tracked.mounted = result == SRAMAPP_OK;
    tracked.outcomeUnknown = false;
    internal::startFromCommittedState();
    try {
        keptOff = result == SRAMAPP_E_DEVICE ? whatKeepsTheStore() : QString();
    } catch (...) {
        keptOff.clear();  // for want of memory: the words go without it
    }
    return tracked.mounted ? Error() : Error(Error::Store, result, operation);
}

// What the store's working state shows of some files: their sizes and, once read, digests of
// their contents.
struct FilesSeen {
    quint32 size[fileCount] = {};
    QByteArray digest[fileCount];
};

void seeSizes(quint32 files, FilesSeen* seen)
{
    for (int f = 0; f < fileCount; ++f)
        if ((files & internal::bit(f)) != 0)
            seen->size[f] = SramApp_Size(static_cast<quint32>(f));
}

bool digestContents(quint32 files, FilesSeen* seen)
{
    unsigned char sector[sectorSize];
    for (int f = 0; f < fileCount; ++f) {
        if ((files & internal::bit(f)) == 0)
            continue;
        const auto index = static_cast<quint32>(f);
        const quint32 size = seen->size[f];
        QCryptographicHash digest(QCryptographicHash::Sha256);
        for (quint32 offset = 0; offset < size; offset += sectorSize) {
            const quint32 length = qMin<quint32>(sectorSize, size - offset);
            if (SramApp_Read(index, sector, length, offset) != SRAMAPP_OK)
                return false;
            digest.addData(reinterpret_cast<const char*>(sector), static_cast<int>(length));
        }
        seen->digest[f] = digest.result();
    }
    return true;
}

// Reads the files whole, one device read per sector, into SHA-256 digests. False when a read
// failed, or there was no memory for a digest.
bool seeContents(quint32 files, FilesSeen* seen)
{
    try {
        return digestContents(files, seen);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The outcome of a commit that the store answered with 1, told without a device write. The
// store has dropped the changes, so its working state is the last commit again, while the
// device holds the last commit or this one, each whole: the directory write may have failed,
// or the bank word write failed and may have landed all the same, which a store that does not
// read the bank word back cannot know. A mount (two reads) makes the store's state what the
// device holds; the files this commit changed then tell which commit that is: a size or a
// digest of the contents that differs from the last commit's is this commit's. When none
// differs, every file reads as the last commit, whichever directory the device names. Each of
// those files is read once before the mount and once after it, unless the sizes tell.
//
// Afterwards the store is mounted with every sector it had, so that the same changes fit
// again. Only when the device cannot be read, for the mount or for the files, is the outcome
// unknown.
Q_NEVER_INLINE CommitResult outcomeOfFailedCommit(const Error& error)
{
    const quint32 files = tracked.changed;
    FilesSeen before;
    seeSizes(files, &before);
    const bool contentsBefore = seeContents(files, &before);

    const quint32 mounted = SramApp_Init(0, tracked.storeId, tracked.slotLimit);
    tracked.mounted = mounted == SRAMAPP_OK;
    internal::startFromCommittedState();
    if (!tracked.mounted) {
        tracked.outcomeUnknown = true;
        return {CommitResult::Unknown, error};
    }
    FilesSeen after;
    seeSizes(files, &after);
    for (int f = 0; f < fileCount; ++f)
        if (after.size[f] != before.size[f])
            return {};
    if (!contentsBefore || !seeContents(files, &after)) {
        tracked.outcomeUnknown = true;
        return {CommitResult::Unknown, error};
    }
    for (int f = 0; f < fileCount; ++f)
        if (after.digest[f] != before.digest[f])
            return {};
    return {CommitResult::Failed, error};
}

// A QIODevice::OpenMode as its flags' names: "ReadWrite", "WriteOnly|Append", "NotOpen".
QString openModeText(int mode)
{
    static const struct {
        int flag;
        const char* name;
    } flags[] = {{QIODevice::ReadWrite, "ReadWrite"},      {QIODevice::ReadOnly, "ReadOnly"},
                 {QIODevice::WriteOnly, "WriteOnly"},      {QIODevice::Append, "Append"},
                 {QIODevice::Truncate, "Truncate"},        {QIODevice::Text, "Text"},
                 {QIODevice::Unbuffered, "Unbuffered"},    {QIODevice::NewOnly, "NewOnly"},
                 {QIODevice::ExistingOnly, "ExistingOnly"}};
    QStringList names;
    int left = mode;
    for (const auto& f : flags) {
        if ((left & f.flag) == f.flag) {
            names << QString::fromLatin1(f.name);
            left &= ~f.flag;
        }
    }
    if (left != 0)
        names << QStringLiteral("0x%1").arg(left, 0, 16);
    return names.isEmpty() ? QStringLiteral("NotOpen") : names.join(QLatin1Char('|'));
}

QString describe(const Error& error)
{
    if (!error.isError())
        return QStringLiteral("no error");
    QString text = operationText(error.operation(), error.file());
    if (error.offset() >= 0)
        text += QStringLiteral(" at offset %1").arg(error.offset());
    text += QStringLiteral(": ");
    switch (error.reason()) {
    case Error::None:
    case Error::Store:
        text += storeMeaning(error.code());
        // The words of the last mount or format, which is the one that failed so.
        if ((error.operation() == Operation::Mount || error.operation() == Operation::Format) &&
            error.code() == SRAMAPP_E_DEVICE) {
            const DeviceLock lock;
            if (!keptOff.isEmpty())
                text += QStringLiteral(": ") + keptOff;
        }
        break;
    case Error::NoRoom:
        text += QStringLiteral("not enough free sectors, %1 needed and %2 free (copy-on-write "
                               "keeps the sectors it replaces until the commit)")
                    .arg(error.sectorsNeeded())
                    .arg(error.sectorsFree());
        break;
    case Error::NotMounted:
        text += QStringLiteral("sramfiles has not mounted the store: call sramfiles::mount() or "
                               "sramfiles::format() (a mount through SramApp_Init alone does "
                               "not count)");
        break;
    case Error::NoSuchFile:
        text += QStringLiteral("no such file: the files are 0 to 15");
        break;
    case Error::BadArgument:
        text += QStringLiteral("an argument is out of range");
        break;
    case Error::EarlierFailure:
        text += QStringLiteral("a change since the last commit failed, so the next commit rolls "
                               "back; commit() reports it, rollback() drops the changes now");
        break;
    case Error::OutcomeUnknown:
        text += QStringLiteral("the outcome of the last commit is unknown; rollback() mounts the "
                               "store again and settles it");
        break;
    case Error::FileBusy:
        text += QStringLiteral("a FileWriter is writing the file and has not finished");
        break;
    case Error::Cancelled:
        text += QStringLiteral("the writing of the file was cancelled after it had changed the "
                               "file");
        break;
    case Error::FileChanged:
        text += QStringLiteral("the file changed while the device had it open");
        break;
    case Error::Ended:
        text += QStringLiteral("the transaction has ended or belongs to another thread, or the "
                               "device is not open");
        break;
    case Error::NoMemory:
        text += QStringLiteral("no memory for the contents");
        break;
    case Error::BadOpenMode:
        text += (error.operation() == Operation::Read
                     ? QStringLiteral("FileReader opens only for ReadOnly, with Text or "
                                      "Unbuffered if wanted; ")
                     : QStringLiteral("FileWriter opens only for WriteOnly, without ReadOnly or "
                                      "Append; ")) +
                openModeText(error.openMode()) + QStringLiteral(" was given");
        break;
    }
    return text + QStringLiteral(" (result %1)").arg(error.code());
}

QString describe(const CommitResult& result)
{
    const Error& error = result.error();
    switch (result.outcome()) {
    case CommitResult::Committed:
        return QStringLiteral("committed");
    case CommitResult::RolledBack:
        return QStringLiteral("rolled back, every change since the last commit dropped, after ") +
               describe(error);
    case CommitResult::Failed:
        return QStringLiteral("not committed: ") + describe(error);
    case CommitResult::Unknown:
        return QStringLiteral("outcome unknown, either the last commit or this one stands: ") +
               describe(error);
    }
    return QString();
}

}  // namespace

// Qt reports a failed allocation with std::bad_alloc; it does not leave this library.
QString Error::message() const
{
    try {
        return describe(*this);
    } catch (...) {
        return QString();
    }
}

QString CommitResult::message() const
{
    try {
        return describe(*this);
    } catch (...) {
        return QString();
    }
}

Error mount(quint32 storeId, quint32 slotLimit)
{
    DeviceLock lock;
    return initialize(0, storeId, slotLimit, Operation::Mount);
}

Error format(quint32 storeId, quint32 slotLimit)
{
    DeviceLock lock;
    return initialize(1, storeId, slotLimit, Operation::Format);
}

Error readFile(int file, QByteArray* contents)
{
    DeviceLock lock;
    if (contents == nullptr)
        return Error(Error::BadArgument, SRAMAPP_E_ARGUMENT, Operation::Read, file);
    if (file < 0 || file >= fileCount) {
        contents->clear();
        return Error(Error::NoSuchFile, SRAMAPP_E_ARGUMENT, Operation::Read, file);
    }
    if (!tracked.mounted) {
        contents->clear();
        return Error(Error::NotMounted, SRAMAPP_E_ARGUMENT, Operation::Read, file);
    }
    const auto index = static_cast<quint32>(file);
    const quint32 size = SramApp_Size(index);
    unsigned char* out = nullptr;
    try {
        contents->resize(static_cast<int>(size));
        out = reinterpret_cast<unsigned char*>(contents->data());
    } catch (const std::bad_alloc&) {
        contents->clear();
        return Error(Error::NoMemory, SRAMAPP_E_ARGUMENT, Operation::Read, file);
    }
    for (quint32 offset = 0; offset < size; offset += sectorSize) {
        const quint32 result =
            SramApp_Read(index, out + offset, qMin<quint32>(sectorSize, size - offset), offset);
        if (result != SRAMAPP_OK) {
            contents->clear();
            return Error(Error::Store, result, Operation::Read, file, offset);
        }
    }
    return Error();
}

Error writeFile(int file, const char* data, qint64 size)
{
    return internal::writeWhole(file, data, size, Operation::Write);
}

Error writeFile(int file, const QByteArray& contents)
{
    return writeFile(file, contents.constData(), contents.size());
}

Error removeFile(int file)
{
    DeviceLock lock;
    if (const Error refused = internal::refuseChange(Operation::Remove, file); refused.isError())
        return refused;
    const quint32 size = SramApp_Size(static_cast<quint32>(file));
    if (size == 0)
        return Error();
    return internal::shorten(file, size, 0, Operation::Remove);
}

qint64 fileSize(int file)
{
    if (file < 0 || file >= fileCount)
        return -1;
    DeviceLock lock;
    if (!tracked.mounted)
        return -1;
    return SramApp_Size(static_cast<quint32>(file));
}

int usedSectors()
{
    DeviceLock lock;
    if (!tracked.mounted)
        return 0;
    return static_cast<int>(internal::workingFigures().used_sectors);
}

int freeSectors()
{
    DeviceLock lock;
    if (!tracked.mounted)
        return 0;
    return static_cast<int>(internal::slotsLeftBeforeCommit());
}

Error pendingFailure()
{
    DeviceLock lock;
    return tracked.failure;
}

namespace {

// The commit's paths other than a plain commit, kept out of its way.
Q_NEVER_INLINE CommitResult refuseOrRollBack()
{
    if (tracked.outcomeUnknown)
        return {CommitResult::Failed,
                Error(Error::OutcomeUnknown, SRAMAPP_E_DEVICE, Operation::Commit)};
    if (!tracked.mounted)
        return {CommitResult::Failed,
                Error(Error::NotMounted, SRAMAPP_E_ARGUMENT, Operation::Commit)};
    if (tracked.writing != 0) {
        int busy = 0;
        while ((tracked.writing & internal::bit(busy)) == 0)
            ++busy;
        return {CommitResult::Failed,
                Error(Error::FileBusy, SRAMAPP_E_ARGUMENT, Operation::Commit, busy)};
    }
    const Error kept = tracked.failure;
    // The store drops its own lost changes in its commit, without a device call; changes that
    // only this library knows to be lost, or a commit that does not answer 0, go with a mount.
    if (tracked.storeFailed && SramApp_Sync() == SRAMAPP_OK)
        internal::startFromCommittedState();
    else
        initialize(0, tracked.storeId, tracked.slotLimit, Operation::Rollback);
    return {CommitResult::RolledBack, kept};
}

Q_NEVER_INLINE CommitResult commitFailed(quint32 result)
{
    const Error error(Error::Store, result, Operation::Commit);
    if (result == SRAMAPP_E_DEVICE)
        return outcomeOfFailedCommit(error);
    // Refused without a device write; the working state is the committed one all the same.
    internal::startFromCommittedState();
    return {CommitResult::Failed, error};
}

}  // namespace

CommitResult commit()
{
    DeviceLock lock;
    if (!tracked.mounted || tracked.outcomeUnknown || tracked.writing != 0 ||
        tracked.failure.isError())
        return refuseOrRollBack();
    const quint32 result = SramApp_Sync();
    if (result != SRAMAPP_OK)
        return commitFailed(result);
    tracked.nextFreeSlot = tracked.usedSlots;
    tracked.changed = 0;
    return {};
}

Error rollback()
{
    DeviceLock lock;
    if (!tracked.known)
        return Error(Error::NotMounted, SRAMAPP_E_ARGUMENT, Operation::Rollback);
    return initialize(0, tracked.storeId, tracked.slotLimit, Operation::Rollback);
}

namespace {

// Whether the calling thread holds exclusive_sram_access, asked while an active Transaction
// holds it: the mutex is recursive, so a try succeeds on the thread that holds it, and fails at
// once on any other.
bool holdsDeviceLock()
{
    if (!exclusive_sram_access.tryLock())
        return false;
    exclusive_sram_access.unlock();
    return true;
}

// A Transaction belongs to the thread that made it: it holds the lock on that thread, and no
// other thread may end the hold. Used on another thread, it stops a debug build; otherwise it
// says so and refuses.
Q_NEVER_INLINE void usedOnAnotherThread(const char* what)
{
#ifndef NDEBUG
    qFatal("sramfiles::Transaction: %s on a thread other than the one that made it", what);
#else
    qWarning("sramfiles::Transaction: %s on a thread other than the one that made it: refused, "
             "and the hold of the thread that made it kept",
             what);
#endif
}

// Why a Transaction cannot do `what` now: it has ended, or it is used on another thread than
// the one that made it; no error when it can.
Error unusable(bool active, Operation operation, const char* what, int file = -1)
{
    if (active && holdsDeviceLock())
        return Error();
    if (active)
        usedOnAnotherThread(what);
    return Error(Error::Ended, SRAMAPP_E_ARGUMENT, operation, file);
}

}  // namespace

// The hold spans calls, so it is the mutex's own lock and unlock rather than a scope guard;
// every operation inside takes the recursive mutex again. It ends with commit() or rollback(),
// on the thread that made the transaction.
Transaction::Transaction()
{
    exclusive_sram_access.lock();
}

Transaction::~Transaction()
{
    if (!active_)
        return;
    if (!holdsDeviceLock()) {
        // Rolling back would wait for the hold of the thread that made it, and the unlock
        // would end that thread's hold.
        usedOnAnotherThread("destroyed while active");
        return;
    }
    rollback();
}

Error Transaction::write(int file, const char* data, qint64 size)
{
    if (const Error refused = unusable(active_, Operation::Write, "write()", file);
        refused.isError())
        return refused;
    return writeFile(file, data, size);
}

Error Transaction::write(int file, const QByteArray& contents)
{
    return write(file, contents.constData(), contents.size());
}

Error Transaction::remove(int file)
{
    if (const Error refused = unusable(active_, Operation::Remove, "remove()", file);
        refused.isError())
        return refused;
    return removeFile(file);
}

CommitResult Transaction::commit()
{
    if (const Error refused = unusable(active_, Operation::Commit, "commit()"); refused.isError())
        return {CommitResult::Failed, refused};
    const CommitResult result = sramfiles::commit();
    // Refused while a FileWriter is half way, nothing changed: the transaction goes on.
    if (result.error().reason() != Error::FileBusy) {
        active_ = false;
        exclusive_sram_access.unlock();
    }
    return result;
}

Error Transaction::rollback()
{
    if (const Error refused = unusable(active_, Operation::Rollback, "rollback()");
        refused.isError())
        return refused;
    active_ = false;
    const Error error = sramfiles::rollback();
    exclusive_sram_access.unlock();
    return error;
}

}  // namespace sramfiles
