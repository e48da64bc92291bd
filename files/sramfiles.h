// sramfiles: the store's sixteen files as whole files, with commits that say what happened.
//
// Built on the exported SramApp_ functions and exclusive_sram_access alone, and on the rules
// that docs/api.md states for them (docs/files.md lists those it relies on), so it runs over
// any library with that export table whose functions keep those rules. The store is one per
// process, and so is this library's view of it: every function here works on that one store.
//
// Mounting. This library mounts the store itself (mount() or format()) and keeps the store id
// and the slot limit it was mounted with: from them and from its own count of the sector writes
// since the last commit it knows how many sectors a write may still take, and rollback() mounts
// again with them. The exported functions tell neither the store id nor the slot limit, so a
// store mounted through SramApp_Init alone is not mounted for this library: until mount() or
// format() succeeds, every call refuses with Error::NotMounted, fileSize() answers -1, and
// usedSectors() and freeSectors() 0. Code that calls SramApp_Init, SramApp_UpdateSect,
// SramApp_Truncate or SramApp_Sync behind this library's back leaves that count wrong; the
// store still keeps every committed file safe, but a write that this library let through may
// then fail for room.
//
// Changes and commits. Writes change only the store's working state; commit() makes every change
// since the last commit durable at once, and rollback() drops them. Once a change has failed
// half way (a device write, the store full, a FileWriter given up after its first sector over a
// file that had contents), the changes since the last commit can no longer be committed:
// further changes are refused with Error::EarlierFailure, and the next commit() rolls back and
// reports that first failure. A write refused for room before any device write
// (Error::NoRoom) changes nothing and is no such failure.
//
// Threads. Every function holds exclusive_sram_access for its whole run, so the sectors of one
// whole-file write or read never interleave with another thread's device calls. A Transaction
// holds it from construction until its commit() or rollback().
//
// Cost. writeFile() of n sectors makes n device writes and nothing else; readFile() one device
// read per sector, the last cut to the file's size; commit() the store's two writes, and after
// a commit that failed only reads; none of them allocates beyond the QByteArray the caller
// passes. Nothing throws.
#ifndef FILES_SRAMFILES_H
#define FILES_SRAMFILES_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "files/sramfiles_export.h"
#include "sramapp/sramapp.h"

namespace sramfiles {

constexpr int fileCount = 16;
constexpr int sectorSize = 1024;

enum class Operation : quint8 { None, Mount, Format, Read, Write, Remove, Commit, Rollback };

// What went wrong, where. A default-constructed Error is no error.
class SRAMFILES_EXPORT Error {
public:
    enum Reason : quint8 {
        None,            // no error
        Store,           // the store answered code()
        NoRoom,          // refused before any device write: sectorsNeeded() > sectorsFree()
        NotMounted,      // no mount() or format() of this library has succeeded since the
                         // last failed one (SramApp_Init alone does not count)
        NoSuchFile,      // the file is not 0 to 15
        BadArgument,     // a null pointer or a negative size
        EarlierFailure,  // refused: a failure since the last commit (see pendingFailure())
        OutcomeUnknown,  // refused: the last commit's outcome is unknown; rollback() mounts again
        FileBusy,        // a FileWriter has begun writing the file and not finished
        Cancelled,       // a FileWriter was given up; as a commit's rollback, one that had
                         // changed a file with contents (file_devices.h)
        FileChanged,     // the file changed while a FileReader had it open
        Ended,           // the transaction has ended or is another thread's, or the device is
                         // not open
        NoMemory,        // the QByteArray for a file's contents could not be allocated
        BadOpenMode,     // a FileReader or FileWriter was opened with a mode it does not take
                         // (openMode())
    };

    Error() = default;
    Error(Reason reason, quint32 code, Operation operation, int file = -1, qint64 offset = -1)
        : offset_(offset)
        , code_(code)
        , file_(file)
        , reason_(reason)
        , operation_(operation)
    {
    }
    // A write refused for room: SRAMAPP_E_FULL, with the sectors it needs and those left.
    static Error noRoom(Operation operation, int file, int needed, int free)
    {
        Error error(NoRoom, SRAMAPP_E_FULL, operation, file);
        error.sectorsNeeded_ = needed;
        error.sectorsFree_ = free;
        return error;
    }
    // A device's open() refused for its mode, the QIODevice::OpenMode given.
    static Error badOpenMode(Operation operation, int file, int mode)
    {
        Error error(BadOpenMode, SRAMAPP_E_ARGUMENT, operation, file);
        error.openMode_ = static_cast<quint16>(mode);
        return error;
    }

    bool isError() const { return reason_ != None; }
    Reason reason() const { return reason_; }
    // A SramAppResult: the store's own answer for Reason Store; for the others the answer that
    // fits (SRAMAPP_E_FULL for NoRoom, SRAMAPP_E_DEVICE for OutcomeUnknown, the first failure's
    // code for EarlierFailure, SRAMAPP_E_ARGUMENT for the rest); SRAMAPP_OK for no error.
    quint32 code() const { return code_; }
    Operation operation() const { return operation_; }
    // The file, or -1 when none applies.
    int file() const { return file_; }
    // The byte offset in the file at which it failed, or -1 when none applies.
    qint64 offset() const { return offset_; }
    // For NoRoom: the sectors the write needs and the sectors it may still take.
    int sectorsNeeded() const { return sectorsNeeded_; }
    int sectorsFree() const { return sectorsFree_; }
    // For BadOpenMode: the QIODevice::OpenMode that open() was given.
    int openMode() const { return openMode_; }
    // In words, for people: "writing file 3 at offset 2048: a device call failed (result 1)".
    QString message() const;

private:
    qint64 offset_ = -1;
    quint32 code_ = SRAMAPP_OK;
    int file_ = -1;
    int sectorsNeeded_ = 0;
    int sectorsFree_ = 0;
    Reason reason_ = None;
    Operation operation_ = Operation::None;
    quint16 openMode_ = 0;
};

// What a commit did.
class SRAMFILES_EXPORT CommitResult {
public:
    enum Outcome : quint8 {
        // Every change since the last commit is durable.
        Committed,
        // Nothing was written: a failure since the last commit (error(), kept from the write
        // that failed) made the commit drop every change since the last one.
        RolledBack,
        // Not committed; error() says why. After a device failure (code 1) the device holds
        // the previous commit, as a mount after it found; after a refusal (NotMounted,
        // FileBusy, OutcomeUnknown) nothing changed.
        Failed,
        // The store's commit failed, and the device could not be read after it: it holds
        // either the previous commit or this one, each whole. Changes and commits are refused
        // until rollback() or mount() mounts again.
        Unknown,
    };

    CommitResult() = default;
    CommitResult(Outcome outcome, const Error& error)
        : error_(error)
        , outcome_(outcome)
    {
    }

    Outcome outcome() const { return outcome_; }
    bool isCommitted() const { return outcome_ == Committed; }
    const Error& error() const { return error_; }
    QString message() const;

private:
    Error error_;
    Outcome outcome_ = Committed;
};

// Mounts the store that XRAM holds (two device reads), or formats an empty one (four writes),
// with the store id and slot limit (0 to 500) that the store's SramApp_Init takes. Either drops
// every change not yet committed.
SRAMFILES_EXPORT Error mount(quint32 storeId, quint32 slotLimit = 500);
SRAMFILES_EXPORT Error format(quint32 storeId, quint32 slotLimit = 500);

// Replaces *contents with the whole file, uncommitted changes included. Empty on failure.
SRAMFILES_EXPORT Error readFile(int file, QByteArray* contents);
// Makes `size` bytes at `data` the file's contents at the next commit. Refused with NoRoom,
// before any device write, when the new contents need more sectors than sectorsFree().
SRAMFILES_EXPORT Error writeFile(int file, const char* data, qint64 size);
SRAMFILES_EXPORT Error writeFile(int file, const QByteArray& contents);
// Makes the file empty at the next commit. No device access.
SRAMFILES_EXPORT Error removeFile(int file);

// The file's size in bytes, uncommitted changes included; -1 for a file outside 0 to 15, and
// for every file while the store is not mounted (where readFile() says NotMounted).
SRAMFILES_EXPORT qint64 fileSize(int file);
// Sectors that the files take, uncommitted changes included. 0 when not mounted.
SRAMFILES_EXPORT int usedSectors();
// Sectors that writes may still take before the next commit: copy-on-write keeps the sectors a
// write replaces, or a removal or a shrink gives up, until the commit. 0 when not mounted.
SRAMFILES_EXPORT int freeSectors();
// The failure that the next commit() will report as RolledBack; no error when there is none.
SRAMFILES_EXPORT Error pendingFailure();

// Commits every change since the last commit; see CommitResult for what it reports. When the
// store's commit fails, the outcome is told without a device write: the files this commit
// changed are read, the store is mounted again, and they are read once more; afterwards the
// store has every sector it had, so the same changes fit again.
SRAMFILES_EXPORT CommitResult commit();
// Drops every change since the last commit by mounting the store again (two device reads).
SRAMFILES_EXPORT Error rollback();

// Changes to several files, committed together. Holds exclusive_sram_access from construction
// until commit() or rollback() ends it, so no other thread's operation on the store, its
// commits included, comes between them. It covers every change since the last commit, those
// made before it began included. Destroyed while active (without commit() or rollback()), it
// rolls back and ends the hold.
//
// It belongs to the thread that made it, which holds the lock for it. Used or destroyed on
// another thread while active, it stops a debug build (qFatal); a build with NDEBUG refuses
// with Error::Ended and a warning, and leaves the changes and the hold as they are: only the
// thread that made it can end that hold. Once it has ended, it holds nothing, and may be
// destroyed on any thread.
class SRAMFILES_EXPORT Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Error write(int file, const char* data, qint64 size);
    Error write(int file, const QByteArray& contents);
    Error remove(int file);
    // Ends the transaction and its hold, unless the commit was refused with Error::FileBusy (a
    // FileWriter is half way), which changes nothing. Writes after the end are refused with
    // Error::Ended.
    CommitResult commit();
    // Drops every change since the last commit (sramfiles::rollback()) and ends the transaction
    // and its hold.
    Error rollback();
    bool isActive() const { return active_; }

private:
    bool active_ = true;
};

}  // namespace sramfiles

#endif
