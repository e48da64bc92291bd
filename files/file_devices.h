// Store files as QIODevices, so that QDataStream and QTextStream work on them.
//
// Both devices open unbuffered: QIODevice keeps no buffer of its own, and each holds one sector
// of 1024 bytes. Each read or write call holds exclusive_sram_access for its whole run.
#ifndef FILES_FILE_DEVICES_H
#define FILES_FILE_DEVICES_H

#include <QIODevice>

#include "files/sramfiles.h"

namespace sramfiles {

// Reads one store file, with seeking. size() is the file's size when it was opened. When the
// file changes through this library while the reader is open (a write, a removal, a rollback,
// a mount), the next read fails with Error::FileChanged rather than mix two versions.
class SRAMFILES_EXPORT FileReader : public QIODevice {
public:
    explicit FileReader(int file, QObject* parent = nullptr);
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // ReadOnly, with Text or Unbuffered if wanted (Error::BadOpenMode otherwise); fails when the
    // store is not mounted or there is no such file. The device opens with Unbuffered added.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    int file() const { return file_; }
    Error error() const { return error_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    bool fail(const Error& error);

    qint64 size_ = 0;
    quint64 version_ = 0;
    int file_;
    int cachedSector_ = -1;
    Error error_;
    char sector_[sectorSize] = {};
};

// Writes new contents for one store file in the manner of QSaveFile: open(WriteOnly), write,
// then commit(). Unlike QSaveFile's, this commit() only stages: it makes the new contents the
// file's in the store's working state, as writeFile() does, and nothing is durable until the
// store commits (sramfiles::commit() or a Transaction's commit()). Until then a rollback(), a
// mount() or a power cut drops the new contents with every other change since the last store
// commit. cancelWriting(), close() or destruction without commit() gives them up.
//
// Sectors go to the device as they fill, each copy-on-write over the file's sector of the same
// number (or after its last one), so the committed contents stay whole; commit() writes what is
// left under a sector and cuts off old contents past the new end. Until then the file reads as
// neither version. Contents that never fill a sector reach the store only at commit(), as one
// whole-file write, refused for room before any device write. Each sector needs a free sector
// of the store (freeSectors()); a writer that runs out of them fails with Error::NoRoom.
//
// What giving up does to the other changes since the last store commit:
// - before the writer's first sector went to the device: nothing; it changed nothing itself.
// - after it, over a file that was empty when the writer began: the writer empties the file
//   again, so that only its own changes go; the others stay and commit as usual.
// - after it, over a file that had contents: the store can bring old contents back only by
//   dropping every change since the last commit, so the next commit rolls back all of them,
//   other files' included, and reports Error::Cancelled (or the writer's failure); further
//   changes are refused with Error::EarlierFailure until then. Commit other files' changes
//   before such a writer begins to keep them out of its way.
// This holds for a writer cancelled, closed or destroyed without commit(), and for one that
// failed (refused for room half way included), except where the store itself failed a write
// (result 1 or 6): then the store drops every change since the last commit whatever the file
// held. While a writer is between its first sector and commit(), sramfiles::commit() is refused
// with Error::FileBusy, so a half-written file is never committed.
class SRAMFILES_EXPORT FileWriter : public QIODevice {
public:
    explicit FileWriter(int file, QObject* parent = nullptr);
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // WriteOnly, without ReadOnly or Append (Error::BadOpenMode otherwise); fails when the store
    // refuses changes (not mounted, an earlier failure, an unknown outcome) or there is no such
    // file. The device opens with Unbuffered added.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    // Stages the new contents: writes what is left and closes the device, so that the file has
    // them at the next store commit, which alone makes them durable. False when the writing
    // failed or was cancelled, with the reason in error(), which a later commit() keeps; on a
    // device that is not open and has no such reason, false with Error::Ended.
    bool commit();
    // Gives the new contents up: writes fail from now on and commit() returns false.
    void cancelWriting();
    // Closing without commit() cancels the writing.
    void close() override;
    int file() const { return file_; }
    Error error() const { return error_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    enum State : quint8 { Closed, Writing, Failed, Cancelled };

    bool ready(bool sector);
    bool put(const char* data, int length);
    bool finish();
    bool fail(const Error& error);
    void abandon(const Error& why);
    bool emptyAgain();
    bool stillCurrent() const;

    // Bytes that have gone to the device, in whole sectors until commit().
    qint64 flushed_ = 0;
    quint32 epoch_ = 0;
    int file_;
    int fill_ = 0;
    // The file's sectors in the store's working state, once the writer has taken it.
    quint32 present_ = 0;
    State state_ = Closed;
    // The writer has taken its file (its bit in the library's writing set): it may have changed
    // the file, and until it finishes or gives up no other writer or commit may.
    bool holdsFile_ = false;
    // The file was empty in the store's working state when the writer took it: emptying it
    // again drops this writer's changes alone.
    bool startedEmpty_ = false;
    Error error_;
    char sector_[sectorSize] = {};
};

}  // namespace sramfiles

#endif
