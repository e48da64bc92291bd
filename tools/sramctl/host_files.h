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

// Standard output, which the tool writes only through these two. A write after one that failed
// is dropped, so that the first failure is the one reported; bytes for a standard output that was
// closed at the start fail with EBADF.
void write_standard_output(const QByteArray& bytes);
// Flushes standard output, and closes a copy of its descriptor so that a file system that reports
// a failed write only at close reports it too. 0 when every byte went out, else the error number
// of the first failure (EPIPE: the reader went away). Later calls answer the same.
int finish_standard_output();
// Flushes standard error: false when a write there failed.
bool standard_error_written();
// Ends the tool as a closed pipe ends cat and git: quietly, by SIGPIPE (status 141 in a shell);
// on Windows with exit status 141.
[[noreturn]] void end_for_a_closed_pipe();

// The bytes of host file `path` (any kind that sramservice::read_host_file reads), or of standard
// input for "-", at most `limit` of them. Throws Failure with the system's reason when the file
// cannot be read, and when it holds more than `limit` bytes.
QByteArray read_host_input(const QString& path, qint64 limit);

// Writes `bytes` to standard output for "-" (write_standard_output), else to the file at `path` as
// sramservice::write_host_file does: a regular file replaced whole and on the disk, a FIFO or a
// character device written into. Throws Failure.
void write_host_output(const QString& path, const QByteArray& bytes);

// Whether the two paths reach the same file, whatever links lead there. False when either does
// not exist.
bool same_file(const QString& a, const QString& b);
// Whether standard output is the file at `path`.
bool standard_output_is(const QString& path);

}  // namespace sramctl

#endif
