// The host's side of the tool: its standard streams, and the files it reads from and writes to.
#ifndef TOOLS_SRAMCTL_HOST_FILES_H
#define TOOLS_SRAMCTL_HOST_FILES_H

#include <QByteArray>
#include <QString>

namespace sramctl {

// Makes sure descriptors 0, 1 and 2 are open before anything else opens a file: the null device
// stands in for a closed one, so that no file the tool opens can take its place and receive
// what is meant for the stream. Binary streams on Windows. Call first thing.
void guard_standard_streams();
// Whether the stream (0, 1 or 2) was closed when the tool started.
bool stream_was_closed(int fd);

// The bytes of host file `path`, or of standard input for "-", at most `limit` of them. The size
// is checked before any byte is read: from the file system, or, for a pipe or a device, by
// reading at most one byte more than `limit`. Throws Failure with the system's reason when the
// file cannot be read, and when it holds more than `limit` bytes.
QByteArray read_host_input(const QString& path, qint64 limit);

// Writes `bytes` to standard output for "-", else replaces the file at `path` with them whole:
// written beside it and renamed into place, or straight into a device. Throws Failure.
void write_host_output(const QString& path, const QByteArray& bytes);

// Whether the two paths reach the same file, whatever links lead there. False when either does
// not exist.
bool same_file(const QString& a, const QString& b);
// Whether standard output is the file at `path`.
bool standard_output_is(const QString& path);

}  // namespace sramctl

#endif
