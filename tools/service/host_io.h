// Host files as the tools read and write them, whatever kind of file a path names.
//
// Reading is bounded for every kind: a regular file is measured before a byte is read; a FIFO,
// a character device or a link to either is read up to one byte past the bound. Nothing waits
// on a FIFO to be opened: it is opened without blocking and then waited for, a bounded time,
// until a process writes into it.
//
// Writing keeps a success message true:
//   a missing path or a regular file (through any links)  written under a temporary name beside
//       it, every write checked as it is made, flushed to the disk, renamed over the old file
//       and its folder flushed: the old file is replaced whole or not at all, on a full disk as
//       anywhere, and a link keeps pointing at it
//   a FIFO, a terminal or another character device        written into directly, never replaced;
//       a FIFO that no process reads is refused
//   anything else (a folder, a block device, a socket, a link to nothing)  refused
// Errors name the path and the system's reason.
#ifndef TOOLS_SERVICE_HOST_IO_H
#define TOOLS_SERVICE_HOST_IO_H

#include <QByteArray>
#include <QString>

namespace sramservice {

enum class HostKind {
    missing,    // nothing there (a link to nothing counts as `other`)
    regular,    // a regular file, reached through links or not
    fifo,       // a FIFO
    device,     // a terminal or another character device
    directory,  // a folder
    other,      // a block device, a socket, a link to nothing, or what cannot be told
};

// The system's words for the error number `code` (Platform::IO::Posix::error_words), for messages.
QString system_words(int code);

// What `path` names, following links.
HostKind host_kind(const QString& path);
// "a FIFO", "a character device", "a directory", ... for messages.
QString describe_kind(const QString& path);

// Reads the whole file at `path`, at most `limit` bytes; only a regular file when
// `regular_only`. False, with the reason in *error, when it cannot be read, is not of a kind
// that may be read, or holds more than `limit` bytes (`too_many` then says why that is too
// many, as in "that the store can hold").
bool read_host_file(const QString& path, qint64 limit, bool regular_only, const QString& too_many,
                    QByteArray* bytes, QString* error);

// Writes `bytes` to `path` as the header says. False, with the reason in *error.
bool write_host_file(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace sramservice

#endif
